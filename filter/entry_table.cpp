// VwGetRtns: the entry points for a host that does not look each one up by name. The table's
// layout is the host's; `level` says how much of it this module may write.
#include "filter/instance.h"

namespace {

template <typename Fn>
RasEntry entry(Fn* function) {
    return reinterpret_cast<RasEntry>(function);
}

}  // namespace

RAS_API void VwGetRtns(RasEntry* table, std::uint16_t level) noexcept {
    table[RAS_ENTRY_CLEARED34] = nullptr;
    table[RAS_ENTRY_CLEARED35] = nullptr;
    if (level == 0) return;

    table[RAS_ENTRY_STREAMOPEN] = entry(&VwStreamOpen);
    table[RAS_ENTRY_STREAMSECTION] = entry(&VwStreamSection);
    table[RAS_ENTRY_STREAMREAD] = entry(&VwStreamRead);
    table[RAS_ENTRY_STREAMTELL] = entry(&VwStreamTell);
    table[RAS_ENTRY_STREAMSEEK] = entry(&VwStreamSeek);
    table[RAS_ENTRY_GETINFO] = entry(&VwGetInfo);
    table[RAS_ENTRY_GETDATA] = entry(&VwGetData);
    table[RAS_ENTRY_SETDATA] = entry(&VwSetData);
    table[RAS_ENTRY_LOCALUP] = entry(&VwLocalUp);
    table[RAS_ENTRY_LOCALDOWN] = entry(&VwLocalDown);
    table[RAS_ENTRY_ALLOCPROC] = entry(&VwAllocProc);
    table[RAS_ENTRY_FREEPROC] = entry(&VwFreeProc);
    table[RAS_ENTRY_SETUSER] = entry(&VwSetUser);
    table[RAS_ENTRY_SETSORTN] = entry(&VwSetSoRtn);
    table[RAS_ENTRY_STREAMCLOSE] = entry(&VwStreamClose);
    table[RAS_ENTRY_RESERVED15] = nullptr;
    table[RAS_ENTRY_RESERVED16] = nullptr;
    table[RAS_ENTRY_STREAMREADRECORD] = entry(&VwStreamReadRecord);

    if (level > 18) table[RAS_ENTRY_DOSPECIAL] = entry(&VwDoSpecial);
    if (level > 22) {
        for (int i = RAS_ENTRY_CLEARED_ABOVE_22_FIRST; i <= RAS_ENTRY_CLEARED_ABOVE_22_LAST; ++i)
            table[i] = nullptr;
    }
    if (level > 29) {
        for (int i = RAS_ENTRY_CLEARED_ABOVE_29_FIRST; i <= RAS_ENTRY_CLEARED_ABOVE_29_LAST; ++i)
            table[i] = nullptr;
    }
}
