// Section start: read the header and the colour map, work out the row geometry, allocate the
// reading buffers, and tell the host what the image is.
#include <array>
#include <cstring>

#include "filter/blocks.h"
#include "filter/instance.h"
#include "filter/routines.h"
#include "raster/format.h"
#include "raster/reading_buffers.h"
#include "raster/stream_calls.h"

namespace razaz {
namespace {

std::uint32_t big_endian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

RasHeader decode_header(const std::array<std::uint8_t, kHeaderBytes>& raw) {
    std::array<std::uint32_t, 8> f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = big_endian32(&raw[i * 4]);
    return {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

void release_colour_map(RasProc& proc) {
    RasBlockRelease(proc.redMap);
    RasBlockRelease(proc.greenMap);
    RasBlockRelease(proc.blueMap);
}

// The section has nothing to deliver: every block is given back and the host hears only that
// the section is finished.
std::int32_t refuse_section(RasProc& proc) {
    release_colour_map(proc);
    release_reading_buffers(proc);
    proc.endOfData = 1;
    so_progress(proc, SOPROG_FINISHED);
    return 0;
}

BitmapDescription describe(const RasHeader& h) {
    BitmapDescription d{};
    d.length = sizeof(BitmapDescription);
    d.flags = image_flags(h);
    d.width = h.width & 0xFFFF;
    d.height = h.height & 0xFFFF;
    d.width2 = h.width & 0xFFFF;
    d.planes = 1;
    d.depth = h.depth;
    d.word8 = 1;
    return d;
}

// The colour map: all red bytes, then all green, then all blue, maplength / 3 of each. Only the
// low 16 bits of that count are ever read or used, so only that much is allocated. Returns
// false when a block could not be had.
bool read_colour_map(RasProc& proc, std::uint32_t count) {
    const std::uint32_t used = count & 0xFFFF;
    for (std::uint8_t** map : {&proc.redMap, &proc.greenMap, &proc.blueMap}) {
        *map = RasBlockAlloc(used);
        if (*map == nullptr) return false;
        if (stream_read(proc.stream, *map, used) == 0) proc.endOfData = 1;
        proc.state.bufPos = 0;
    }
    return true;
}

void deliver_palette(const RasProc& proc, std::uint32_t count) {
    so_palette_begin(proc);
    for (std::uint32_t i = 0; i < (count & 0xFFFF); ++i)
        so_palette_entry(proc, proc.redMap[i], proc.greenMap[i], proc.blueMap[i]);
    so_palette_end(proc);
}

// VwStreamSection's work, on the instance.
std::int32_t start_section(HostStream* stream, RasProc& p) {
    p.state.resumePos = stream_tell(stream);

    // A second section start without a close first starts afresh rather than losing the
    // buffers of the first.
    release_reading_buffers(p);

    std::array<std::uint8_t, kHeaderBytes> raw{};
    if (stream_read(p.stream, raw.data(), kHeaderBytes) == 0) p.endOfData = 1;
    p.state.bufPos = 0;
    p.header = decode_header(raw);
    const RasHeader& h = p.header;
    const RowGeometry geometry = row_geometry(h.width, h.depth);
    p.rowBytes = geometry.rowBytes;
    p.lineBytes = geometry.lineBytes;
    if (!geometry.usable()) return refuse_section(p);

    const bool hasMap = static_cast<std::int32_t>(h.maplength) > 0;
    const std::uint32_t count = hasMap ? h.maplength / 3 : 0;
    if (hasMap && !read_colour_map(p, count)) return refuse_section(p);

    if (!take_reading_buffers(p)) return refuse_section(p);

    if (p.endOfData != 0) {
        release_colour_map(p);
        so_progress(p, SOPROG_FINISHED);
        return 0;
    }

    so_section_kind(p);
    const BitmapDescription description = describe(h);
    if (!depth_supported(h.depth)) {
        release_colour_map(p);
        return RAS_RESULT_BAD_DEPTH;
    }
    so_describe_bitmap(p, description);
    if (hasMap) {
        deliver_palette(p, count);
        release_colour_map(p);
    }
    p.state.resumePos = stream_tell(stream);
    return 0;
}

}  // namespace
}  // namespace razaz

RAS_API std::int32_t VwStreamSection(HostStream* stream, RasProc* proc) noexcept {
    return razaz::start_section(stream, *proc);
}
