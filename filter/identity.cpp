// Who the module is: the exported identity records, the numbered information the host queries,
// and the entry points that have nothing to do for this format.
#include <cstring>

#include "filter/instance.h"

namespace {

// The version string reads as empty through its pointer; the marker text after the NUL is
// there for tools that scan the module's bytes for it.
constexpr char kVersionText[] = "\0KVL_VER=8.5.8.210.2512230113";

// __DATE__ is "Mmm dd yyyy" with the day padded by a space, __TIME__ is "hh:mm:ss": exactly the
// forms the host expects for the build date and time.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof kBuildDate == RAS_INFO_BUILD_DATE_SIZE &&
              sizeof kBuildTime == RAS_INFO_BUILD_TIME_SIZE);

void put16(void* answer, std::uint16_t value) { std::memcpy(answer, &value, sizeof value); }
void put32(void* answer, std::uint32_t value) { std::memcpy(answer, &value, sizeof value); }

}  // namespace

extern "C" {

const RasOverlay RasOverlayId = {{0x17, 0x06}, 4, "SunRaster Format"};
const char* const version = kVersionText;
const std::int32_t RasInit = 0;

}  // extern "C"

static_assert(sizeof(RasOverlay) == 36);

RAS_API std::int32_t VwGetInfo(void* answer, std::uint16_t id) noexcept {
    switch (id) {
        case RAS_INFO_STATE_SIZE: put16(answer, sizeof(RasReadState)); return 1;
        case RAS_INFO_OWN_DATA_SIZE: put16(answer, razaz::kOwnDataBytes); return 1;
        case 3: put16(answer, 4); return 1;
        case 4: put16(answer, 400); return 1;
        case 5: put16(answer, 440); return 1;
        case 6: put16(answer, 1); return 1;
        case RAS_INFO_FILTER_ID: put16(answer, RasOverlayFilterId(&RasOverlayId)); return 1;
        case RAS_INFO_BUILD_DATE: std::memcpy(answer, kBuildDate, sizeof kBuildDate); return 1;
        case RAS_INFO_BUILD_TIME: std::memcpy(answer, kBuildTime, sizeof kBuildTime); return 1;
        case 10: put16(answer, 0); return 1;
        case 11: put16(answer, 0); return 1;
        case 12: put32(answer, 0x12345678); return 1;
        case 13: put32(answer, 0); return 1;
        default: return 0;
    }
}

RAS_API std::int32_t VwStreamTell(HostStream*, RasProc*) noexcept { return 0; }
RAS_API std::int32_t VwStreamSeek(HostStream*, RasProc*) noexcept { return 0; }
RAS_API std::int32_t VwDoSpecial(HostStream*, RasProc*) noexcept { return 0; }
RAS_API void VwStreamReadRecord(HostStream*, RasProc*) noexcept {}
RAS_API void VwGetSectionDataFunc(void*, RasProc*) noexcept {}
RAS_API void VwSetSectionDataFunc(void*, RasProc*) noexcept {}
