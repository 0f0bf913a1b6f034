// What the module calls in the host engine that loads it: the memory services, the stream
// object, and the output routines with their ids and argument lists. The host supplies all of
// it; the module only declares it here.
#pragma once

#include <cstdint>

extern "C" {

// ---- Memory services ----------------------------------------------------------------------
// Memory is taken as a handle and then locked to an address; it is given back by unlocking and
// freeing the handle. A zero handle or a null address means failure.
using SYSHandle = std::uintptr_t;

SYSHandle SYSNativeAlloc(std::uint32_t size);
void* SYSNativeLock(SYSHandle handle);
std::int32_t SYSNativeUnlock(SYSHandle handle);
std::int32_t SYSNativeFree(SYSHandle handle);

// ---- Stream ------------------------------------------------------------------------------
struct HostStream;

// Stores at most `count` bytes and their number in *countRead; the module reads only the low
// 16 bits of that number, as a signed value, and 0 means no more data. The result is ignored.
using HostStreamRead = std::int32_t (*)(HostStream* stream, void* buffer, std::uint32_t count,
                                        std::uint32_t* countRead);
// Moves the stream so that the next Read starts `position` bytes from its start (mode 0).
using HostStreamSeek = std::int32_t (*)(HostStream* stream, std::int32_t mode,
                                        std::uint32_t position);
// Result 0: *position holds the current position. Any other result: failure.
using HostStreamTell = std::int32_t (*)(HostStream* stream, std::uint32_t* position);

// The host's stream object: a record of operation addresses, each called with the object
// itself first. The module uses only the second, fourth and fifth members; the others are the
// host's own.
struct HostStream {
    void* hostOp0;
    HostStreamRead Read;
    void* hostOp2;
    HostStreamSeek Seek;
    HostStreamTell Tell;
};

// ---- Output routines -----------------------------------------------------------------------
// Every routine is stored in the instance's routine table as this one generic type and is
// called through its own signature below. `user1` and `user2` always end the argument list.
using SORoutine = void (*)();

enum SORoutineId : std::int16_t {
    SO_PROGRESS = 5,
    SO_SECTIONKIND = 18,
    SO_DESCRIBEBITMAP = 26,
    SO_PALETTEBEGIN = 27,
    SO_PALETTEENTRY = 28,
    SO_PALETTEEND = 29,
    SO_SCANLINE = 30,
};

struct BitmapDescription;

// For code SOPROG_SCANLINE only: a result whose low 16 bits are SOPROG_STOP asks the reader to
// stop after the scan line just delivered.
using SOProgressFn = std::int32_t (*)(std::int32_t code, std::int32_t zero, void* user1,
                                      void* user2);
using SOSectionKindFn = void (*)(std::int32_t kind, std::int32_t a, std::int32_t b, void* user1,
                                 void* user2);
// The record is the module's and dies with the call; the host copies what it keeps.
using SODescribeBitmapFn = void (*)(const BitmapDescription* description, void* user1, void* user2);
using SOPaletteBeginFn = void (*)(void* user1, void* user2);
using SOPaletteEntryFn = void (*)(std::int32_t red, std::int32_t green, std::int32_t blue,
                                  void* user1, void* user2);
using SOPaletteEndFn = void (*)(void* user1, void* user2);
// The buffer stays the module's and is reused for the next scan line.
using SOScanLineFn = void (*)(const std::uint8_t* line, void* user1, void* user2);

// Progress codes.
enum SOProgressCode : std::int32_t {
    SOPROG_STOP = 1,       // result: stop after this scan line
    SOPROG_FINISHED = 2,   // the section can deliver nothing more
    SOPROG_ENDOFDATA = 3,  // the input ended
    SOPROG_SCANLINE = 8,   // one scan line delivered
};

}  // extern "C"
