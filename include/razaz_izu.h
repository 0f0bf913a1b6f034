/* razaz_izu: the Sun Raster format filter, as a host engine sees it.
 *
 * This is the one header a host needs. It declares what the host supplies to the module (the
 * memory services, the stream object, the output routines with their ids and signatures) and
 * what the module offers the host (its exported data, its entry points, the entry-table slots
 * VwGetRtns fills, and the records the two exchange). Plain C99; usable from C++.
 *
 * The instance record RasProc is opaque: a host holds it by address only. The one part of it a
 * host works with is the 32-byte reading state at its head (RasReadState), which it may save
 * with VwGetData and restore with VwSetData between reading calls.
 */
#ifndef RAZAZ_IZU_H
#define RAZAZ_IZU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define RAS_NOEXCEPT noexcept
#else
#define RAS_NOEXCEPT
#endif

#if defined(RAZAZ_IZU_BUILDING)
#define RAS_API __attribute__((visibility("default")))
#else
#define RAS_API
#endif

/* ---- Identity and results ---------------------------------------------------------------- */

/* The filter id the host selects this filter by; VwStreamOpen refuses any other. */
#define RAS_FILTER_ID 1559
/* Success, from VwStreamOpen and VwStreamSection. */
#define RAS_RESULT_OK 0
/* VwStreamOpen's result for a filter id that is not RAS_FILTER_ID. */
#define RAS_RESULT_WRONG_FILTER (-1)
/* VwStreamSection's result for a depth the reader does not deliver (above 8, not 16 or 24).
 * It delivers depths 0 to 8, 16 and 24 as stored; 32 and every other depth are refused. What a
 * depth means is the host's to decide: rasconv converts depth 1 (without a map: 1 is black),
 * depths 1, 2, 4 and 8 with a colour map (indexes), depth 8 without one (grey levels) and depth
 * 24, and refuses 16, and 2 or 4 without a map, whose pixels the format gives no colours. */
#define RAS_RESULT_BAD_DEPTH 9

/* ---- Memory services (the host exports these; the module imports them) ------------------ */
/* Memory is taken as a handle, then locked to an address; it is given back by unlocking and
 * freeing the handle. A zero handle from SYSNativeAlloc or a null address from SYSNativeLock
 * means failure (the module then frees the handle and goes on without the block); the results
 * of SYSNativeUnlock and SYSNativeFree are ignored. The module locks each handle exactly once,
 * right after allocating it, and unlocks it once, right before freeing it: locks never nest.
 * A host either exports these four functions itself (link with -rdynamic) or ships
 * libsysnative.so beside the module. */
typedef uintptr_t SYSHandle;

SYSHandle SYSNativeAlloc(uint32_t size);
void* SYSNativeLock(SYSHandle handle);
int32_t SYSNativeUnlock(SYSHandle handle);
int32_t SYSNativeFree(SYSHandle handle);

/* ---- Stream -------------------------------------------------------------------------------- */
typedef struct HostStream HostStream;

/* Stores at most `count` bytes and their number in *countRead (which the module zeroes
 * first); the module reads only the low 16 bits of that number, as a signed value, and 0 means
 * no more data. The result is ignored. */
typedef int32_t (*HostStreamRead)(HostStream* stream, void* buffer, uint32_t count,
                                  uint32_t* countRead);
/* Moves the stream so that the next Read starts `position` bytes from its start. The module
 * always passes mode 0 (from the start) and ignores the result. */
typedef int32_t (*HostStreamSeek)(HostStream* stream, int32_t mode, uint32_t position);
/* Result 0: *position holds the current position. Any other result: failure, and the next
 * VwStreamRead seeks to 0xFFFFFFFF. */
typedef int32_t (*HostStreamTell)(HostStream* stream, uint32_t* position);

/* The host's stream object: operation addresses, each called with the object itself first.
 * The module uses only Read, Seek and Tell; the other members are the host's own. A host may
 * embed this record at the start of a larger one of its own. */
struct HostStream {
    void* hostOp0;
    HostStreamRead Read;
    void* hostOp2;
    HostStreamSeek Seek;
    HostStreamTell Tell;
};

/* Stream positions are unsigned 32-bit; this one stands for a position Tell failed to give. */
#define RAS_UNKNOWN_POSITION 0xFFFFFFFFu

/* ---- Output routines ------------------------------------------------------------------------ */
/* Installed with VwSetSoRtn by id, stored as this generic type and called through the
 * signature of its id below. user1 and user2 (VwSetUser) always end the argument list. The
 * module keeps a routine for every id from 1 to 150 except 119 and 120, and calls only the
 * seven below; the others are accepted and never called. */
typedef void (*SORoutine)(void);

enum {
    SO_PROGRESS = 5,
    SO_SECTIONKIND = 18,
    SO_DESCRIBEBITMAP = 26,
    SO_PALETTEBEGIN = 27,
    SO_PALETTEENTRY = 28,
    SO_PALETTEEND = 29,
    SO_SCANLINE = 30
};

/* Progress codes, and the answer that stops the reader. */
enum {
    SOPROG_STOP = 1,      /* answer to SOPROG_SCANLINE: stop after this scan line */
    SOPROG_FINISHED = 2,  /* the section can deliver nothing more */
    SOPROG_ENDOFDATA = 3, /* the input ended */
    SOPROG_SCANLINE = 8   /* one scan line delivered */
};

/* Handed to SODescribeBitmap: eighteen 32-bit words in the machine's byte order. The record is
 * the module's and dies with the call; the host copies what it keeps. */
typedef struct BitmapDescription {
    uint32_t length; /* 72 */
    uint32_t flags;  /* RAS_IMAGE_* */
    uint32_t word2;  /* 0 */
    uint32_t width;  /* the header's width, low 16 bits */
    uint32_t height; /* the header's height, low 16 bits */
    uint32_t width2; /* the width again */
    uint32_t planes; /* 1 */
    uint32_t depth;  /* the header's depth, all 32 bits */
    uint32_t word8;  /* 1 */
    uint32_t reserved[9];
} BitmapDescription;

#define RAS_IMAGE_MONOCHROME 0x44u /* no colour map, depth 0 or 1 */
#define RAS_IMAGE_DIRECT 0x20u     /* depth above 8 */
#define RAS_IMAGE_PALETTE 0x08u    /* depth up to 8 with a colour map, or 2 to 8 without */

/* For code SOPROG_SCANLINE only: an answer whose low 16 bits are SOPROG_STOP stops the reader
 * after the scan line just delivered. Other codes' answers are ignored.
 * Every whole row is one SOScanLine followed by SOProgress(SOPROG_SCANLINE). The reading ends,
 * for a cut file and a complete one alike, with SOProgress(SOPROG_ENDOFDATA) and then
 * SOProgress(SOPROG_FINISHED). A row cut short by the end of the data is an SOScanLine followed
 * by SOPROG_ENDOFDATA instead of SOPROG_SCANLINE. A host tells a cut file by counting the whole
 * rows against the header's height. */
typedef int32_t (*SOProgressFn)(int32_t code, int32_t zero, void* user1, void* user2);
/* Always (4, 0, 0). */
typedef void (*SOSectionKindFn)(int32_t kind, int32_t a, int32_t b, void* user1, void* user2);
typedef void (*SODescribeBitmapFn)(const BitmapDescription* description, void* user1, void* user2);
typedef void (*SOPaletteBeginFn)(void* user1, void* user2);
/* Each 0 to 255. */
typedef void (*SOPaletteEntryFn)(int32_t red, int32_t green, int32_t blue, void* user1,
                                 void* user2);
typedef void (*SOPaletteEndFn)(void* user1, void* user2);
/* The stored row as the file holds it, pad included: ((width * depth + 7) / 8) bytes rounded
 * up to an even count (RasRowBytes). The buffer stays the module's and is reused for the next
 * row: copy what you keep.
 * Rows keep coming past the header's height for as long as the data lasts (a file of 8 rows'
 * data and height 4 gives 8 rows): count them, and ignore (or stop at) those past the height.
 * A row cut short by the end of the data (see SOProgressFn) holds its stored bytes up to the
 * cut and, after them, what earlier rows left in the buffer: for plain rows the bytes that are
 * the row's own are those the file still held; for byte-run rows the decoded length is not
 * reported, and a host that needs it decodes the run bytes itself (rasconv does, and blanks
 * the rest). */
typedef void (*SOScanLineFn)(const uint8_t* line, void* user1, void* user2);

/* ---- Records the host and the module share -------------------------------------------------- */

/* The per-file instance record: made by VwAllocProc, released by VwFreeProc. Opaque to hosts;
 * its first RAS_READ_STATE_SIZE bytes are a RasReadState. */
typedef struct RasProc RasProc;

/* The reading state at the head of every instance: what VwStreamRead needs to resume. VwGetData
 * and VwSetData copy exactly these 32 bytes (VwGetInfo id 1). Only the state the instance
 * saved last resumes exactly: an older one holds indexes into the 128-byte input buffer, whose
 * contents have moved on since, and resumes with bytes of later rows. Any 32 bytes are safe to
 * put back (the module brings indexes and run state into range). */
typedef struct RasReadState {
    uint32_t resumePos; /* stream position the next read seeks to; RAS_UNKNOWN_POSITION */
    int32_t bufPos;     /* index of the next unconsumed byte in the input buffer */
    int32_t bufCount;   /* unconsumed bytes in the input buffer from bufPos on */
    uint32_t reserved0;
    uint8_t* inBuf;    /* the module's 128-byte input buffer */
    uint8_t rleState;  /* run decoder state: RAS_RLE_* */
    uint8_t rleValue;  /* value byte of the pending run */
    uint16_t rleCount; /* count byte of the pending run */
    uint32_t reserved1;
} RasReadState;
#define RAS_READ_STATE_SIZE 32

/* The reading state at the head of an instance, as VwGetData and VwSetData take it. */
static inline RasReadState* RasReadStateOf(RasProc* proc) { return (RasReadState*)(void*)proc; }

/* The stored length of one row, as SOScanLine delivers it: (width * depth + 7) / 8 bytes,
 * rounded up to an even count, in the format's signed 32-bit arithmetic and kept to 16 bits.
 * Take width and depth from the file's header: the description's width is only its low 16
 * bits. */
static inline uint32_t RasRowBytes(uint32_t width, uint32_t depth) {
    const int32_t bytesPerRow = (int32_t)(width * depth + 7u) / 8;
    return ((uint32_t)((bytesPerRow + 1) / 2) * 2u) & 0xFFFFu;
}

/* The longest row the module delivers whole, in bytes before the pad: its scan-line buffer holds
 * the row rounded up to a multiple of 4 and has a 16-bit length. A longer row is refused, or
 * delivered at a length wrapped to 16 bits. */
#define RAS_MAX_ROW_BYTES 65532u

/* Byte-run rows (type 2): the byte that starts an escape, 80 N V (N + 1 copies of V, N > 0) or
 * 80 00 (one 0x80 byte); every other byte stands for itself. */
#define RAS_BYTE_RUN_ESCAPE 0x80u

/* rleState values. */
#define RAS_RLE_LITERAL 0    /* the next byte is a literal or the escape byte */
#define RAS_RLE_WANT_COUNT 2 /* the escape was read; the next byte is the count */
#define RAS_RLE_WANT_VALUE 3 /* the count is in rleCount; the next byte is the value */
#define RAS_RLE_RUN 4        /* rleCount + 1 copies of rleValue are still to be written */

/* Filled by VwStreamOpen when the host passes one; the host provides RAS_FORMAT_INFO_SIZE
 * bytes. The module writes only the first 8 bytes and the format name; hostArea is left as the
 * host set it. */
typedef struct FormatInfo {
    uint32_t formatKind;  /* RAS_FORMAT_KIND */
    uint16_t formatFlags; /* RAS_FORMAT_FLAGS */
    uint16_t formatLevel; /* RAS_FORMAT_LEVEL */
    uint8_t hostArea[16];
    char formatName[40]; /* "SunRaster Format" */
} FormatInfo;
#define RAS_FORMAT_INFO_SIZE 64
#define RAS_FORMAT_KIND 4
#define RAS_FORMAT_FLAGS 0x0100
#define RAS_FORMAT_LEVEL 3

/* ---- Exported data -------------------------------------------------------------------------- */
/* The module exports three data items by name: RasOverlayId (a RasOverlay), version and
 * RasInit. A host reaches them with dlsym and needs no declaration, so they are declared only
 * for the module's own build, or for a program that defines RAZAZ_IZU_MODULE_DATA before
 * including this header: names as short as `version` would otherwise collide with a host's
 * own. */
/* Bytes 0-1: the filter id, little-endian; byte 2: 4; from byte 3: the format name, NUL-padded.
 */
typedef struct RasOverlay {
    uint8_t filterId[2];
    uint8_t kind;
    char formatName[33];
} RasOverlay;

/* The filter id an overlay record holds, as VwStreamOpen takes it (RAS_FILTER_ID for this
 * module's RasOverlayId). */
static inline int16_t RasOverlayFilterId(const RasOverlay* overlay) {
    return (int16_t)(overlay->filterId[0] | overlay->filterId[1] << 8);
}

#if defined(RAZAZ_IZU_BUILDING) || defined(RAZAZ_IZU_MODULE_DATA)
RAS_API extern const RasOverlay RasOverlayId;
/* Reads as the empty string; a version marker follows its NUL. */
RAS_API extern const char* const version;
/* 0. */
RAS_API extern const int32_t RasInit;
#endif

/* ---- Entry points ---------------------------------------------------------------------------- */
/* Every one is exported by name; VwGetRtns also places them in a table. */

/* The entry table a host hands to VwGetRtns: RAS_ENTRY_TABLE_LENGTH pointer-sized slots at
 * least. Slots 34 and 35 are always cleared; with a level above 0 slots 0 to 17 are written
 * (15 and 16 cleared), with a level above 18 slot 18, above 22 slots 19 to 22 are cleared and
 * above 29 slots 23 to 33. Slots no rule names keep what the host put there. Cast each slot to
 * its entry type below before calling it. */
typedef void (*RasEntry)(void);
enum {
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
    RAS_ENTRY_RESERVED15 = 15,
    RAS_ENTRY_RESERVED16 = 16,
    RAS_ENTRY_STREAMREADRECORD = 17,
    RAS_ENTRY_DOSPECIAL = 18,
    RAS_ENTRY_CLEARED_ABOVE_22_FIRST = 19, /* 19 to 22: cleared with a level above 22 */
    RAS_ENTRY_CLEARED_ABOVE_22_LAST = 22,
    RAS_ENTRY_CLEARED_ABOVE_29_FIRST = 23, /* 23 to 33: cleared with a level above 29 */
    RAS_ENTRY_CLEARED_ABOVE_29_LAST = 33,
    RAS_ENTRY_CLEARED34 = 34, /* 34 and 35: cleared whatever the level */
    RAS_ENTRY_CLEARED35 = 35,
    RAS_ENTRY_TABLE_LENGTH = 36
};
/* The level that fills every slot the module knows. */
#define RAS_ENTRY_LEVEL_ALL 30

/* VwGetInfo's ids; each answers a 16-bit number unless said otherwise. */
enum {
    RAS_INFO_STATE_SIZE = 1,    /* RAS_READ_STATE_SIZE */
    RAS_INFO_OWN_DATA_SIZE = 2, /* 136: the instance's data that VwStreamOpen clears */
    RAS_INFO_FILTER_ID = 7,     /* RAS_FILTER_ID */
    RAS_INFO_BUILD_DATE = 8,    /* "Mmm dd yyyy": RAS_INFO_BUILD_DATE_SIZE bytes */
    RAS_INFO_BUILD_TIME = 9,    /* "hh:mm:ss": RAS_INFO_BUILD_TIME_SIZE bytes */
    RAS_INFO_LAST = 13          /* ids 3 to 6 and 10 to 13 answer fixed numbers (12, 13: 32-bit) */
};
#define RAS_INFO_BUILD_DATE_SIZE 12
#define RAS_INFO_BUILD_TIME_SIZE 9
/* An answer area this large takes any answer. */
#define RAS_INFO_ANSWER_MAX 12

typedef void (*VwGetRtnsFn)(RasEntry* table, uint16_t level);
/* Answers the numbered questions RAS_INFO_*. Result 1 when the id is known and the answer
 * written, else 0 and nothing written. */
typedef int32_t (*VwGetInfoFn)(void* answer, uint16_t id);
typedef int32_t (*VwStreamTellFn)(HostStream* stream, RasProc* proc);
typedef int32_t (*VwStreamSeekFn)(HostStream* stream, RasProc* proc);
typedef int32_t (*VwDoSpecialFn)(HostStream* stream, RasProc* proc);
typedef void (*VwStreamReadRecordFn)(HostStream* stream, RasProc* proc);
typedef void (*VwGetSectionDataFuncFn)(void* data, RasProc* proc);
typedef void (*VwSetSectionDataFuncFn)(void* data, RasProc* proc);
typedef RasProc* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(RasProc* proc);
typedef void (*VwLocalUpFn)(void* value, void** where, RasProc* proc);
typedef void (*VwLocalDownFn)(void* value, void** where);
typedef void (*VwSetSoRtnFn)(int16_t id, SORoutine routine, RasProc* proc);
typedef uintptr_t (*SODummyFn)(uintptr_t first);
typedef void (*VwSetUserFn)(void* value1, void* value2, RasProc* proc);
typedef void (*VwGetDataFn)(void* saveArea, const RasReadState* state);
typedef void (*VwSetDataFn)(const void* saveArea, RasReadState* state);
typedef int32_t (*VwStreamOpenFn)(HostStream* stream, int16_t filterId, void* ignored,
                                  FormatInfo* formatInfo, RasProc* proc);
typedef void (*VwStreamCloseFn)(HostStream* stream, RasProc* proc);
typedef int32_t (*VwStreamSectionFn)(HostStream* stream, RasProc* proc);
typedef int32_t (*VwStreamReadFn)(HostStream* stream, RasProc* proc);

RAS_API void VwGetRtns(RasEntry* table, uint16_t level) RAS_NOEXCEPT;
RAS_API int32_t VwGetInfo(void* answer, uint16_t id) RAS_NOEXCEPT;

RAS_API int32_t VwStreamTell(HostStream* stream, RasProc* proc) RAS_NOEXCEPT;
RAS_API int32_t VwStreamSeek(HostStream* stream, RasProc* proc) RAS_NOEXCEPT;
RAS_API int32_t VwDoSpecial(HostStream* stream, RasProc* proc) RAS_NOEXCEPT;
RAS_API void VwStreamReadRecord(HostStream* stream, RasProc* proc) RAS_NOEXCEPT;
RAS_API void VwGetSectionDataFunc(void* data, RasProc* proc) RAS_NOEXCEPT;
RAS_API void VwSetSectionDataFunc(void* data, RasProc* proc) RAS_NOEXCEPT;

/* Returns a zeroed instance from host memory, or null. */
RAS_API RasProc* VwAllocProc(void) RAS_NOEXCEPT;
/* Releases the instance's own memory; call VwStreamClose first. */
RAS_API void VwFreeProc(RasProc* proc) RAS_NOEXCEPT;
/* Stores value at *where (where must point to a pointer the host owns; value may be null),
 * then sets every output routine of the instance to SODummy: call it before VwSetSoRtn. It
 * takes no memory and nothing else. */
RAS_API void VwLocalUp(void* value, void** where, RasProc* proc) RAS_NOEXCEPT;
/* Stores value at *where, and does nothing else; the host calls it once it is done with the
 * instance, before VwFreeProc. */
RAS_API void VwLocalDown(void* value, void** where) RAS_NOEXCEPT;
/* Installs a routine by id (1 to 150 except 119 and 120; others are ignored); null installs
 * SODummy. */
RAS_API void VwSetSoRtn(int16_t id, SORoutine routine, RasProc* proc) RAS_NOEXCEPT;
/* Does nothing and hands back its first argument: as SOProgress it never stops the reader. */
RAS_API uintptr_t SODummy(uintptr_t first) RAS_NOEXCEPT;
RAS_API void VwSetUser(void* value1, void* value2, RasProc* proc) RAS_NOEXCEPT;
/* Copy the 32-byte reading state out of and back into the instance (pass the instance's
 * address, converted, as `state`). */
RAS_API void VwGetData(void* saveArea, const RasReadState* state) RAS_NOEXCEPT;
RAS_API void VwSetData(const void* saveArea, RasReadState* state) RAS_NOEXCEPT;

/* Binds the instance to the stream and rewinds it; fills formatInfo when not null. Result 0,
 * or RAS_RESULT_WRONG_FILTER. It does not read the file: identify the file first. */
RAS_API int32_t VwStreamOpen(HostStream* stream, int16_t filterId, void* ignored,
                             FormatInfo* formatInfo, RasProc* proc) RAS_NOEXCEPT;
/* Releases the reading buffers. Call it once a section was started, whatever its outcome. */
RAS_API void VwStreamClose(HostStream* stream, RasProc* proc) RAS_NOEXCEPT;
/* Reads the header and colour map; calls SOSectionKind, SODescribeBitmap and the palette
 * routines. Result 0 or RAS_RESULT_BAD_DEPTH. A missing header yields SOProgress(FINISHED)
 * alone. The description carries no type: whether 24-bit pixels are blue, green, red (types
 * 0 to 2) or red, green, blue (type 3), and whether rows are byte-run encoded, the host reads
 * from the file's header itself (its sixth 32-bit big-endian word). The palette routines are
 * called for every colour map the file has, also one on a 24-bit image, whose pixels are their
 * own colours: a host ignores that palette. Depths 2 to 8 without a map are flagged
 * RAS_IMAGE_PALETTE with no palette calls. */
RAS_API int32_t VwStreamSection(HostStream* stream, RasProc* proc) RAS_NOEXCEPT;
/* Delivers rows until the host stops it or the data ends (SOProgress ENDOFDATA, FINISHED).
 * Always 0. It does not stop at the header's height: rows keep coming for as long as the data
 * lasts, so a host counts them and ignores those past the height (see SOScanLineFn), and tells
 * a cut file by fewer whole rows than the height (see SOProgressFn). */
RAS_API int32_t VwStreamRead(HostStream* stream, RasProc* proc) RAS_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RAZAZ_IZU_H */
