/* A minimal C host for the install tests: built against the installed header only, it loads the
 * installed module with dlopen and relies on libsysnative.so beside it for memory. It drives one
 * file and prints the image's size, depth and a checksum of its rows.
 *   host MODULE FILE */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <razaz_izu.h>

typedef struct {
    HostStream ops; /* first: the module holds this record's address */
    /* next is the offset of the next byte to hand out. A seek can put it beyond size, and
       stream_read then stores nothing. */
    const unsigned char* bytes;
    uint32_t size, next;
} MemoryStream;

static int32_t stream_read(HostStream* s, void* buffer, uint32_t count, uint32_t* got) {
    MemoryStream* m = (MemoryStream*)s;
    /* The comparison comes first because the unsigned subtraction would wrap to a huge count if
       next were past size. With size 100 and next 90, a request for 32 bytes stores 10 and sets
       *got to 10. */
    uint32_t left = m->next < m->size ? m->size - m->next : 0;
    *got = count < left ? count : left;
    memcpy(buffer, m->bytes + m->next, *got);
    m->next += *got;
    return 0;
}
/* The mode is not looked at: each position is taken as an offset from the start of the file. */
static int32_t stream_seek(HostStream* s, int32_t mode, uint32_t position) {
    (void)mode;
    ((MemoryStream*)s)->next = position;
    return 0;
}
static int32_t stream_tell(HostStream* s, uint32_t* position) {
    *position = ((MemoryStream*)s)->next;
    return 0;
}

typedef struct {
    BitmapDescription bitmap;
    uint32_t width, depth; /* from the file's header */
    uint32_t rows, checksum;
    int finished;
} Image;

/* Setting finished here is what ends the read loop in main. */
static int32_t on_progress(int32_t code, int32_t zero, void* user1, void* user2) {
    (void)zero, (void)user2;
    if (code == SOPROG_FINISHED) ((Image*)user1)->finished = 1;
    return 0;
}
/* The description is copied because main prints it after the proc has been freed. */
static void on_describe(const BitmapDescription* d, void* user1, void* user2) {
    (void)user2;
    ((Image*)user1)->bitmap = *d;
}
static void on_scan_line(const uint8_t* line, void* user1, void* user2) {
    Image* image = user1;
    /* The row length comes from the file header's width and depth, not from the description the
       module gave. The checksum depends on byte order and wraps at 32 bits: from 0, the bytes 1
       and 2 give 1, then 1 * 31 + 2 = 33. */
    uint32_t bytes = RasRowBytes(image->width, image->depth);
    (void)user2;
    for (uint32_t i = 0; i < bytes; ++i) image->checksum = image->checksum * 31 + line[i];
    image->rows++;
}

int main(int argc, char** argv) {
    /* Static, so that 1 MiB does not sit on the stack. The fread below takes at most this much of
       the file. */
    static unsigned char file[1 << 20];
    MemoryStream stream = {{NULL, stream_read, NULL, stream_seek, stream_tell}, file, 0, 0};
    Image image = {{0}, 0, 0, 0, 0, 0};
    RasEntry t[RAS_ENTRY_TABLE_LENGTH] = {0};
    VwGetRtnsFn getRtns;
    void *module, *symbol, *where = NULL;
    FILE* in;
    RasProc* proc;

    if (argc != 3) return 2;
    if ((in = fopen(argv[2], "rb")) == NULL) return 3;
    stream.size = (uint32_t)fread(file, 1, sizeof file, in);
    fclose(in);
    /* The length is tested first, so the header fields read below lie within the bytes loaded. */
    if (stream.size < 32 || memcmp(file, "\x59\xa6\x6a\x95", 4) != 0) return 3;
    /* Fields are big-endian: 00 00 01 40 gives 320. The top byte is cast before its shift because
       it would otherwise promote to a signed int, which a value of 0x80 or more overflows. */
    image.width = (uint32_t)file[4] << 24 | (uint32_t)file[5] << 16 | file[6] << 8 | file[7];
    image.depth = (uint32_t)file[12] << 24 | (uint32_t)file[13] << 16 | file[14] << 8 | file[15];
    if ((module = dlopen(argv[1], RTLD_NOW)) == NULL || !(symbol = dlsym(module, "VwGetRtns"))) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* The bytes are copied because ISO C defines no conversion from an object pointer to a
       function pointer. */
    memcpy(&getRtns, &symbol, sizeof getRtns);
    getRtns(t, RAS_ENTRY_LEVEL_ALL);

    /* The callbacks and their user pointer are set before the stream is opened, so that callbacks
       from then on find image. */
    proc = ((VwAllocProcFn)t[RAS_ENTRY_ALLOCPROC])();
    if (proc == NULL) return 1;
    ((VwLocalUpFn)t[RAS_ENTRY_LOCALUP])(NULL, &where, proc);
    ((VwSetSoRtnFn)t[RAS_ENTRY_SETSORTN])(SO_PROGRESS, (SORoutine)on_progress, proc);
    ((VwSetSoRtnFn)t[RAS_ENTRY_SETSORTN])(SO_DESCRIBEBITMAP, (SORoutine)on_describe, proc);
    ((VwSetSoRtnFn)t[RAS_ENTRY_SETSORTN])(SO_SCANLINE, (SORoutine)on_scan_line, proc);
    ((VwSetUserFn)t[RAS_ENTRY_SETUSER])(&image, NULL, proc);
    ((VwStreamOpenFn)t[RAS_ENTRY_STREAMOPEN])(&stream.ops, RAS_FILTER_ID, NULL, NULL, proc);
    /* Only on_progress ends this loop; the result of each read is not used. */
    if (((VwStreamSectionFn)t[RAS_ENTRY_STREAMSECTION])(&stream.ops, proc) == RAS_RESULT_OK)
        while (!image.finished) ((VwStreamReadFn)t[RAS_ENTRY_STREAMREAD])(&stream.ops, proc);
    ((VwStreamCloseFn)t[RAS_ENTRY_STREAMCLOSE])(&stream.ops, proc);
    ((VwLocalDownFn)t[RAS_ENTRY_LOCALDOWN])(NULL, &where);
    ((VwFreeProcFn)t[RAS_ENTRY_FREEPROC])(proc);

    printf("%u x %u, depth %u, %u rows, checksum %08x\n", (unsigned)image.bitmap.width,
           (unsigned)image.bitmap.height, (unsigned)image.bitmap.depth, (unsigned)image.rows,
           (unsigned)image.checksum);
    /* Zero rows count as failure even when the height is also zero. */
    return image.rows == image.bitmap.height && image.rows > 0 ? 0 : 4;
}
