// The image data of a PNG (one zlib stream of filtered rows), compressed in strips of rows on
// several threads with memory bounded by the number of strips in flight.
//
// Each strip is its own raw deflate run, primed with the 32 KiB of filtered data before it as
// its dictionary (so compression does not suffer at strip boundaries) and ended with a full
// flush, or with the final block for the last strip. The runs are joined behind one zlib header
// and followed by the Adler-32 of the whole, combined from the strips' own. A strip's filtering
// needs the row above its first one and its dictionary the rows before, so each strip carries
// copies of those rows and filters them again itself: strips depend on nothing but their copy
// and the filters chosen for the rows of its dictionary, which the strip before hands on.
//
// With the filter Auto, each strip's filter and deflate strategy are chosen from a sample of its
// own rows (see choose() in png_strips.cpp): the entropy of each candidate filter's bytes and a
// fast trial deflate of them, then a trial at a middling level of the best candidates for
// matches. At level 9 strips are twice as long (fewer flushes and block restarts), and each is
// also compressed with the other strategies of its family, the smallest kept. The choice
// depends on the strip's rows only, so the file is the same for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "rashost/writers.h"

namespace rashost {

// One PNG row filter over `bytes` bytes with `bpp` bytes a pixel (at least 1): type byte, then
// the filtered bytes, into out[0 .. bytes]. `above` is the unfiltered row above (zeros for the
// first row). Adaptive picks, for each row, the filter whose output has the smallest sum of
// absolute values (as signed bytes). `filter` must not be Auto.
void filter_row(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above,
                std::size_t bytes, unsigned bpp, std::uint8_t* out);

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
// middle of about a quarter of the strip (at least one row, at least 16 KiB if the strip has
// them).
struct StripSample {
    std::size_t first, count;
};
StripSample strip_sample(std::size_t rows, std::size_t stride);

// The filters the choice chooses from.
constexpr PngFilter kChoiceFilters[] = {PngFilter::None,    PngFilter::Sub,   PngFilter::Up,
                                        PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive};

class StripEncoder {
public:
    // Receives the zlib stream's bytes in order; false stops the encoder.
    using Output = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

    // `filter` Auto chooses per strip. `jobs` threads compress (1: the caller's own thread).
    StripEncoder(std::size_t rowBytes, unsigned bpp, PngFilter filter, const PngSettings& settings,
                 Output output);
    ~StripEncoder();
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    bool add_row(const std::uint8_t* row);
    // Compresses what is left and ends the stream; false if any output or compression failed.
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rashost
