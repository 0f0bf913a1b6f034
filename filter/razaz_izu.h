// The module's exported surface: the records it shares with the host and every entry point.
// A host includes this header; everything the module does not list here is hidden.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_services.h"

#if defined(RAZAZ_IZU_BUILDING)
#define RAS_EXPORT __attribute__((visibility("default")))
#else
#define RAS_EXPORT
#endif

extern "C" {

// The filter id the host selects this filter by.
inline constexpr std::int16_t RAS_FILTER_ID = 1559;
// VwStreamSection's result for a depth the reader does not deliver.
inline constexpr std::int32_t RAS_RESULT_BAD_DEPTH = 9;

// The reading state: everything VwStreamRead needs to resume, at the head of the instance.
// VwGetData and VwSetData copy exactly these 32 bytes.
struct RasReadState {
    std::uint32_t resumePos;  // stream position the next read seeks to; 0xFFFFFFFF: Tell failed
    std::int32_t bufPos;      // index of the next unconsumed byte in inBuf
    std::int32_t bufCount;    // unconsumed bytes in inBuf from bufPos on
    std::uint32_t reserved0;
    std::uint8_t* inBuf;     // the 128-byte input buffer
    std::uint8_t rleState;   // run decoder state (RLE_LITERAL ... RLE_RUN)
    std::uint8_t rleValue;   // value byte of the pending run
    std::uint16_t rleCount;  // count byte of the pending run
    std::uint32_t reserved1;
};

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
inline constexpr int RAS_ROUTINE_SLOTS = 148;

// The per-file instance record. The fields up to `routines` are the instance's own data area,
// which VwStreamOpen clears; the routine table, the user values and the handle survive it.
struct RasProc {
    RasReadState state;
    HostStream* stream;  // the stream every Read goes to
    RasHeader header;
    std::uint16_t rowBytes;   // stored row length, even
    std::uint16_t lineBytes;  // scan-line buffer length, a multiple of 4
    std::uint32_t reserved2;
    std::uint8_t* lineBuf;  // lineBytes long; rows are assembled here
    std::uint8_t* redMap;   // colour-map arrays, alive only during VwStreamSection
    std::uint8_t* greenMap;
    std::uint8_t* blueMap;
    std::int16_t endOfData;  // non-zero once the input ended or the section start failed
    std::uint8_t reserved3[22];
    SORoutine routines[RAS_ROUTINE_SLOTS];
    void* user1;
    void* user2;
    SYSHandle memHandle;  // the host handle of this record's own memory
};

// Written by VwStreamOpen when the host passes one. The module writes only the first 8 bytes
// and the format name; the 16 bytes between are the host's.
struct FormatInfo {
    std::uint32_t formatKind;   // 4
    std::uint16_t formatFlags;  // 0x0100
    std::uint16_t formatLevel;  // 3
    std::uint8_t hostArea[16];
    char formatName[40];
};

// Handed to SODescribeBitmap: eighteen 32-bit words in the machine's byte order.
struct BitmapDescription {
    std::uint32_t length;  // 72
    std::uint32_t flags;   // RAS_IMAGE_*
    std::uint32_t word2;   // 0
    std::uint32_t width;   // width mod 65536
    std::uint32_t height;  // height mod 65536
    std::uint32_t width2;  // width mod 65536 again
    std::uint32_t planes;  // 1
    std::uint32_t depth;   // the header's depth, all 32 bits
    std::uint32_t word8;   // 1
    std::uint32_t reserved[9];
};

inline constexpr std::uint32_t RAS_IMAGE_MONOCHROME = 0x44;
inline constexpr std::uint32_t RAS_IMAGE_DIRECT = 0x20;
inline constexpr std::uint32_t RAS_IMAGE_PALETTE = 0x08;

// The host's table of entry points as VwGetRtns fills it: pointer-sized entries, at least 36.
using RasEntry = void (*)();
inline constexpr int RAS_ENTRY_TABLE_MIN = 36;

// ---- Exported data -------------------------------------------------------------------------
// Bytes 0-1: the filter id, little-endian; byte 2: 4; from byte 3: the format name, NUL-padded.
struct RasOverlay {
    std::uint8_t filterId[2];
    std::uint8_t kind;
    char formatName[33];
};
RAS_EXPORT extern const RasOverlay RasOverlayId;
RAS_EXPORT extern const char* const version;
RAS_EXPORT extern const std::int32_t RasInit;

// ---- Exported entry points ------------------------------------------------------------------
RAS_EXPORT void VwGetRtns(RasEntry* table, std::uint16_t level) noexcept;
RAS_EXPORT std::int32_t VwGetInfo(void* answer, std::uint16_t id) noexcept;

RAS_EXPORT std::int32_t VwStreamTell(HostStream* stream, RasProc* proc) noexcept;
RAS_EXPORT std::int32_t VwStreamSeek(HostStream* stream, RasProc* proc) noexcept;
RAS_EXPORT std::int32_t VwDoSpecial(HostStream* stream, RasProc* proc) noexcept;
RAS_EXPORT void VwStreamReadRecord(HostStream* stream, RasProc* proc) noexcept;
RAS_EXPORT void VwGetSectionDataFunc(void* data, RasProc* proc) noexcept;
RAS_EXPORT void VwSetSectionDataFunc(void* data, RasProc* proc) noexcept;

RAS_EXPORT RasProc* VwAllocProc() noexcept;
RAS_EXPORT void VwFreeProc(RasProc* proc) noexcept;
RAS_EXPORT void VwLocalUp(void* value, void** where, RasProc* proc) noexcept;
RAS_EXPORT void VwLocalDown(void* value, void** where) noexcept;
RAS_EXPORT void VwSetSoRtn(std::int16_t id, SORoutine routine, RasProc* proc) noexcept;
RAS_EXPORT std::uintptr_t SODummy(std::uintptr_t first) noexcept;
RAS_EXPORT void VwSetUser(void* value1, void* value2, RasProc* proc) noexcept;
RAS_EXPORT void VwGetData(void* saveArea, const RasReadState* state) noexcept;
RAS_EXPORT void VwSetData(const void* saveArea, RasReadState* state) noexcept;

RAS_EXPORT std::int32_t VwStreamOpen(HostStream* stream, std::int16_t filterId, void* ignored,
                                     FormatInfo* formatInfo, RasProc* proc) noexcept;
RAS_EXPORT void VwStreamClose(HostStream* stream, RasProc* proc) noexcept;
RAS_EXPORT std::int32_t VwStreamSection(HostStream* stream, RasProc* proc) noexcept;
RAS_EXPORT std::int32_t VwStreamRead(HostStream* stream, RasProc* proc) noexcept;

}  // extern "C"

// Entry points as VwGetRtns places them, and the function types a host calls them through.
enum RasEntrySlot : int {
    RAS_ENTRY_STREAMOPEN = 0,
    RAS_ENTRY_STREAMSECTION = 1,
    RAS_ENTRY_STREAMREAD = 2,
    RAS_ENTRY_STREAMTELL = 3,
    RAS_ENTRY_STREAMSEEK = 4,
    RAS_ENTRY_GETINFO = 5,
    RAS_ENTRY_GETDATA = 6,
    RAS_ENTRY_SETDATA = 7,
    RAS_ENTRY_LOCALUP = 8,
    RAS_ENTRY_LOCALDOWN = 9,
    RAS_ENTRY_ALLOCPROC = 10,
    RAS_ENTRY_FREEPROC = 11,
    RAS_ENTRY_SETUSER = 12,
    RAS_ENTRY_SETSORTN = 13,
    RAS_ENTRY_STREAMCLOSE = 14,
    RAS_ENTRY_STREAMREADRECORD = 17,
    RAS_ENTRY_DOSPECIAL = 18,
};
