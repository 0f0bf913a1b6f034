// The Sun Raster format's facts as the hosts in this tree know them, apart from the module:
// the magic that identifies a file, the 32-byte header of eight big-endian fields, the types,
// and the length of a row, as the header asks for it and as the module delivers it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "razaz_izu.h"

namespace raskit {

inline constexpr std::uint32_t kSunRasterMagic = 0x59a66a95;
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::uint32_t kTypeOld = 0;       // rows stored plain, as in type 1
inline constexpr std::uint32_t kTypeStandard = 1;  // rows stored plain
inline constexpr std::uint32_t kTypeByteRun = 2;   // rows stored byte-run encoded
inline constexpr std::uint32_t kTypeRgb = 3;       // 24-bit pixels stored red, green, blue

// A type past the last one the format defines; the module reads its rows as plain rows.
constexpr bool unknown_type(std::uint32_t type) { return type > kTypeRgb; }

// The magic as the file's first four bytes (big-endian) and a NUL, for matchers that compare
// bytes rather than numbers.
inline constexpr std::array<char, 5> kSunRasterSignature = [] {
    std::array<char, 5> bytes{};
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(kSunRasterMagic >> (24 - 8 * i) & 0xFF);
    return bytes;
}();

// The eight header fields, in the file's order.
struct RasterHeader {
    std::uint32_t magic = 0, width = 0, height = 0, depth = 0, length = 0, type = 0, maptype = 0,
                  maplength = 0;
};

// The header at the start of `bytes`; fields past the end of the bytes read as zero, as the
// module reads a short header.
RasterHeader read_header(const std::uint8_t* bytes, std::size_t count);

// The bytes of one row's pixels before the pad, as the header's width and depth ask for them
// (64-bit: no wrap), whatever the module delivers; at most RAS_MAX_ROW_BYTES are delivered whole.
inline std::uint64_t row_pixel_bytes(const RasterHeader& h) {
    return (std::uint64_t{h.width} * h.depth + 7) / 8;
}

// The stored length of one row as the module delivers it (the public header's RasRowBytes).
inline std::uint32_t stored_row_bytes(std::uint32_t width, std::uint32_t depth) {
    return RasRowBytes(width, depth);
}

}  // namespace raskit
