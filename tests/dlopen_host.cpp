// A host that brings its own memory services, as a real engine does, and loads the module with
// dlopen. Every allocation the module makes must reach these functions, not the stand-in
// library the module is linked against.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/instance.h"

namespace {
int gAllocs = 0, gLocks = 0, gUnlocks = 0, gFrees = 0;

// The 46-byte example: 3 x 2 pixels, depth 8, a 6-byte colour map, two rows of 4 bytes.
const std::uint8_t kFile[46] = {0x59, 0xa6, 0x6a, 0x95, 0,  0,  0, 3, 0, 0, 0, 2, 0, 0, 0, 8,
                                0,    0,    0,    8,    0,  0,  0, 1, 0, 0, 0, 1, 0, 0, 0, 6,
                                10,   20,   30,   40,   50, 60, 1, 0, 1, 0, 0, 1, 1, 0};
struct Stream {
    HostStream ops;
    std::uint32_t pos;
};
std::int32_t sread(HostStream* s, void* buf, std::uint32_t n, std::uint32_t* got) {
    auto* st = reinterpret_cast<Stream*>(s);
    std::uint32_t left = st->pos < sizeof kFile ? sizeof kFile - st->pos : 0;
    *got = n < left ? n : left;
    std::memcpy(buf, kFile + st->pos, *got);
    st->pos += *got;
    return 0;
}
std::int32_t sseek(HostStream* s, std::int32_t, std::uint32_t p) {
    reinterpret_cast<Stream*>(s)->pos = p;
    return 0;
}
std::int32_t stell(HostStream* s, std::uint32_t* p) {
    *p = reinterpret_cast<Stream*>(s)->pos;
    return 0;
}
int gRows = 0;
void scan_line(const std::uint8_t*, void*, void*) { ++gRows; }

int fail(const char* what) {
    std::printf("FAILED: %s\n0 passed, 1 failed\n", what);
    return 1;
}
}  // namespace

extern "C" {
SYSHandle SYSNativeAlloc(std::uint32_t size) {
    ++gAllocs;
    return reinterpret_cast<SYSHandle>(std::malloc(size + 1));
}
void* SYSNativeLock(SYSHandle h) {
    ++gLocks;
    return reinterpret_cast<void*>(h);
}
std::int32_t SYSNativeUnlock(SYSHandle) {
    ++gUnlocks;
    return 0;
}
std::int32_t SYSNativeFree(SYSHandle h) {
    ++gFrees;
    std::free(reinterpret_cast<void*>(h));
    return 0;
}
}

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: dlopen_host MODULE");
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return fail(dlerror());
    auto getRtns = reinterpret_cast<void (*)(RasEntry*, std::uint16_t)>(dlsym(module, "VwGetRtns"));
    if (getRtns == nullptr) return fail("no VwGetRtns");
    RasEntry t[40] = {};
    getRtns(t, 30);
    auto allocProc = reinterpret_cast<RasProc* (*)()>(t[RAS_ENTRY_ALLOCPROC]);
    auto localUp = reinterpret_cast<void (*)(void*, void**, RasProc*)>(t[RAS_ENTRY_LOCALUP]);
    auto setSoRtn =
        reinterpret_cast<void (*)(std::int16_t, SORoutine, RasProc*)>(t[RAS_ENTRY_SETSORTN]);
    auto open =
        reinterpret_cast<std::int32_t (*)(HostStream*, std::int16_t, void*, FormatInfo*, RasProc*)>(
            t[RAS_ENTRY_STREAMOPEN]);
    auto section =
        reinterpret_cast<std::int32_t (*)(HostStream*, RasProc*)>(t[RAS_ENTRY_STREAMSECTION]);
    auto read = reinterpret_cast<std::int32_t (*)(HostStream*, RasProc*)>(t[RAS_ENTRY_STREAMREAD]);
    auto close = reinterpret_cast<void (*)(HostStream*, RasProc*)>(t[RAS_ENTRY_STREAMCLOSE]);
    auto freeProc = reinterpret_cast<void (*)(RasProc*)>(t[RAS_ENTRY_FREEPROC]);

    Stream stream{{nullptr, &sread, nullptr, &sseek, &stell}, 0};
    RasProc* proc = allocProc();
    if (proc == nullptr) return fail("VwAllocProc");
    void* where = nullptr;
    localUp(nullptr, &where, proc);
    setSoRtn(SO_SCANLINE, reinterpret_cast<SORoutine>(&scan_line), proc);
    if (open(&stream.ops, RAS_FILTER_ID, nullptr, nullptr, proc) != 0) return fail("open");
    if (section(&stream.ops, proc) != 0) return fail("section");
    read(&stream.ops, proc);
    close(&stream.ops, proc);
    freeProc(proc);
    dlclose(module);

    // The instance, three colour-map arrays and two reading buffers: six allocations.
    std::printf("allocs %d locks %d unlocks %d frees %d rows %d\n", gAllocs, gLocks, gUnlocks,
                gFrees, gRows);
    if (gAllocs != 6 || gLocks != 6 || gUnlocks != 6 || gFrees != 6)
        return fail("the host's memory services did not see every call");
    if (gRows != 2) return fail("two rows expected");
    std::printf("1 passed, 0 failed\n");
    return 0;
}
