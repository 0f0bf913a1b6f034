// The instance record as the module lays it out. Hosts see RasProc as an opaque type and work
// only with the reading state at its head; everything past it is the module's own business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "razaz_izu.h"

static_assert(sizeof(void*) == 8, "the instance layout is that of a 64-bit host");

// The module's own namespace: nothing in it is exported (the entry points are the public
// header's, extern "C" at global scope).
namespace razaz {

// The 32-byte Sun Raster header, converted to native byte order.
struct RasHeader {
    std::uint32_t magic;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t length;
    std::uint32_t type;
    std::uint32_t maptype;
    std::uint32_t maplength;
};

// One slot for every accepted routine id: 1 to 150 except 119 and 120.
inline constexpr int kRoutineSlots = 148;

}  // namespace razaz

// The per-file instance record. The fields up to `routines` are the instance's own data area,
// which VwStreamOpen clears; the routine table, the user values and the handle survive it.
struct RasProc {
    RasReadState state;
    HostStream* stream;  // the stream every Read goes to
    razaz::RasHeader header;
    std::uint16_t rowBytes;   // stored row length, even
    std::uint16_t lineBytes;  // scan-line buffer length, a multiple of 4
    std::uint32_t reserved2;
    std::uint8_t* lineBuf;  // lineBytes long; rows are assembled here
    std::uint8_t* redMap;   // colour-map arrays, alive only during VwStreamSection
    std::uint8_t* greenMap;
    std::uint8_t* blueMap;
    std::int16_t endOfData;  // non-zero once the input ended or the section start failed
    std::uint8_t reserved3[6];
    // The input buffer this instance allocated. state.inBuf is host data (VwSetData restores it
    // from anywhere), so the reader reads and releases by this address only; state.inBuf is set
    // back to it on every read, and so names the module's own block whenever the host sees it.
    std::uint8_t* ownInBuf;
    std::uint8_t reserved4[8];
    SORoutine routines[razaz::kRoutineSlots];
    void* user1;
    void* user2;
    SYSHandle memHandle;  // the host handle of this record's own memory
};

// The reading state: 32 bytes, field by field, as the public header documents it.
static_assert(sizeof(RasReadState) == RAS_READ_STATE_SIZE);
static_assert(offsetof(RasReadState, resumePos) == 0);
static_assert(offsetof(RasReadState, bufPos) == 4);
static_assert(offsetof(RasReadState, bufCount) == 8);
static_assert(offsetof(RasReadState, inBuf) == 16);
static_assert(offsetof(RasReadState, rleState) == 24);
static_assert(offsetof(RasReadState, rleValue) == 25);
static_assert(offsetof(RasReadState, rleCount) == 26);
static_assert(offsetof(RasProc, state) == 0);

namespace razaz {

// The own data area runs from the record's start up to the routine table: this is what
// VwStreamOpen clears and what VwGetInfo reports.
inline constexpr std::uint16_t kOwnDataBytes = offsetof(RasProc, routines);
static_assert(kOwnDataBytes == 136);
static_assert(offsetof(RasProc, endOfData) + sizeof(std::int16_t) <= kOwnDataBytes);
static_assert(offsetof(RasProc, lineBuf) == 80 && offsetof(RasProc, endOfData) == 112);
static_assert(offsetof(RasProc, ownInBuf) == 120);
static_assert(sizeof(RasHeader) == 32);
static_assert(sizeof(BitmapDescription) == 72);
static_assert(sizeof(FormatInfo) == RAS_FORMAT_INFO_SIZE);
static_assert(offsetof(FormatInfo, formatName) == 24);

}  // namespace razaz
