/* The public header as a C host sees it: it compiles as strict ISO C (C99 and C11, -pedantic,
 * warnings as errors), every entry point is declared with the type of its table slot, and the
 * records a host fills or reads have the sizes and member offsets the module relies on. Run, it
 * checks the declarations against the module it is linked with. */
#define RAZAZ_IZU_MODULE_DATA /* the module's exported data too, checked below */
#include <razaz_izu.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CHECK(cond) _Static_assert(cond, #cond)
#else
#define CHECK_JOIN2(a, b) a##b
#define CHECK_JOIN(a, b) CHECK_JOIN2(a, b)
#define CHECK(cond) typedef char CHECK_JOIN(check_line_, __LINE__)[(cond) ? 1 : -1]
#endif

/* The reading state a host saves and restores. */
CHECK(sizeof(RasReadState) == RAS_READ_STATE_SIZE && RAS_READ_STATE_SIZE == 32);
CHECK(offsetof(RasReadState, resumePos) == 0);
CHECK(offsetof(RasReadState, bufPos) == 4);
CHECK(offsetof(RasReadState, bufCount) == 8);
CHECK(offsetof(RasReadState, inBuf) == 16);
CHECK(offsetof(RasReadState, rleState) == 24);
CHECK(offsetof(RasReadState, rleValue) == 25);
CHECK(offsetof(RasReadState, rleCount) == 26);
#define MEMBER_SIZE(type, member) sizeof(((type*)0)->member)
CHECK(MEMBER_SIZE(RasReadState, resumePos) == 4 && MEMBER_SIZE(RasReadState, bufPos) == 4);
CHECK(MEMBER_SIZE(RasReadState, bufCount) == 4 && MEMBER_SIZE(RasReadState, inBuf) == 8);
CHECK(MEMBER_SIZE(RasReadState, rleState) == 1 && MEMBER_SIZE(RasReadState, rleValue) == 1);
CHECK(MEMBER_SIZE(RasReadState, rleCount) == 2);
CHECK(MEMBER_SIZE(FormatInfo, formatName) >= 17);

/* FormatInfo: the module writes bytes 0 to 7 and the name from byte 24. */
CHECK(sizeof(FormatInfo) == RAS_FORMAT_INFO_SIZE && RAS_FORMAT_INFO_SIZE >= 24 + 17);
CHECK(offsetof(FormatInfo, formatKind) == 0);
CHECK(offsetof(FormatInfo, formatFlags) == 4);
CHECK(offsetof(FormatInfo, formatLevel) == 6);
CHECK(offsetof(FormatInfo, hostArea) == 8);
CHECK(offsetof(FormatInfo, formatName) == 24);

/* BitmapDescription: eighteen 32-bit words. */
CHECK(sizeof(BitmapDescription) == 72);
CHECK(offsetof(BitmapDescription, flags) == 4);
CHECK(offsetof(BitmapDescription, width) == 12);
CHECK(offsetof(BitmapDescription, height) == 16);
CHECK(offsetof(BitmapDescription, width2) == 20);
CHECK(offsetof(BitmapDescription, planes) == 24);
CHECK(offsetof(BitmapDescription, depth) == 28);
CHECK(offsetof(BitmapDescription, word8) == 32);
CHECK(offsetof(BitmapDescription, reserved) == 36);

/* HostStream: Read, Seek and Tell are its second, fourth and fifth pointer-sized members. */
CHECK(offsetof(HostStream, Read) == 1 * sizeof(void*));
CHECK(offsetof(HostStream, Seek) == 3 * sizeof(void*));
CHECK(offsetof(HostStream, Tell) == 4 * sizeof(void*));

/* RasOverlayId: the filter id in bytes 0 and 1, 4 in byte 2, the name from byte 3; 36 bytes. */
CHECK(sizeof(RasOverlay) == 36);
CHECK(offsetof(RasOverlay, kind) == 2 && offsetof(RasOverlay, formatName) == 3);

/* The entry table and the slots the module writes. */
CHECK(RAS_ENTRY_TABLE_LENGTH == 36 && RAS_ENTRY_CLEARED35 == RAS_ENTRY_TABLE_LENGTH - 1);
CHECK(RAS_ENTRY_STREAMOPEN == 0 && RAS_ENTRY_STREAMCLOSE == 14 && RAS_ENTRY_DOSPECIAL == 18);
CHECK(sizeof(RasEntry) == sizeof(void*));

/* Numbers a host compares with. */
CHECK(RAS_FILTER_ID == 1559 && RAS_RESULT_OK == 0 && RAS_RESULT_WRONG_FILTER == -1);
CHECK(RAS_RESULT_BAD_DEPTH == 9);
CHECK(RAS_BYTE_RUN_ESCAPE == 0x80 && RAS_MAX_ROW_BYTES == 65532);
CHECK(SOPROG_STOP == 1 && SOPROG_FINISHED == 2 && SOPROG_ENDOFDATA == 3 && SOPROG_SCANLINE == 8);
CHECK(SO_PROGRESS == 5 && SO_SECTIONKIND == 18 && SO_DESCRIBEBITMAP == 26 && SO_SCANLINE == 30);
CHECK(SO_PALETTEBEGIN == 27 && SO_PALETTEENTRY == 28 && SO_PALETTEEND == 29);

/* Each declaration against its typedef: a mismatch is an incompatible-pointer error. */
struct Declared {
    VwGetRtnsFn getRtns;
    VwGetInfoFn getInfo;
    VwStreamTellFn streamTell;
    VwStreamSeekFn streamSeek;
    VwDoSpecialFn doSpecial;
    VwStreamReadRecordFn streamReadRecord;
    VwGetSectionDataFuncFn getSectionDataFunc;
    VwSetSectionDataFuncFn setSectionDataFunc;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwSetSoRtnFn setSoRtn;
    SODummyFn soDummy;
    VwSetUserFn setUser;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwStreamOpenFn streamOpen;
    VwStreamCloseFn streamClose;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
};
static const struct Declared kEntries = {VwGetRtns,
                                         VwGetInfo,
                                         VwStreamTell,
                                         VwStreamSeek,
                                         VwDoSpecial,
                                         VwStreamReadRecord,
                                         VwGetSectionDataFunc,
                                         VwSetSectionDataFunc,
                                         VwAllocProc,
                                         VwFreeProc,
                                         VwLocalUp,
                                         VwLocalDown,
                                         VwSetSoRtn,
                                         SODummy,
                                         VwSetUser,
                                         VwGetData,
                                         VwSetData,
                                         VwStreamOpen,
                                         VwStreamClose,
                                         VwStreamSection,
                                         VwStreamRead};

/* Defined by the C++ half of the check. */
int header_cxx_checks(void);

static int failures = 0;
static void expect(int ok, const char* what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    RasEntry table[RAS_ENTRY_TABLE_LENGTH];
    uint8_t answer[RAS_INFO_ANSWER_MAX];
    uint16_t n = 0;

    memset(table, 0, sizeof table);
    kEntries.getRtns(table, RAS_ENTRY_LEVEL_ALL);
    expect(table[RAS_ENTRY_STREAMOPEN] == (RasEntry)kEntries.streamOpen, "slot StreamOpen");
    expect(table[RAS_ENTRY_STREAMREAD] == (RasEntry)kEntries.streamRead, "slot StreamRead");
    expect(table[RAS_ENTRY_GETDATA] == (RasEntry)kEntries.getData, "slot GetData");
    expect(table[RAS_ENTRY_SETSORTN] == (RasEntry)kEntries.setSoRtn, "slot SetSoRtn");
    expect(table[RAS_ENTRY_DOSPECIAL] == (RasEntry)kEntries.doSpecial, "slot DoSpecial");

    expect(VwGetInfo(answer, RAS_INFO_STATE_SIZE) == 1, "info: state size");
    memcpy(&n, answer, sizeof n);
    expect(n == sizeof(RasReadState), "the module's state size is the header's");
    expect(VwGetInfo(answer, RAS_INFO_FILTER_ID) == 1, "info: filter id");
    memcpy(&n, answer, sizeof n);
    expect(n == RAS_FILTER_ID, "the module's filter id is the header's");
    expect(
        VwGetInfo(answer, RAS_INFO_BUILD_DATE) == 1 && answer[RAS_INFO_BUILD_DATE_SIZE - 1] == '\0',
        "build date fits its size");
    expect(VwGetInfo(answer, RAS_INFO_LAST + 1) == 0, "ids past the last are unknown");
    expect(RasOverlayId.filterId[0] == (RAS_FILTER_ID & 0xFF) &&
               RasOverlayId.filterId[1] == (RAS_FILTER_ID >> 8) && RasOverlayId.kind == 4 &&
               strcmp(RasOverlayId.formatName, "SunRaster Format") == 0,
           "RasOverlayId");
    expect(RasOverlayFilterId(&RasOverlayId) == RAS_FILTER_ID, "RasOverlayFilterId");
    expect(RasRowBytes(3, 8) == 4 && RasRowBytes(10, 1) == 2 && RasRowBytes(70000, 8) == 4464 &&
               RasRowBytes(5, 24) == 16 && RasRowBytes(0, 8) == 0 &&
               RasRowBytes(RAS_MAX_ROW_BYTES, 8) == RAS_MAX_ROW_BYTES,
           "RasRowBytes");
    expect(SODummy(SOPROG_SCANLINE) == SOPROG_SCANLINE, "SODummy hands back its argument");

    failures += header_cxx_checks();
    printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
    return failures == 0 ? 0 : 1;
}
