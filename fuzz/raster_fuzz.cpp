// The whole calling order as a host drives it, with the file and the host's behaviour both
// taken from the fuzzer's input:
//   byte 0   bytes per Read: 1 + (b % 128)
//   byte 1   stop pattern: 0 never stops; otherwise stop after a row when a hash of the row
//            number and b falls on a multiple of (b % 7 + 1)
//   byte 2   bit 0: Tell fails; bit 1: save and restore the reading state between calls and
//            move the stream; bit 2: leave every routine but SOScanLine and SOProgress as
//            SODummy; bits 3-7: which allocation fails (0: none)
//   rest     the Sun Raster file
// What must always hold: no sanitizer report, no scan line past the buffer the module
// allocated for it, every call returns and the reading ends, and no host memory is left held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "filter/instance.h"

namespace {

struct Allocation {
    std::uint8_t* bytes;
    std::uint32_t size;
};

// The fuzz host's state; one input at a time.
struct FuzzHost {
    std::map<SYSHandle, Allocation> blocks;
    SYSHandle next = 1;
    int allocCalls = 0, failAllocAt = 0;
    const std::uint8_t* file = nullptr;
    std::uint32_t fileSize = 0, position = 0, maxRead = 128;
    bool tellFails = false;
    std::uint32_t stopSeed = 0;
    std::uint64_t rows = 0;
    bool finished = false;
    RasProc* proc = nullptr;
};
FuzzHost* gHost = nullptr;

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

std::int32_t stream_read(HostStream*, void* buffer, std::uint32_t count, std::uint32_t* got) {
    FuzzHost& h = *gHost;
    const std::uint32_t left = h.position < h.fileSize ? h.fileSize - h.position : 0;
    std::uint32_t n = count < left ? count : left;
    if (n > h.maxRead) n = h.maxRead;
    if (n > 0) std::memcpy(buffer, h.file + h.position, n);
    h.position += n;
    *got = n;
    return 0;
}
std::int32_t stream_seek(HostStream*, std::int32_t, std::uint32_t position) {
    gHost->position = position;
    return 0;
}
std::int32_t stream_tell(HostStream*, std::uint32_t* position) {
    if (gHost->tellFails) return -1;
    *position = gHost->position;
    return 0;
}

// The block that holds [p, p + n), or null.
const Allocation* block_holding(const std::uint8_t* p, std::size_t n) {
    for (const auto& [handle, a] : gHost->blocks)
        if (p >= a.bytes && p + n <= a.bytes + a.size) return &a;
    return nullptr;
}

void on_scan_line(const std::uint8_t* line, void*, void*) {
    FuzzHost& h = *gHost;
    if (h.proc->rowBytes > h.proc->lineBytes) violated("row longer than the scan-line buffer");
    if (block_holding(line, h.proc->lineBytes) == nullptr)
        violated("scan line outside the module's blocks");
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < h.proc->rowBytes; ++i) sink = sink + line[i];
    ++h.rows;
}

std::int32_t on_progress(std::int32_t code, std::int32_t, void*, void*) {
    FuzzHost& h = *gHost;
    if (code == SOPROG_FINISHED) h.finished = true;
    if (code != SOPROG_SCANLINE || h.stopSeed == 0) return code;
    std::uint32_t x = static_cast<std::uint32_t>(h.rows) * 2654435761u ^ h.stopSeed;
    x ^= x >> 15;
    return x % (h.stopSeed % 7 + 1) == 0 ? SOPROG_STOP : code;
}

void on_section_kind(std::int32_t, std::int32_t, std::int32_t, void*, void*) {}
void on_describe(const BitmapDescription* d, void*, void*) {
    if (d->length != sizeof(BitmapDescription)) violated("description of the wrong length");
}
void on_palette_begin(void*, void*) {}
void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void*, void*) {
    if ((r | g | b) & ~0xFF) violated("palette entry out of range");
}
void on_palette_end(void*, void*) {}

}  // namespace

extern "C" {
SYSHandle SYSNativeAlloc(std::uint32_t size) {
    FuzzHost& h = *gHost;
    if (++h.allocCalls == h.failAllocAt) return 0;
    if (size > (64u << 20)) violated("allocation far beyond anything a file can need");
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    const SYSHandle handle = h.next++;
    h.blocks[handle] = {bytes, size};
    return handle;
}
void* SYSNativeLock(SYSHandle handle) {
    auto it = gHost->blocks.find(handle);
    if (it == gHost->blocks.end()) violated("lock of an unknown handle");
    return it->second.bytes;
}
std::int32_t SYSNativeUnlock(SYSHandle handle) {
    if (gHost->blocks.count(handle) == 0) violated("unlock of an unknown handle");
    return 0;
}
std::int32_t SYSNativeFree(SYSHandle handle) {
    auto it = gHost->blocks.find(handle);
    if (it == gHost->blocks.end()) violated("free of an unknown or freed handle");
    std::free(it->second.bytes);
    gHost->blocks.erase(it);
    return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    FuzzHost host;
    gHost = &host;
    host.maxRead = 1 + data[0] % 128;
    host.stopSeed = data[1];
    host.tellFails = data[2] & 1;
    const bool saveRestore = data[2] & 2;
    const bool fewRoutines = data[2] & 4;
    host.failAllocAt = data[2] >> 3;
    host.file = data + 3;
    host.fileSize = static_cast<std::uint32_t>(size - 3);

    HostStream stream{nullptr, &stream_read, nullptr, &stream_seek, &stream_tell};
    RasProc* proc = VwAllocProc();
    if (proc == nullptr) {
        if (!host.blocks.empty()) violated("host memory held after a failed VwAllocProc");
        return 0;
    }
    host.proc = proc;
    void* where = nullptr;
    VwLocalUp(nullptr, &where, proc);
    VwSetSoRtn(SO_SCANLINE, reinterpret_cast<SORoutine>(&on_scan_line), proc);
    VwSetSoRtn(SO_PROGRESS, reinterpret_cast<SORoutine>(&on_progress), proc);
    if (!fewRoutines) {
        // Otherwise the remaining routines stay SODummy: it must be safe in every role.
        VwSetSoRtn(SO_SECTIONKIND, reinterpret_cast<SORoutine>(&on_section_kind), proc);
        VwSetSoRtn(SO_DESCRIBEBITMAP, reinterpret_cast<SORoutine>(&on_describe), proc);
        VwSetSoRtn(SO_PALETTEBEGIN, reinterpret_cast<SORoutine>(&on_palette_begin), proc);
        VwSetSoRtn(SO_PALETTEENTRY, reinterpret_cast<SORoutine>(&on_palette_entry), proc);
        VwSetSoRtn(SO_PALETTEEND, reinterpret_cast<SORoutine>(&on_palette_end), proc);
    }
    VwSetUser(&host, nullptr, proc);

    if (VwStreamOpen(&stream, RAS_FILTER_ID, nullptr, nullptr, proc) != 0) violated("open refused");
    VwStreamSection(&stream, proc);

    // Every call either delivers a row or ends the section; rows are bounded by what the input
    // can decode to (a 3-byte run gives at most 256 bytes), so this many calls means a loop.
    const std::uint64_t maxCalls = std::uint64_t{host.fileSize} * 256 + 16;
    std::uint64_t calls = 0;
    while (!host.finished) {
        if (++calls > maxCalls) violated("the reading never ends");
        VwStreamRead(&stream, proc);
        if (saveRestore && !host.finished) {
            std::uint8_t saved[32];
            VwGetData(saved, &proc->state);
            std::memset(&proc->state, 0xA5, sizeof saved);
            host.position = 0;
            VwSetData(saved, &proc->state);
        }
    }
    VwStreamClose(&stream, proc);
    VwLocalDown(nullptr, &where);
    VwFreeProc(proc);
    if (!host.blocks.empty()) violated("host memory left held");
    gHost = nullptr;
    return 0;
}
