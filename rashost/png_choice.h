// How a PNG strip is compressed: its rows' filter, the deflate engine and its level or
// strategies, chosen from the strip's own rows alone (so the file is the same for any number of
// threads) by choose_strip().
//
// Two families of deflate compete: coding the bytes alone (zlib's Huffman-only and run-length
// strategies; at level 9 a coder of rasconv's own, png_alone.h), whose size the bytes' entropy
// predicts, and matches (libdeflate, or zlib's
// filtered and default strategies in a build without it), whose best filter a fast trial
// deflate of a sample finds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rashost/png_filters.h"
#include "rashost/writers.h"

namespace rashost {

// How filtered bytes are judged when a strip's filter is chosen (lower predicts a smaller
// strip): the sum of their absolute values as signed bytes, their order-0 entropy in
// thousandths of a bit (each byte at least one bit, as in a Huffman code), or the size of a fast
// deflate (level 1) of them.
enum class StripMeasure { AbsoluteSum, Entropy, TrialDeflate };

class StripJudge {
public:
    StripJudge();
    ~StripJudge();
    StripJudge(const StripJudge&) = delete;
    StripJudge& operator=(const StripJudge&) = delete;

    std::uint64_t cost(StripMeasure measure, const std::uint8_t* bytes, std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The rows of a strip of `rows` rows of `stride` bytes that the choice judges: a run in its
// middle of about 1/`share` of the strip (at least one row, at least 16 KiB if the strip has
// them).
struct StripSample {
    std::size_t first, count;
};
StripSample strip_sample(std::size_t rows, std::size_t stride, std::size_t share);

// The filters the choice chooses from.
constexpr PngFilter kChoiceFilters[] = {PngFilter::None,    PngFilter::Sub,   PngFilter::Up,
                                        PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive};

constexpr int kNoStrategy = -1;  // ends a plan's list of strategies

enum class DeflateEngine { Zlib, Libdeflate };

// What a strip is compressed with: its filter, and either libdeflate at `level` or zlib (at the
// image's level) with each of `strategies`, the smallest output kept.
struct StripPlan {
    PngFilter filter = PngFilter::None;
    DeflateEngine engine = DeflateEngine::Zlib;
    int level = 0;
    std::array<int, 4> strategies{kNoStrategy, kNoStrategy, kNoStrategy, kNoStrategy};
    // The strip codes bytes alone with whichever of zlib's run-length and Huffman-only
    // strategies alone_strategy() finds smaller on its filtered bytes (`strategies` holds both).
    bool aloneEstimated = false;
    // The strip codes bytes alone (`filter` the one of least entropy on its sample).
    bool bytesAlone = false;
    // When not empty, each row's own filter (in place of `filter`), and the strip is written by
    // the bytes-alone coder (png_alone.h) instead of `strategies`.
    std::vector<PngFilter> rowFilters;
    // zlib: when not 0, the match search follows hash chains this many positions back and stops
    // early only at deflate's longest match, so that it reaches copies a row back (rows that
    // repeat the row above). With libdeflate as the engine (level 9), zlib's filtered strategy
    // with this search is tried too and the smaller output kept.
    int reach = 0;
};

// What the choice needs to know of the image, the same for every strip.
struct ChoiceSettings {
    std::size_t rowBytes = 0;
    unsigned bpp = 1;  // bytes a pixel, at least 1
    PngFilter filter = PngFilter::Auto;
    int level = 8;  // the level the strips are compressed at, 0 to 9
};

// A strip's unfiltered rows: raw[0] is the row above the first context row (zeros at the top
// of the image), then `context` rows whose filtered bytes end its dictionary, then its `rows`.
struct StripRows {
    const std::uint8_t* raw = nullptr;
    std::size_t context = 0, rows = 0;
};

// What one thread's choices reuse from strip to strip: trial deflaters and buffers. It holds
// nothing the choice depends on.
class ChoiceWorkspace {
public:
    explicit ChoiceWorkspace(int level);
    ~ChoiceWorkspace();
    ChoiceWorkspace(const ChoiceWorkspace&) = delete;
    ChoiceWorkspace& operator=(const ChoiceWorkspace&) = delete;

private:
    friend StripPlan choose_strip(const StripRows&, const ChoiceSettings&, ChoiceWorkspace&);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The plan for one strip, from its rows and the image's settings alone.
StripPlan choose_strip(const StripRows& strip, const ChoiceSettings& settings,
                       ChoiceWorkspace& work);

// The sizes zlib's run-length and Huffman-only strategies code these bytes to, estimated from
// the entropy of their symbols in blocks as zlib cuts them.
struct AloneSizes {
    std::size_t rle, huffman;
};
AloneSizes alone_sizes(const std::uint8_t* bytes, std::size_t count);

// Which of zlib's run-length and Huffman-only strategies codes these bytes smaller, from an
// estimate of both (the entropy of their symbols in blocks as zlib cuts them): one cheap pass
// in place of two compressions.
int alone_strategy(const std::uint8_t* bytes, std::size_t count);

}  // namespace rashost
