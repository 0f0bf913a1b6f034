// The Sun Raster format's facts as the hosts in this tree know them, apart from the module:
// the magic that identifies a file, the 32-byte header of eight big-endian fields, the types,
// and the stored length of a row as the module delivers it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "razaz_izu.h"

namespace raskit {

inline constexpr std::uint32_t kSunRasterMagic = 0x59a66a95;
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::uint32_t kTypeByteRun = 2;  // rows stored byte-run encoded
inline constexpr std::uint32_t kTypeRgb = 3;      // 24-bit pixels stored red, green, blue

// The eight header fields, in the file's order.
struct RasterHeader {
    std::uint32_t magic = 0, width = 0, height = 0, depth = 0, length = 0, type = 0, maptype = 0,
                  maplength = 0;
};

// The header at the start of `bytes`; fields past the end of the bytes read as zero, as the
// module reads a short header.
RasterHeader read_header(const std::uint8_t* bytes, std::size_t count);

// The stored length of one row as the module delivers it (the public header's RasRowBytes).
inline std::uint32_t stored_row_bytes(std::uint32_t width, std::uint32_t depth) {
    return RasRowBytes(width, depth);
}

}  // namespace raskit
