/* host [MODULE] FILE: a whole host for the razaz_izu filter in C. It loads the module, reads one
 * Sun Raster file and prints the image's size and a checksum (FNV-1a) of its rows. Built with
 * -DRAZAZ_IZU_MODULE='"path"' (the module's installed path, from CMake or pkg-config), MODULE
 * may be left out. To know:
 * - The module takes its memory from SYSNativeAlloc, SYSNativeLock, SYSNativeUnlock and
 *   SYSNativeFree, found by name: export them from the executable (link with -rdynamic), as
 *   here, or ship libsysnative.so beside the module.
 * - The module does not check the magic number: identify the file before VwStreamOpen.
 * - SOScanLine hands over the stored row; its length comes from the header's width and depth
 *   (RasRowBytes). The description's width is only the low 16 bits of the header's.
 * - VwStreamClose is called once the section was started, also after VwStreamSection answered
 *   RAS_RESULT_BAD_DEPTH (9) or the header was missing (only SOPROG_FINISHED is heard then).
 * - FormatInfo is RAS_FORMAT_INFO_SIZE bytes; the entry table has RAS_ENTRY_TABLE_LENGTH slots,
 *   since VwGetRtns clears slots 34 and 35 whatever the level. */
#include <dlfcn.h>
#include <razaz_izu.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The host's memory services: a handle is the address of a C heap block. */
SYSHandle SYSNativeAlloc(uint32_t size) { return (SYSHandle)malloc(size ? size : 1); }
void* SYSNativeLock(SYSHandle handle) { return (void*)handle; }
int32_t SYSNativeUnlock(SYSHandle handle) { return (void)handle, 0; }
int32_t SYSNativeFree(SYSHandle handle) { return free((void*)handle), 0; }

/* The host's state for one file. The stream is the file; ops comes first, since the module
 * holds this record's address as the stream, and the record is also user1 of every routine. */
typedef struct {
    HostStream ops;
    FILE* file;
    uint32_t rowBytes, rows, checksum;
    int finished;
} Host;
static int32_t file_read(HostStream* s, void* to, uint32_t count, uint32_t* got) {
    *got = (uint32_t)fread(to, 1, count, ((Host*)s)->file);
    return 0;
}
static int32_t file_seek(HostStream* s, int32_t mode, uint32_t position) {
    return (void)mode, fseek(((Host*)s)->file, (long)position, SEEK_SET);
}
static int32_t file_tell(HostStream* s, uint32_t* position) {
    *position = (uint32_t)ftell(((Host*)s)->file);
    return *position == 0xFFFFFFFFu; /* ftell failed: not 0, the position is unknown */
}
static int32_t on_progress(int32_t code, int32_t zero, void* user1, void* user2) {
    if (code == SOPROG_FINISHED) ((Host*)user1)->finished = 1;
    return (void)zero, (void)user2, code; /* never SOPROG_STOP: one call reads every row */
}
static void on_scan_line(const uint8_t* line, void* user1, void* user2) {
    Host* host = user1;
    for (uint32_t i = 0; i < host->rowBytes; ++i)
        host->checksum = (host->checksum ^ line[i]) * 16777619u;
    host->rows++;
    (void)user2;
}
static uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
#define VW(type, slot) ((type)entries[slot]) /* an entry taken as its declared type */

int main(int argc, char** argv) {
    RasEntry entries[RAS_ENTRY_TABLE_LENGTH] = {0};
    FormatInfo info;
    Host host = {{NULL, file_read, NULL, file_seek, file_tell}, NULL, 0, 0, 2166136261u, 0};
    uint8_t h[32]; /* the header: magic, width, height, depth, ... big-endian */
    void *module, *symbol, *where = NULL;
    VwGetRtnsFn getRtns;
    const char* path = argc == 3 ? argv[1] : NULL;
    const char* name = argc >= 2 ? argv[argc - 1] : NULL;
#ifdef RAZAZ_IZU_MODULE
    if (argc == 2) path = RAZAZ_IZU_MODULE; /* the module's path compiled in */
#endif
    if (!path || !name || argc > 3) return fprintf(stderr, "usage: host MODULE FILE\n"), 2;
    host.file = fopen(name, "rb");
    if (!host.file || fread(h, 1, 32, host.file) != 32 || be32(h) != 0x59a66a95)
        return fprintf(stderr, "%s: not a readable Sun Raster file\n", name), 3;
    host.rowBytes = RasRowBytes(be32(h + 4), be32(h + 12));
    if (!(module = dlopen(path, RTLD_NOW)) || !(symbol = dlsym(module, "VwGetRtns")))
        return fprintf(stderr, "%s\n", dlerror()), 1;
    memcpy(&getRtns, &symbol, sizeof getRtns); /* ISO C cannot cast data to function pointers */
    getRtns(entries, RAS_ENTRY_LEVEL_ALL);
    RasProc* proc = VW(VwAllocProcFn, RAS_ENTRY_ALLOCPROC)();
    if (proc == NULL) return 1;
    VW(VwLocalUpFn, RAS_ENTRY_LOCALUP)(NULL, &where, proc); /* before any VwSetSoRtn */
    VW(VwSetSoRtnFn, RAS_ENTRY_SETSORTN)(SO_PROGRESS, (SORoutine)on_progress, proc);
    VW(VwSetSoRtnFn, RAS_ENTRY_SETSORTN)(SO_SCANLINE, (SORoutine)on_scan_line, proc);
    VW(VwSetUserFn, RAS_ENTRY_SETUSER)(&host, NULL, proc);
    VW(VwStreamOpenFn, RAS_ENTRY_STREAMOPEN)(&host.ops, RAS_FILTER_ID, NULL, &info, proc);
    int32_t result = VW(VwStreamSectionFn, RAS_ENTRY_STREAMSECTION)(&host.ops, proc);
    while (result == RAS_RESULT_OK && !host.finished)
        VW(VwStreamReadFn, RAS_ENTRY_STREAMREAD)(&host.ops, proc);
    VW(VwStreamCloseFn, RAS_ENTRY_STREAMCLOSE)(&host.ops, proc);
    VW(VwLocalDownFn, RAS_ENTRY_LOCALDOWN)(NULL, &where);
    VW(VwFreeProcFn, RAS_ENTRY_FREEPROC)(proc);
    if (result != RAS_RESULT_OK) return fprintf(stderr, "%s: depth not supported\n", name), 3;
    printf("%s: %u x %u, depth %u, %u rows, checksum %08x\n", info.formatName, be32(h + 4),
           be32(h + 8), be32(h + 12), host.rows, host.checksum);
    return host.rows == be32(h + 8) ? 0 : 4; /* 4: the rows ended early */
}
