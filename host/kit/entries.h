// The module's entry points as a host in this tree holds them: one record of typed function
// addresses, filled once from the table VwGetRtns writes. Every member has the entry type the
// public header declares, so a call with the wrong arguments, or a slot read as the wrong
// entry, does not compile; the casts from the table's generic slots happen here and nowhere
// else.
#pragma once

#include <string>
#include <type_traits>

#include "razaz_izu.h"

namespace raskit {

struct Entries {
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamSectionFn streamSection = nullptr;
    VwStreamReadFn streamRead = nullptr;
    VwStreamTellFn streamTell = nullptr;
    VwStreamSeekFn streamSeek = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwGetDataFn getData = nullptr;
    VwSetDataFn setData = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwLocalDownFn localDown = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwStreamCloseFn streamClose = nullptr;
    VwStreamReadRecordFn streamReadRecord = nullptr;
    VwDoSpecialFn doSpecial = nullptr;

    // Every entry a host drives a file with is present.
    bool complete() const;
};

// Asks `getRtns` for every slot it knows (RAS_ENTRY_LEVEL_ALL) and takes each slot as its
// entry type.
Entries entries_from(VwGetRtnsFn getRtns);

// The entries of the module linked into this program.
inline Entries linked_entries() { return entries_from(&::VwGetRtns); }

// The folder of the shared object or program that holds `address` ("." for a bare file name,
// empty when it cannot be told): where a plug-in finds the module beside itself.
std::string folder_of(const void* address);

// The module loaded with dlopen: its entries through VwGetRtns and its identity record.
class LoadedModule {
public:
    LoadedModule() = default;
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule();

    // Loads the module at `path` (RTLD_NOW | RTLD_LOCAL). False with error() set when it cannot
    // be loaded or lacks VwGetRtns or RasOverlayId.
    bool load(const std::string& path);

    const Entries& entries() const { return entries_; }
    const RasOverlay* overlay() const { return overlay_; }
    void* handle() const { return handle_; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    const RasOverlay* overlay_ = nullptr;
    Entries entries_;
    std::string error_;
};

// ---- Output routines, installed with the signature of their id --------------------------------
// The signature of routine `Id`: RoutineOf<SO_SCANLINE> is SOScanLineFn.
template <int Id>
constexpr auto routine_type() {
    if constexpr (Id == SO_PROGRESS)
        return std::type_identity<SOProgressFn>{};
    else if constexpr (Id == SO_SECTIONKIND)
        return std::type_identity<SOSectionKindFn>{};
    else if constexpr (Id == SO_DESCRIBEBITMAP)
        return std::type_identity<SODescribeBitmapFn>{};
    else if constexpr (Id == SO_PALETTEBEGIN)
        return std::type_identity<SOPaletteBeginFn>{};
    else if constexpr (Id == SO_PALETTEENTRY)
        return std::type_identity<SOPaletteEntryFn>{};
    else if constexpr (Id == SO_PALETTEEND)
        return std::type_identity<SOPaletteEndFn>{};
    else if constexpr (Id == SO_SCANLINE)
        return std::type_identity<SOScanLineFn>{};
}
template <int Id>
using RoutineOf = typename decltype(routine_type<Id>())::type;

// VwSetSoRtn for routine `Id`; a routine whose signature is not that of `Id` does not compile.
template <int Id>
void set_routine(const Entries& e, RasProc* proc, RoutineOf<Id> routine) {
    e.setSoRtn(Id, reinterpret_cast<SORoutine>(routine), proc);
}

// The header declares each entry point with the type its table slot has.
static_assert(std::is_convertible_v<decltype(&::VwStreamOpen), VwStreamOpenFn>);
static_assert(std::is_convertible_v<decltype(&::VwStreamSection), VwStreamSectionFn>);
static_assert(std::is_convertible_v<decltype(&::VwStreamRead), VwStreamReadFn>);
static_assert(std::is_convertible_v<decltype(&::VwStreamTell), VwStreamTellFn>);
static_assert(std::is_convertible_v<decltype(&::VwStreamSeek), VwStreamSeekFn>);
static_assert(std::is_convertible_v<decltype(&::VwGetInfo), VwGetInfoFn>);
static_assert(std::is_convertible_v<decltype(&::VwGetData), VwGetDataFn>);
static_assert(std::is_convertible_v<decltype(&::VwSetData), VwSetDataFn>);
static_assert(std::is_convertible_v<decltype(&::VwLocalUp), VwLocalUpFn>);
static_assert(std::is_convertible_v<decltype(&::VwLocalDown), VwLocalDownFn>);
static_assert(std::is_convertible_v<decltype(&::VwAllocProc), VwAllocProcFn>);
static_assert(std::is_convertible_v<decltype(&::VwFreeProc), VwFreeProcFn>);
static_assert(std::is_convertible_v<decltype(&::VwSetUser), VwSetUserFn>);
static_assert(std::is_convertible_v<decltype(&::VwSetSoRtn), VwSetSoRtnFn>);
static_assert(std::is_convertible_v<decltype(&::VwStreamClose), VwStreamCloseFn>);
static_assert(std::is_convertible_v<decltype(&::VwStreamReadRecord), VwStreamReadRecordFn>);
static_assert(std::is_convertible_v<decltype(&::VwDoSpecial), VwDoSpecialFn>);
static_assert(std::is_convertible_v<decltype(&::VwGetRtns), VwGetRtnsFn>);

}  // namespace raskit
