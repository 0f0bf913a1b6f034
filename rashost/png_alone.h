// Coding a strip of filtered rows as bytes alone, as the thorough level does where matches do
// not pay: each row's filter chosen by what its bytes cost under the strip's own statistics
// (refitted to the rows chosen, and chosen again), then the strip written by a deflate writer of
// its own: literals and runs of the byte before (distance 1) where a run codes smaller, in
// dynamic-Huffman blocks cut at rows where the statistics change. A strip's output ends on a
// byte boundary with an empty stored block, as zlib's full flush ends it, or with the final
// block for the last strip, so strips join as the others do (png_strips.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rashost/png_choice.h"

namespace rashost {

struct AloneSettings {
    int passes = 2;                // refits of the statistics the rows' filters are chosen by
    std::size_t blockPieces = 32;  // a strip is cut into blocks at most this many pieces long
};

class AloneCoder {
public:
    explicit AloneCoder(AloneSettings settings = {}) : settings_(settings) {}

    // A filter for each of the strip's rows (one of None, Sub, Up, Average and Paeth), each
    // row's the one its bytes cost least with under costs fitted to the rows as chosen so far,
    // refitted `passes` times; from two starts, `start` for every row (Adaptive: each row's by
    // the sum of absolute values) and the one filter of least entropy over the strip, the one
    // that codes smaller after one pass kept. `filters` gets one a row.
    void choose_rows(const StripRows& strip, std::size_t rowBytes, unsigned bpp, PngFilter start,
                     std::vector<PngFilter>& filters);

    // Codes `n` bytes at `data`, rows of `stride` bytes (a piece is cut only between rows), as raw
    // deflate into `out`, ended with the final block when `last`, else with an empty stored block
    // on a byte boundary; `produced` is its size.
    void write(const std::uint8_t* data, std::size_t n, std::size_t stride, bool last,
               std::vector<std::uint8_t>& out, std::size_t& produced);

private:
    AloneSettings settings_;
    std::vector<std::uint8_t> filtered_;  // every candidate filter's rows
    std::vector<std::uint32_t> tokens_, pieceStats_;
    std::vector<std::size_t> pieceTokens_;
};

// Huffman code lengths for the `n` symbols counted in `counts`, none longer than `limit` bits;
// unused symbols get 0. One used symbol gets length 1.
void huffman_lengths(const std::uint32_t* counts, std::size_t n, unsigned limit,
                     std::uint8_t* lengths);

}  // namespace rashost
