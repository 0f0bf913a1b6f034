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
// allocated for it, a description that matches the file's header, every call returns and the
// reading ends, and no host memory is left held or misused.
//
// The target reaches the module only as a host does: through the public header and the entry
// table. It takes the row geometry from the file's own header, never from the instance.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/kit/entries.h"
#include "host/kit/memory.h"
#include "host/kit/memory_stream.h"
#include "host/kit/raster_file.h"
#include "razaz_izu.h"

namespace {

// The fuzz host's state; one input at a time.
struct FuzzHost {
    raskit::HostMemory memory;
    raskit::RasterHeader header{};
    std::uint32_t rowBytes = 0;  // the stored row length the file's header gives
    std::uint32_t stopSeed = 0;
    std::uint64_t rows = 0;
    bool finished = false;
};

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

FuzzHost& host_of(void* user1) { return *static_cast<FuzzHost*>(user1); }

void on_scan_line(const std::uint8_t* line, void* u1, void*) {
    FuzzHost& h = host_of(u1);
    // The row lies inside a live block of host memory; reading it byte by byte would show ASan
    // nothing more and cost more than the module's work on most inputs.
    if (!h.memory.holds(line, h.rowBytes)) violated("scan line outside the module's blocks");
    ++h.rows;
}

std::int32_t on_progress(std::int32_t code, std::int32_t, void* u1, void*) {
    FuzzHost& h = host_of(u1);
    if (code == SOPROG_FINISHED) h.finished = true;
    if (code != SOPROG_SCANLINE || h.stopSeed == 0) return code;
    std::uint32_t x = static_cast<std::uint32_t>(h.rows) * 2654435761u ^ h.stopSeed;
    x ^= x >> 15;
    return x % (h.stopSeed % 7 + 1) == 0 ? SOPROG_STOP : code;
}

void on_section_kind(std::int32_t, std::int32_t, std::int32_t, void*, void*) {}
void on_describe(const BitmapDescription* d, void* u1, void*) {
    const raskit::RasterHeader& f = host_of(u1).header;
    if (d->length != sizeof(BitmapDescription)) violated("description of the wrong length");
    if (d->width != (f.width & 0xFFFF) || d->height != (f.height & 0xFFFF) || d->depth != f.depth)
        violated("description does not match the file's header");
}
void on_palette_begin(void*, void*) {}
void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void*, void*) {
    if ((r | g | b) & ~0xFF) violated("palette entry out of range");
}
void on_palette_end(void*, void*) {}

void check_memory(const FuzzHost& h) {
    if (!h.memory.errors().empty()) violated(h.memory.errors().front().c_str());
    if (h.memory.live_handles() != 0) violated("host memory left held");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    static const raskit::Entries vw = raskit::linked_entries();
    FuzzHost host;
    // Nothing a file up to the input's size can need comes near this.
    host.memory.limit_size(64u << 20);
    host.memory.fail_alloc_at(data[2] >> 3);
    host.stopSeed = data[1];
    const bool saveRestore = data[2] & 2;
    const bool fewRoutines = data[2] & 4;
    const std::uint8_t* file = data + 3;
    const std::size_t fileSize = size - 3;
    raskit::MemoryStream stream(file, fileSize);
    stream.maxRead = 1 + data[0] % 128;
    stream.tellFails = data[2] & 1;
    // The module takes the header from its one Read at the start of the stream; the bytes that
    // Read does not give stay zero.
    host.header = raskit::read_header(file, std::min<std::size_t>(fileSize, stream.maxRead));
    host.rowBytes = raskit::stored_row_bytes(host.header.width, host.header.depth);

    RasProc* proc = vw.allocProc();
    if (proc == nullptr) {
        check_memory(host);
        return 0;
    }
    void* where = nullptr;
    vw.localUp(nullptr, &where, proc);
    raskit::set_routine<SO_SCANLINE>(vw, proc, &on_scan_line);
    raskit::set_routine<SO_PROGRESS>(vw, proc, &on_progress);
    if (!fewRoutines) {
        // Otherwise the remaining routines stay SODummy: it must be safe in every role.
        raskit::set_routine<SO_SECTIONKIND>(vw, proc, &on_section_kind);
        raskit::set_routine<SO_DESCRIBEBITMAP>(vw, proc, &on_describe);
        raskit::set_routine<SO_PALETTEBEGIN>(vw, proc, &on_palette_begin);
        raskit::set_routine<SO_PALETTEENTRY>(vw, proc, &on_palette_entry);
        raskit::set_routine<SO_PALETTEEND>(vw, proc, &on_palette_end);
    }
    vw.setUser(&host, nullptr, proc);

    if (vw.streamOpen(stream.host(), RAS_FILTER_ID, nullptr, nullptr, proc) != RAS_RESULT_OK)
        violated("open refused");
    vw.streamSection(stream.host(), proc);

    // Every call either delivers a row or ends the section; rows are bounded by what the input
    // can decode to (a 3-byte run gives at most 256 bytes), so this many calls means a loop.
    const std::uint64_t maxCalls = std::uint64_t{fileSize} * 256 + 16;
    std::uint64_t calls = 0;
    RasReadState* state = raskit::read_state(proc);
    while (!host.finished) {
        if (++calls > maxCalls) violated("the reading never ends");
        vw.streamRead(stream.host(), proc);
        if (saveRestore && !host.finished) {
            std::uint8_t saved[RAS_READ_STATE_SIZE];
            vw.getData(saved, state);
            std::memset(state, 0xA5, sizeof saved);
            stream.position = 0;
            vw.setData(saved, state);
        }
    }
    vw.streamClose(stream.host(), proc);
    vw.localDown(nullptr, &where);
    vw.freeProc(proc);
    check_memory(host);
    return 0;
}
