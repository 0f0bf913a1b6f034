// PNG's row filters, as the strip encoder writes rows and as its choice tries them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rashost/writers.h"

namespace rashost {

// One PNG row filter over `bytes` bytes with `bpp` bytes a pixel (at least 1): type byte, then
// the filtered bytes, into out[0 .. bytes]. `above` is the unfiltered row above (zeros for the
// first row). Adaptive picks, for each row, the filter whose output has the smallest sum of
// absolute values (as signed bytes). `filter` must not be Auto.
void filter_row(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above,
                std::size_t bytes, unsigned bpp, std::uint8_t* out);

// Rows `from` .. `from + count - 1` of `raw` (rows of `rowBytes`, each filtered against the one
// before it, so `from` is at least 1) filtered with `filter` into `out`, `rowBytes + 1` bytes a
// row.
void filter_rows(const std::uint8_t* raw, std::size_t rowBytes, unsigned bpp, std::size_t from,
                 std::size_t count, PngFilter filter, std::uint8_t* out);

// The sum of the bytes' absolute values as signed bytes.
std::uint64_t absolute_sum(const std::uint8_t* p, std::size_t n);

}  // namespace rashost
