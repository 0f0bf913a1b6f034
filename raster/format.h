// Sun Raster format facts: the header, the row geometry, the image kind the host is told.
#pragma once

#include <cstdint>

#include "filter/instance.h"

// The module's own namespace: nothing in it is exported.
namespace razaz {

inline constexpr std::uint32_t kHeaderBytes = 32;
inline constexpr std::uint32_t kRasTypeByteRun = 2;  // type 2: rows stored byte-run encoded
inline constexpr std::uint32_t kInBufBytes = 128;    // the stream is read in chunks of this size

// Rows as the file stores them and as the scan-line buffer holds them.
struct RowGeometry {
    std::int32_t bytesPerRow;  // the row's pixel bytes, before padding
    std::uint16_t rowBytes;    // stored row length, padded to an even count (16-bit rows)
    std::uint16_t lineBytes;   // scan-line buffer length, padded to a multiple of 4

    // A row the reader can assemble: it has bytes, and they fit the buffer. Anything else would
    // deliver empty rows without consuming input, or write past the buffer.
    constexpr bool usable() const {
        return bytesPerRow > 0 && rowBytes != 0 && rowBytes <= lineBytes;
    }
};

// The format's arithmetic is signed 32-bit with wrap-around on width x depth; the wrap is done
// in unsigned arithmetic, so huge headers give the format's result without undefined behaviour.
// Both lengths are then reduced to 16 bits.
constexpr RowGeometry row_geometry(std::uint32_t width, std::uint32_t depth) {
    const auto bits = static_cast<std::int32_t>(width * depth + 7u);
    const std::int32_t bytesPerRow = bits / 8;
    const auto halves = static_cast<std::uint32_t>((bytesPerRow + 1) / 2);
    const auto quads = static_cast<std::uint32_t>((bytesPerRow + 3) / 4);
    return {bytesPerRow, static_cast<std::uint16_t>(halves * 2u),
            static_cast<std::uint16_t>(quads * 4u)};
}

static_assert(row_geometry(3, 8).rowBytes == 4 && row_geometry(3, 8).lineBytes == 4);
static_assert(row_geometry(10, 1).rowBytes == 2 && row_geometry(10, 1).lineBytes == 4);
static_assert(row_geometry(70000, 8).rowBytes == 4464 && row_geometry(70000, 8).usable());
static_assert(!row_geometry(65533, 8).usable() && !row_geometry(0, 8).usable());

constexpr std::uint32_t image_flags(const RasHeader& h) {
    const auto maplength = static_cast<std::int32_t>(h.maplength);
    const auto depth = static_cast<std::int32_t>(h.depth);
    if (maplength <= 0 && depth <= 1) return RAS_IMAGE_MONOCHROME;
    return h.depth > 8 ? RAS_IMAGE_DIRECT : RAS_IMAGE_PALETTE;
}

// Depths the reader delivers: 0 to 8 (palette or monochrome), 16 and 24 (direct).
constexpr bool depth_supported(std::uint32_t depth) {
    return depth <= 8 || depth == 16 || depth == 24;
}

}  // namespace razaz
