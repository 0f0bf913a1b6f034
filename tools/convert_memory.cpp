/*
 * Turns one complete raster file held in memory into an image in a sink. The header is checked
 * first, then the colour map and header choose a pixel plan, and each stored row passes through
 * that plan to the writer. Nothing reaches the sink through a writer until the header, row limit
 * and plan have been accepted.
 */
#include "tools/convert_memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/raster_header.h"

namespace rasconv {

bool convert_in_memory(const std::uint8_t* file, std::size_t size, FileKind kind,
                       const PngSettings& settings, Sink& sink, std::string& error,
                       const MemoryLimits& limits) {
    if (size < kHeaderBytes) {
        error = "shorter than a header";
        return false;
    }
    const RasterHeader h = parse_header(file);
    if (h.magic != kSunRasterMagic) {
        error = "not Sun Raster";
        return false;
    }
    if (!usable_header(h, error)) return false;
    if (h.height > limits.maxOutputRows) {
        error = "too many rows";
        return false;
    }
    // Clamped to the bytes present, so the subtraction that sets left cannot wrap below zero.
    const std::size_t mapSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(map_bytes(h), size - kHeaderBytes));
    // Only whole triples count as map, but pixel data still starts after all of mapSize: a 10-byte
    // map gives 9 usable bytes and data at offset 10.
    const RasterImage image = image_of(h, file + kHeaderBytes, mapSize / 3 * 3);
    PixelPlan plan;
    if (!plan_pixels(image, target_for(kind), plan, error)) return false;

    std::unique_ptr<ImageWriter> writer = kind == FileKind::Png
                                              ? make_png_writer(sink, plan, h.height, settings)
                                              : make_pnm_writer(sink, kind, plan, h.height);
    if (writer == nullptr) {
        error = "no PNG in this build";
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(stored_row_bytes(h.width, h.depth));
    std::vector<std::uint8_t> stored(rowBytes), out(plan.row_bytes());
    const std::uint8_t* data = file + kHeaderBytes + mapSize;
    std::size_t left = size - kHeaderBytes - mapSize;
    for (std::uint32_t y = 0; y < h.height; ++y) {
        // With rowBytes 4 and left 6, successive rows copy 4, 2 and then 0 bytes.
        const std::size_t n = std::min(left, rowBytes);
        std::memcpy(stored.data(), data, n);
        std::memset(stored.data() + n, 0, rowBytes - n);
        data += n;
        left -= n;
        convert_row(plan, stored.data(), out.data());
        if (!writer->write_row(out.data())) break;
    }
    if (!writer->finish()) {
        error = "write failed";
        return false;
    }
    return true;
}

}  // namespace rasconv
