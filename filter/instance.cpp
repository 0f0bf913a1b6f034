// The instance record's life: allocation from host memory, release, the host's user values,
// and the copy of the reading state in and out.
#include <cstring>

#include "filter/instance.h"

RAS_API RasProc* VwAllocProc() noexcept {
    const SYSHandle handle = SYSNativeAlloc(sizeof(RasProc));
    if (handle == 0) return nullptr;
    void* memory = SYSNativeLock(handle);
    if (memory == nullptr) {
        SYSNativeFree(handle);
        return nullptr;
    }
    std::memset(memory, 0, sizeof(RasProc));
    auto* proc = static_cast<RasProc*>(memory);
    proc->memHandle = handle;
    return proc;
}

RAS_API void VwFreeProc(RasProc* proc) noexcept {
    const SYSHandle handle = proc->memHandle;
    if (handle == 0) return;
    SYSNativeUnlock(handle);
    SYSNativeFree(handle);
}

RAS_API void VwSetUser(void* value1, void* value2, RasProc* proc) noexcept {
    proc->user1 = value1;
    proc->user2 = value2;
}

RAS_API void VwGetData(void* saveArea, const RasReadState* state) noexcept {
    std::memcpy(saveArea, state, sizeof(RasReadState));
}

RAS_API void VwSetData(const void* saveArea, RasReadState* state) noexcept {
    std::memcpy(state, saveArea, sizeof(RasReadState));
}
