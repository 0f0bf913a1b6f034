// How well each measure predicts a PNG strip's best filter: for a PNG written by rasconv, every
// strip of about 256 KiB is filtered with every candidate filter and compressed in full with
// every deflate strategy (primed, as rasconv's strips are); each measure's pick is compared with
// the true best, counting how often it picks it and what its picks cost in size.
//   png_choice FILE.png [LEVEL] [MAX_STRIPS]
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/stored_png.h"
#include "rashost/png_strips.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rashost::PngFilter;

using bench::read_rows;

// Returns the size of one strip as raw deflate (window bits -15, so no zlib header or checksum).
// The dictionary is the dict bytes that lie directly before data in the same buffer, so the caller
// must have at least that many there; with dict 0 the strip is compressed unprimed.
std::size_t deflated(const std::uint8_t* data, std::size_t n, std::size_t dict, int level,
                     int memLevel, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy);
    if (dict > 0) deflateSetDictionary(&z, data - dict, static_cast<uInt>(dict));
    // One deflate call has to take all the input, so the buffer is sized from deflateBound, with
    // room to spare for the flush marker.
    Bytes out(deflateBound(&z, n) + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A full flush ends the output on a byte boundary but leaves the stream open, so the size
    // counts the flush marker and no final block, as for a strip with others after it.
    deflate(&z, Z_FULL_FLUSH);
    const std::size_t size = out.size() - z.avail_out;
    deflateEnd(&z);
    return size;
}

// The index into this array is also the index into kStrategyNames, strategyWins and the values in
// bestStrategy, so the order and the count of four must stay in step.
constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE};
constexpr const char* kStrategyNames[] = {"default", "filtered", "huffman", "rle"};
constexpr const char* kFilterNames[] = {"none", "sub", "up", "average", "paeth", "adaptive"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_choice FILE.png [LEVEL] [MAX_STRIPS]\n");
        return 2;
    }
    const int level = argc > 2 ? std::atoi(argv[2]) : 8;
    const std::size_t maxStrips = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 48;
    Bytes rows;
    std::size_t rowBytes;
    unsigned bpp;
    if (!read_rows(argv[1], rows, rowBytes, bpp)) {
        std::fprintf(stderr, "png_choice: cannot read %s (a PNG of filter none rows)\n", argv[1]);
        return 1;
    }
    // rows holds bare pixel rows; a filtered row is one byte longer, for the filter type in front.
    const std::size_t stride = rowBytes + 1, height = rows.size() / rowBytes;
    // At least one row, however wide. With rowBytes 24000 the stride is 24001, so a strip is
    // 262144 / 24001 = 10 rows.
    const std::size_t perStrip = std::max<std::size_t>(1, (256u << 10) / stride);
    const std::size_t strips = (height + perStrip - 1) / perStrip;
    // Takes every step-th strip, so that the measured ones spread over the whole image. The
    // division rounds down: 100 strips with 48 asked for give step 2, hence 50 strips measured.
    const std::size_t step = std::max<std::size_t>(1, strips / maxStrips);
    // Enough whole rows to fill deflate's 32 KiB window, rounded up: 2 rows at a stride of 24001.
    const std::size_t contextRows = (32768 + stride - 1) / stride;
    constexpr std::size_t kFilters = std::size(rashost::kChoiceFilters);

    // Measures: the product's three, each on the product's sample and on the whole strip, and
    // trial deflates at other levels on the sample.
    struct Measure {
        std::string name;
        rashost::StripMeasure kind;
        bool whole;
        int trialLevel;  // 0: the product's measure
    };
    const std::vector<Measure> measures = {
        {"abs sum, sample", rashost::StripMeasure::AbsoluteSum, false, 0},
        {"abs sum, whole", rashost::StripMeasure::AbsoluteSum, true, 0},
        {"entropy, sample", rashost::StripMeasure::Entropy, false, 0},
        {"entropy, whole", rashost::StripMeasure::Entropy, true, 0},
        {"deflate 1, sample", rashost::StripMeasure::TrialDeflate, false, 0},
        {"deflate 1, whole", rashost::StripMeasure::TrialDeflate, true, 0},
        {"deflate 4, sample", rashost::StripMeasure::TrialDeflate, false, 4},
        {"deflate 6, sample", rashost::StripMeasure::TrialDeflate, false, 6},
    };
    // pickedBytes adds up the true compressed size of each measure's pick, not the cost the
    // measure gave it.
    std::vector<std::size_t> hits(measures.size()), pickedBytes(measures.size());
    std::size_t oracleBytes = 0, counted = 0;
    std::size_t strategyWins[4] = {};
    std::size_t usualBytes = 0;  // the true best filter with the usual strategy rule
    // rasconv's own choice: the image through the strip encoder (level 8, strips of 256 KiB),
    // its stream inflated; each strip's filter is the candidate that gives its rows' bytes.
    Bytes stream;
    {
        rashost::PngSettings settings;
        rashost::StripEncoder encoder(rowBytes, bpp, PngFilter::Auto, settings,
                                      [&](const std::uint8_t* p, std::size_t n) {
                                          stream.insert(stream.end(), p, p + n);
                                          return true;
                                      });
        for (std::size_t y = 0; y < height; ++y) encoder.add_row(&rows[y * rowBytes]);
        encoder.finish();
    }
    // The inflated stream is every filtered row with its type byte, so strip k starts at k *
    // perStrip * stride.
    Bytes chosen(stride * height);
    uLongf chosenSize = chosen.size();
    uncompress(chosen.data(), &chosenSize, stream.data(), stream.size());
    std::size_t ownHits = 0, ownBytes = 0;
    rashost::StripJudge judge;
    Bytes above(rowBytes, 0), raw, filtered, trial;
    for (std::size_t k = 0; k < strips; k += step) {
        const std::size_t first = k * perStrip, count = std::min(perStrip, height - first);
        // Strips near the top have fewer rows before them; the first has none and is compressed
        // without a dictionary.
        const std::size_t context = std::min(contextRows, first);
        // raw: the row above the first context row, the context rows, the strip's rows
        raw.assign((1 + context + count) * rowBytes, 0);
        // At the top of the image the first row of raw stays zero, which is what PNG filters take
        // as the row above row 0.
        const std::size_t from = first - context;
        if (from > 0) std::memcpy(raw.data(), &rows[(from - 1) * rowBytes], rowBytes);
        std::memcpy(raw.data() + rowBytes, &rows[from * rowBytes], (context + count) * rowBytes);
        // r0 counts from the first context row. Row 0 of raw is only a predecessor, so row r0 + i
        // sits at index 1 + r0 + i and the row above it at r0 + i.
        const auto filter_rows = [&](PngFilter f, std::size_t r0, std::size_t n,
                                     std::uint8_t* out) {
            for (std::size_t i = 0; i < n; ++i)
                rashost::filter_row(f, raw.data() + (1 + r0 + i) * rowBytes,
                                    raw.data() + (r0 + i) * rowBytes, rowBytes, bpp,
                                    out + i * stride);
        };
        std::size_t best[kFilters];  // the true size with each filter, at its best strategy
        std::size_t usual[kFilters];
        std::size_t bestStrategy[kFilters];
        const rashost::StripSample sample = rashost::strip_sample(count, stride, 4);
        std::vector<std::vector<std::uint64_t>> costs(measures.size(),
                                                      std::vector<std::uint64_t>(kFilters));
        for (std::size_t fi = 0; fi < kFilters; ++fi) {
            const PngFilter f = rashost::kChoiceFilters[fi];
            filtered.resize((context + count) * stride);
            // The context goes through the same candidate filter as the strip, so a filter's size
            // does not depend on what was picked for earlier strips.
            filter_rows(f, 0, context + count, filtered.data());
            const std::uint8_t* data = filtered.data() + context * stride;
            // The dictionary ends where the strip begins; whole context rows may exceed 32768
            // bytes, and then only the last 32768 are used.
            const std::size_t dict = std::min<std::size_t>(32768, context * stride);
            // The largest value, so that the first strategy always replaces it and sets
            // bestStrategy.
            best[fi] = ~std::size_t{0};
            for (std::size_t si = 0; si < 4; ++si) {
                const std::size_t size =
                    deflated(data, count * stride, dict, level, 9, kStrategies[si]);
                if (size < best[fi]) best[fi] = size, bestStrategy[fi] = si;
                // The usual rule is the default strategy for filter none and Z_FILTERED for the
                // rest. Both are in kStrategies, so usual[fi] is always set.
                if (kStrategies[si] == (f == PngFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED))
                    usual[fi] = size;
            }
            for (std::size_t m = 0; m < measures.size(); ++m) {
                const std::uint8_t* p = measures[m].whole ? data : data + sample.first * stride;
                const std::size_t n = (measures[m].whole ? count : sample.count) * stride;
                // The other trial levels run unprimed and with Z_FILTERED for every candidate,
                // filter none included; only the true sizes above use the dictionary.
                if (measures[m].trialLevel == 0)
                    costs[m][fi] = judge.cost(measures[m].kind, p, n);
                else
                    costs[m][fi] = deflated(p, n, 0, measures[m].trialLevel, 8, Z_FILTERED);
            }
        }
        const std::size_t truth = std::min_element(best, best + kFilters) - best;
        oracleBytes += best[truth];
        // The minimum is taken anew under the usual rule, so its filter may differ from truth; the
        // total can never be below oracleBytes.
        usualBytes += *std::min_element(usual, usual + kFilters);
        ++strategyWins[bestStrategy[truth]];
        // Filters the strip's rows alone and compares them, type bytes included, with the
        // encoder's. The first candidate that matches wins, and own stays 0 when none does.
        std::size_t own = 0;
        for (std::size_t fi = 0; fi < kFilters; ++fi) {
            filtered.resize(count * stride);
            filter_rows(rashost::kChoiceFilters[fi], context, count, filtered.data());
            if (std::memcmp(filtered.data(), &chosen[first * stride], count * stride) == 0) {
                own = fi;
                break;
            }
        }
        ownHits += own == truth;
        // Charged at the filter's best strategy, as the measures' picks are, so the figure judges
        // the choice of filter alone.
        ownBytes += best[own];
        for (std::size_t m = 0; m < measures.size(); ++m) {
            // Equal costs go to the earlier candidate, as in truth. A pick that ties in size with
            // truth but has another index is no hit, though it adds no bytes.
            const std::size_t pick =
                std::min_element(costs[m].begin(), costs[m].end()) - costs[m].begin();
            hits[m] += pick == truth;
            pickedBytes[m] += best[pick];
        }
        ++counted;
    }
    std::printf("%s: %zu of %zu strips, level %d; best strategies:", argv[1], counted, strips,
                level);
    for (std::size_t si = 0; si < 4; ++si)
        std::printf(" %s %zu", kStrategyNames[si], strategyWins[si]);
    // Ratios are to oracleBytes, the best filter and strategy for each measured strip, so 1.0000
    // means nothing lost.
    std::printf("; the usual strategy rule costs %.4f\n", double(usualBytes) / double(oracleBytes));
    for (std::size_t m = 0; m < measures.size(); ++m)
        std::printf("  %-18s picks the best filter in %5.1f %% of strips, size %.4f of the best\n",
                    measures[m].name.c_str(), 100.0 * double(hits[m]) / double(counted),
                    double(pickedBytes[m]) / double(oracleBytes));
    std::printf("  %-18s picks the best filter in %5.1f %% of strips, size %.4f of the best\n",
                "rasconv's choice", 100.0 * double(ownHits) / double(counted),
                double(ownBytes) / double(oracleBytes));
    (void)kFilterNames;
    return 0;
}
