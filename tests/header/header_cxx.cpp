// The public header as a C++ host sees it: the same declarations with C linkage, the entry
// points noexcept and of their slots' types, RasProc incomplete.
#include <razaz_izu.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace {

template <typename T, typename = void>
struct IsComplete : std::false_type {};
template <typename T>
struct IsComplete<T, decltype(void(sizeof(T)))> : std::true_type {};

static_assert(!IsComplete<RasProc>::value, "RasProc is opaque to hosts");
static_assert(IsComplete<RasReadState>::value && sizeof(RasReadState) == RAS_READ_STATE_SIZE);
static_assert(std::is_standard_layout_v<HostStream> && std::is_trivial_v<HostStream>);
static_assert(std::is_trivial_v<FormatInfo> && sizeof(FormatInfo) == RAS_FORMAT_INFO_SIZE);

// Each entry point converts to the type of its slot, and throws nothing.
static_assert(std::is_convertible_v<decltype(&VwStreamOpen), VwStreamOpenFn>);
static_assert(std::is_convertible_v<decltype(&VwStreamSection), VwStreamSectionFn>);
static_assert(std::is_convertible_v<decltype(&VwStreamRead), VwStreamReadFn>);
static_assert(std::is_convertible_v<decltype(&VwStreamClose), VwStreamCloseFn>);
static_assert(std::is_convertible_v<decltype(&VwGetRtns), VwGetRtnsFn>);
static_assert(std::is_convertible_v<decltype(&VwSetSoRtn), VwSetSoRtnFn>);
static_assert(std::is_convertible_v<decltype(&VwGetData), VwGetDataFn>);
static_assert(std::is_convertible_v<decltype(&VwSetData), VwSetDataFn>);
static_assert(std::is_nothrow_invocable_v<decltype(&VwStreamRead), HostStream*, RasProc*>);
static_assert(std::is_nothrow_invocable_v<decltype(&VwGetInfo), void*, std::uint16_t>);

}  // namespace

extern "C" int header_cxx_checks(void) {
    int failures = 0;
    RasEntry table[RAS_ENTRY_TABLE_LENGTH] = {};
    VwGetRtns(table, RAS_ENTRY_LEVEL_ALL);
    if (reinterpret_cast<VwStreamSectionFn>(table[RAS_ENTRY_STREAMSECTION]) != &VwStreamSection ||
        reinterpret_cast<VwAllocProcFn>(table[RAS_ENTRY_ALLOCPROC]) != &VwAllocProc) {
        std::printf("FAILED: C++ sees other entry points than the table\n");
        ++failures;
    }
    return failures;
}
