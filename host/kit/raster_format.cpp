/*
 * Assembles header fields by shifting, so the machine's byte order does not matter: 59 a6 6a 95
 * gives 0x59a66a95.
 */
#include "host/kit/raster_format.h"

#include <algorithm>

namespace raskit {

RasterHeader read_header(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t f[8] = {};
    for (std::size_t i = 0; i < std::min(count, kHeaderBytes); ++i)
        f[i / 4] |= std::uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    return {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

}  // namespace raskit
