// How small coding bytes alone can make a PNG's rows, against a size given (optipng -o2's): in
// strips of about STRIP_MB MiB, the order-0 entropy (each byte at least one bit) of the whole
// strip under each single filter and under each row's filter chosen by coded cost (PASSES
// refits), the size the bytes-alone coder writes with those filters (blocks cut at rows), the
// size libdeflate writes with them (at LEVEL, 12 unless given; 0: not run), and the smaller of the
// two for each strip.
//   png_alone_limit FILE.png REFERENCE_BYTES [STRIP_MB] [PASSES] [BLOCK_PIECES] [LEVEL]
// FILE.png must hold rows of filter none (a stored PNG).
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/stored_png.h"
#include "rashost/png_alone.h"
#include "rashost/png_deflate.h"
#include "rashost/png_filters.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rashost::PngFilter;

using bench::read_rows;

double entropy_bytes(const std::uint8_t* p, std::size_t n) {
    std::vector<std::size_t> counts(256, 0);
    for (std::size_t i = 0; i < n; ++i) ++counts[p[i]];
    double bits = 0;
    for (std::size_t c : counts)
        if (c > 0) bits += double(c) * std::max(1.0, std::log2(double(n) / double(c)));
    return bits / 8;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: png_alone_limit FILE.png REFERENCE_BYTES [STRIP_MB] [PASSES] "
                     "[BLOCK_PIECES] [LEVEL]\n");
        return 2;
    }
    const double reference = std::atof(argv[2]);
    const double stripMb = argc > 3 ? std::atof(argv[3]) : 0.5;
    rashost::AloneSettings settings;
    if (argc > 4) settings.passes = std::atoi(argv[4]);
    if (argc > 5) settings.blockPieces = std::strtoul(argv[5], nullptr, 10);
    Bytes rows;
    std::size_t rowBytes = 0;
    unsigned bpp = 1;
    if (!read_rows(argv[1], rows, rowBytes, bpp)) {
        std::fprintf(stderr, "png_alone_limit: cannot read %s (a PNG of filter none rows)\n",
                     argv[1]);
        return 1;
    }
    const std::size_t stride = rowBytes + 1, height = rows.size() / rowBytes;
    const std::size_t perStrip =
        std::max<std::size_t>(1, static_cast<std::size_t>(stripMb * (1 << 20)) / stride);
    constexpr PngFilter kFilters[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up,
                                      PngFilter::Average, PngFilter::Paeth};
    double single[5] = {}, bestSingle = 0, chosenEntropy = 0, coded = 0, withMatches = 0,
           smaller = 0;
#if RASHOST_HAS_LIBDEFLATE
    const int level = argc > 6 ? std::atoi(argv[6]) : 12;
    rashost::FastDeflater thorough(std::max(level, 1));
#endif
    rashost::AloneCoder coder(settings);
    Bytes raw, filtered, out;
    std::vector<PngFilter> filters;
    for (std::size_t y = 0; y < height; y += perStrip) {
        const std::size_t n = std::min(perStrip, height - y);
        // The row above the strip (zeros at the top), then its rows.
        raw.assign((n + 1) * rowBytes, 0);
        if (y > 0) std::memcpy(raw.data(), &rows[(y - 1) * rowBytes], rowBytes);
        std::memcpy(raw.data() + rowBytes, &rows[y * rowBytes], n * rowBytes);
        filtered.resize(n * stride);
        double least = 0;
        PngFilter start = PngFilter::None;
        for (int k = 0; k < 5; ++k) {
            rashost::filter_rows(raw.data(), rowBytes, bpp, 1, n, kFilters[k], filtered.data());
            const double e = entropy_bytes(filtered.data(), filtered.size());
            single[k] += e;
            if (k == 0 || e < least) least = e, start = kFilters[k];
        }
        bestSingle += least;
        coder.choose_rows({raw.data(), 0, n}, rowBytes, bpp, start, filters);
        for (std::size_t r = 0; r < n; ++r)
            rashost::filter_rows(raw.data(), rowBytes, bpp, 1 + r, 1, filters[r],
                                 filtered.data() + r * stride);
        chosenEntropy += entropy_bytes(filtered.data(), filtered.size());
        std::size_t produced = 0;
        coder.write(filtered.data(), filtered.size(), stride, y + n == height, out, produced);
        coded += double(produced);
#if RASHOST_HAS_LIBDEFLATE
        // The same rows with matches (libdeflate's top level), and the smaller of the two.
        std::size_t matched = 0;
        if (level > 0 &&
            thorough.run(filtered.data(), filtered.size(), y + n == height, out, matched)) {
            withMatches += double(matched);
            smaller += double(std::min(matched, produced));
        }
#endif
    }
    std::printf("%s: strips of %zu rows, %d passes, blocks of up to %zu pieces\n", argv[1],
                perStrip, settings.passes, settings.blockPieces);
    const char* names[] = {"none", "sub", "up", "average", "paeth"};
    for (int k = 0; k < 5; ++k)
        std::printf("  entropy, %-7s everywhere: %12.0f B  %.4f\n", names[k], single[k],
                    single[k] / reference);
    std::printf("  entropy, best filter a strip: %10.0f B  %.4f\n", bestSingle,
                bestSingle / reference);
    std::printf("  entropy, filter a row by cost: %9.0f B  %.4f\n", chosenEntropy,
                chosenEntropy / reference);
    std::printf("  bytes-alone coder's deflate: %11.0f B  %.4f\n", coded, coded / reference);
    std::printf("  libdeflate, those filters: %12.0f B  %.4f\n", withMatches,
                withMatches / reference);
    std::printf("  the smaller of both a strip: %11.0f B  %.4f\n", smaller, smaller / reference);
    return 0;
}
