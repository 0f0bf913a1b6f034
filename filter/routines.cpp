#include "filter/routines.h"

// SODummy stands in for every output routine, whatever its argument list. That is sound on both
// calling conventions the module runs on (AAPCS64 and x86_64 SysV), for every signature in
// razaz_izu.h:
//  - all their arguments are integers or pointers, at most five, so all travel in registers
//    (x0-x7 / rdi, rsi, rdx, rcx, r8, r9) and none on the stack; the caller owns those
//    registers, so arguments the callee never reads cost nothing;
//  - the first argument arrives in x0 / rdi and an integer result leaves in x0 / rax, so
//    returning the first argument hands SOProgress its own code back (low 32 bits, which is all
//    a 32-bit result is), and a caller that expects no result ignores the register;
//  - narrow arguments (int32_t) leave the upper register bits unspecified, but the caller only
//    reads the low 32 bits of the result, which hold the argument exactly.
RAS_API std::uintptr_t SODummy(std::uintptr_t first) noexcept { return first; }

RAS_API void VwSetSoRtn(std::int16_t id, SORoutine routine, RasProc* proc) noexcept {
    const int slot = razaz::routine_slot(id);
    if (slot < 0) return;
    proc->routines[slot] = routine != nullptr ? routine : reinterpret_cast<SORoutine>(&SODummy);
}

RAS_API void VwLocalUp(void* value, void** where, RasProc* proc) noexcept {
    *where = value;
    for (SORoutine& entry : proc->routines) entry = reinterpret_cast<SORoutine>(&SODummy);
}

RAS_API void VwLocalDown(void* value, void** where) noexcept { *where = value; }
