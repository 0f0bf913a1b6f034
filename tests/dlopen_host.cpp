// A host that brings its own memory services, as a real engine does, and loads the module with
// dlopen. Every allocation the module makes must reach these functions, not the stand-in
// library the module is linked against. It reaches the module only through the public header
// and the kit's typed entry table.
#include <cstdio>
#include <cstdlib>

#include "host/kit/entries.h"
#include "razaz_izu.h"
#include "tests/kit/memory_stream.h"
#include "tests/kit/raster_file.h"

namespace {
int gAllocs = 0, gLocks = 0, gUnlocks = 0, gFrees = 0;

int gRows = 0;
void scan_line(const std::uint8_t*, void*, void*) { ++gRows; }

int fail(const char* what) {
    std::printf("FAILED: %s\n0 passed, 1 failed\n", what);
    return 1;
}
}  // namespace

// The host's own memory services: these, exported from the executable, take precedence over
// the stand-in library's.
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
    raskit::LoadedModule module;
    if (!module.load(argv[1])) return fail(module.error().c_str());
    const raskit::Entries& vw = module.entries();

    // 3 x 2 pixels, depth 8, a 6-byte colour map, two rows of 4 bytes: 46 bytes.
    testkit::RasterFile file;
    file.width = 3;
    file.height = 2;
    file.type = raskit::kTypeStandard;
    file.maptype = 1;
    file.map = {10, 20, 30, 40, 50, 60};
    file.pixels = {1, 0, 1, 0, 0, 1, 1, 0};
    file.length = 8;
    const testkit::Bytes bytes = file.bytes();
    testkit::MemoryStream stream(bytes.data(), bytes.size());

    RasProc* proc = vw.allocProc();
    if (proc == nullptr) return fail("VwAllocProc");
    void* where = nullptr;
    vw.localUp(nullptr, &where, proc);
    raskit::set_routine<SO_SCANLINE>(vw, proc, &scan_line);
    if (vw.streamOpen(stream.host(), RAS_FILTER_ID, nullptr, nullptr, proc) != RAS_RESULT_OK)
        return fail("open");
    if (vw.streamSection(stream.host(), proc) != RAS_RESULT_OK) return fail("section");
    vw.streamRead(stream.host(), proc);
    vw.streamClose(stream.host(), proc);
    vw.localDown(nullptr, &where);
    vw.freeProc(proc);

    // The instance, three colour-map arrays and two reading buffers: six allocations.
    std::printf("allocs %d locks %d unlocks %d frees %d rows %d\n", gAllocs, gLocks, gUnlocks,
                gFrees, gRows);
    if (gAllocs != 6 || gLocks != 6 || gUnlocks != 6 || gFrees != 6)
        return fail("the host's memory services did not see every call");
    if (gRows != 2) return fail("two rows expected");
    std::printf("1 passed, 0 failed\n");
    return 0;
}
