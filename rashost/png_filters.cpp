/*
 * Turns raw PNG rows into filtered ones by subtracting, modulo 256, a prediction made from
 * neighbouring bytes. filter_rows() hands its rows one by one to filter_row(), which writes the
 * type byte and leaves the arithmetic to apply(). For Adaptive it runs apply() once per filter and
 * ranks the results with absolute_sum().
 */
#include "rashost/png_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rashost {

namespace {

// Works in int because a + b - c can leave the byte range. Ties go to a, then b. With a = 10, b =
// 20, c = 14, p is 16 and the distances are 6, 4 and 2, so c wins.
inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// One fixed filter, without the type byte.
void apply(PngFilter f, const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
           unsigned bpp, std::uint8_t* out) {
    // The first pixel has no left neighbour, so its bytes are handled apart; when bpp exceeds n,
    // the loops from bpp do not run.
    const std::size_t lead = std::min<std::size_t>(bpp, n);
    switch (f) {
        case PngFilter::Sub:
            std::memcpy(out, row, lead);
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
            return;
        case PngFilter::Up:
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - up[i]);
            return;
        case PngFilter::Average:
            for (std::size_t i = 0; i < lead; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
            // The sum is an int and keeps its ninth bit: 200 and 100 average to 150, not 22.
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
            return;
        case PngFilter::Paeth:
            for (std::size_t i = 0; i < lead; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - up[i]);
            for (std::size_t i = bpp; i < n; ++i)
                out[i] =
                    static_cast<std::uint8_t>(row[i] - paeth(row[i - bpp], up[i], up[i - bpp]));
            return;
        default: std::memcpy(out, row, n); return;
    }
}

std::uint8_t type_byte(PngFilter f) {
    switch (f) {
        case PngFilter::Sub: return 1;
        case PngFilter::Up: return 2;
        case PngFilter::Average: return 3;
        case PngFilter::Paeth: return 4;
        default: return 0;
    }
}

}  // namespace

// A byte of 255 counts as 1 and one of 128 as 128.
std::uint64_t absolute_sum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(p[i])));
    return sum;
}

void filter_row(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above,
                std::size_t bytes, unsigned bpp, std::uint8_t* out) {
    if (filter != PngFilter::Adaptive) {
        out[0] = type_byte(filter);
        apply(filter, row, above, bytes, bpp, out + 1);
        return;
    }
    // Kept per thread, so its memory is reused from row to row without being shared.
    thread_local std::vector<std::uint8_t> trial;
    trial.resize(bytes);
    std::uint64_t best = ~std::uint64_t{0};
    for (PngFilter f :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        apply(f, row, above, bytes, bpp, trial.data());
        const std::uint64_t c = absolute_sum(trial.data(), bytes);
        // Strictly less, so a tie keeps the earlier filter; None, tried first against the maximum,
        // always fills out.
        if (c < best) {
            best = c;
            out[0] = type_byte(f);
            std::memcpy(out + 1, trial.data(), bytes);
        }
    }
}

void filter_rows(const std::uint8_t* raw, std::size_t rowBytes, unsigned bpp, std::size_t from,
                 std::size_t count, PngFilter filter, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i)
        filter_row(filter, raw + (from + i) * rowBytes, raw + (from + i - 1) * rowBytes, rowBytes,
                   bpp, out + i * (rowBytes + 1));
}

}  // namespace rashost
