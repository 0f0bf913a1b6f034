// Sun Raster files as the tests in this tree make them: the 32-byte big-endian header, the
// colour map, the rows; and the byte-run encoding of rows. The format's facts (magic, header
// record and reader, row length) are the host kit's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "host/kit/raster_format.h"

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

// A file to build: the header fields, then the colour map and the pixel bytes as given.
struct RasterFile {
    std::uint32_t magic = raskit::kSunRasterMagic;
    std::uint32_t width = 0, height = 0, depth = 8, length = 0, type = 1, maptype = 0;
    Bytes map;
    Bytes pixels;
    std::int64_t maplength = -1;  // -1: the size of `map`
    Bytes bytes() const;
};

// Byte-run encodes `raw`: a run of 2 to 256 copies becomes 80 N V (N + 1 copies), a single 0x80
// becomes 80 00, any other byte stands as a literal; a run of 0x80 bytes is always written as a
// run. Without `rng` this is the encoding a writer makes. With `rng`, runs are split at random
// lengths and short ones (2 or 3 copies) are sometimes written as literals: one of the many
// valid encodings of the same bytes.
Bytes encode_runs(const Bytes& raw, std::mt19937* rng = nullptr);

}  // namespace testkit
