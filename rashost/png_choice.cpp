#include "rashost/png_choice.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "rashost/png_deflate.h"

namespace rashost {

namespace {

// Order-0 entropy in thousandths of a bit, each byte costing at least one bit as in a Huffman
// code.
std::uint64_t entropy(const std::uint8_t* p, std::size_t n) {
    // Four tallies, so that runs of one byte value do not wait on one counter.
    std::array<std::array<std::uint32_t, 256>, 4> tally{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++tally[0][p[i]];
        ++tally[1][p[i + 1]];
        ++tally[2][p[i + 2]];
        ++tally[3][p[i + 3]];
    }
    for (; i < n; ++i) ++tally[0][p[i]];
    std::array<std::size_t, 256> seen{};
    for (std::size_t v = 0; v < 256; ++v)
        seen[v] = std::size_t{tally[0][v]} + tally[1][v] + tally[2][v] + tally[3][v];
    double bits = 0;
    for (std::size_t c : seen)
        if (c > 0) bits += static_cast<double>(c) * std::max(1.0, std::log2(double(n) / double(c)));
    return static_cast<std::uint64_t>(bits * 1000);
}

// The sample a strip's plan is chosen on: about this share of its rows.
constexpr std::size_t kSampleShare = 4;
// The libdeflate level the trial of matches runs at, and the level strips of matches are
// compressed at by default: 6 where the trial compresses the sample below kDensePercent % of its
// size (long repeats: pages, screens, flat pictures, where a longer search costs little and
// finds more), 4 on denser rows (a shuffled colour map), where it is half as fast again for
// about 1 % more bytes; 5 on denser rows that a filter codes smaller (photographs, textures),
// whose filtered bytes repeat in short stretches that level 5's lazy matching finds: 1.8 % and
// 0.2 % smaller than level 4 on the held-out texture and landscape, for 15 % more time.
constexpr int kTrialLevel = 4;
constexpr int kSparseLevel = 6, kDenseLevel = 4, kDenseFilteredLevel = 5;
constexpr std::size_t kDensePercent = 30;
// Level 9 takes libdeflate's first level with near-optimal parsing: 6 to 12 % smaller than level
// 6 on the benchmark's pictures of matches, at 3 to 16 times its time; its levels 11 and 12 are
// 0.2 to 7 % smaller again for 1.2 to 3 times as long.
constexpr int kThoroughLevel = 10;
// Rows whose unfiltered trial is below 1/kPageLike of their least entropy are taken for long
// exact repeats (scanned pages), where no filter wins; every filter is tried for matches on
// rows the trial compresses below 1/kSparseShare of their size.
constexpr std::size_t kPageLike = 3, kSparseShare = 5;
// A filter is taken for matches over no filter only when its trial is at least kFilterMargin %
// smaller: the trial, on a quarter of the strip with no dictionary before it and a short search,
// sees too little of the long exact repeats that no filter keeps (and filters break), so a near
// tie there is a loss in full (a two-column text page: 1.5 % larger with the filters it won
// by 0.3 to 3.4 %).
constexpr std::size_t kFilterMargin = 5;
// Where at least kRepeatPercent % of the sample's rows repeat the row above (ruled forms and
// large type, terminals, screens of twice the density: 50 to 100 %; a text page with specks
// holds blank and repeated rows too, up to 36 %), the best match for most of a row is its copy
// a row back, behind as many runs and short matches as the row has bytes: libdeflate's search,
// a few dozen positions deep, does not reach it. zlib does, with hash chains a row long (at
// least kReachLeast positions; rows of at most kReachMost bytes), no early stop short of 258
// bytes and the strip's dictionary; and with its filtered strategy, which gives up matches of
// 5 bytes or less for literals, cheaper than such matches on rows of few byte values. On such
// strips it is 2 to 14 % smaller than libdeflate at level 6 (25 % on blank ones), at 2.3 to 2.9
// times the time: on the form 1.4 % smaller than libdeflate's near-optimal level 10, in 55 % of
// its time.
constexpr std::size_t kRepeatPercent = 45;
constexpr std::size_t kReachLeast = 1024, kReachMost = 4096;

// The share of the sample's rows equal to the row above, in percent.
std::size_t repeat_percent(const StripRows& s, std::size_t rowBytes, const StripSample& sample) {
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < sample.count; ++i) {
        const std::uint8_t* row = s.raw + (1 + s.context + sample.first + i) * rowBytes;
        repeats += std::memcmp(row, row - rowBytes, rowBytes) == 0;
    }
    return repeats * 100 / sample.count;
}
// On sparse rows the filters whose sample entropy is more than 1/kNearEntropyShare above the
// least are not tried (they were never the best for matches on the benchmark's pictures); the
// others are compressed first on 1/kRankShare of the sample's rows, in its middle, and only
// those within 1/kNearRankShare of the smallest there are tried on the whole sample. On the
// benchmark's pictures this picks the filter every full trial picks, at half its cost.
constexpr std::size_t kNearEntropyShare = 16, kRankShare = 4, kNearRankShare = 16;

}  // namespace

struct StripJudge::Impl {
    Impl() { ok = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Impl() {
        if (ok) deflateEnd(&z);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::uint64_t trial(const std::uint8_t* p, std::size_t n) {
        if (!ok || deflateReset(&z) != Z_OK) return 0;
        out.resize(deflateBound(&z, static_cast<uLong>(n)) + 64);
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        return z.total_out;
    }

    z_stream z{};
    bool ok = false;
    std::vector<std::uint8_t> out;
};

StripJudge::StripJudge() : impl_(std::make_unique<Impl>()) {}
StripJudge::~StripJudge() = default;

std::uint64_t StripJudge::cost(StripMeasure measure, const std::uint8_t* bytes, std::size_t count) {
    switch (measure) {
        case StripMeasure::AbsoluteSum: return absolute_sum(bytes, count);
        case StripMeasure::Entropy: return entropy(bytes, count);
        case StripMeasure::TrialDeflate: return impl_->trial(bytes, count);
    }
    return 0;
}

StripSample strip_sample(std::size_t rows, std::size_t stride, std::size_t share) {
    const std::size_t want = std::max<std::size_t>(rows * stride / share, std::size_t{16} << 10);
    const std::size_t count = std::clamp<std::size_t>((want + stride - 1) / stride, 1, rows);
    return {(rows - count) / 2, count};
}

struct ChoiceWorkspace::Impl {
#if RASHOST_HAS_LIBDEFLATE
    explicit Impl(int level) : matches(std::clamp(level, 1, kTrialLevel)) {}
    FastDeflater matches;
#else
    explicit Impl(int) {}
#endif
    StripJudge judge;
    // The sample filtered with each of kChoiceFilters, in their order; out: a trial's output.
    std::array<std::vector<std::uint8_t>, std::size(kChoiceFilters)> filtered;
    std::vector<std::uint8_t> out;

    // The size of the sample `bytes` compressed for matches, by a fast deflate.
    std::size_t matched_size(const std::uint8_t* bytes, std::size_t n) {
#if RASHOST_HAS_LIBDEFLATE
        std::size_t produced;
        return matches.run(bytes, n, true, out, produced) ? produced : kOver;
#else
        return judge.cost(StripMeasure::TrialDeflate, bytes, n);
#endif
    }
};

ChoiceWorkspace::ChoiceWorkspace(int level) : impl_(std::make_unique<Impl>(level)) {}
ChoiceWorkspace::~ChoiceWorkspace() = default;

namespace {

// The sample's rows filtered with every one of kChoiceFilters into filtered[i] (`stride` bytes a
// row), each fixed filter once; Adaptive's rows are copies of the fixed filters' (the one of
// least absolute sum, as filter_row() picks it).
void filter_sample(const std::uint8_t* raw, std::size_t rowBytes, unsigned bpp, std::size_t from,
                   std::size_t count,
                   std::array<std::vector<std::uint8_t>, std::size(kChoiceFilters)>& filtered) {
    const std::size_t stride = rowBytes + 1, adaptive = std::size(kChoiceFilters) - 1;
    for (std::size_t i = 0; i < std::size(kChoiceFilters); ++i) filtered[i].resize(count * stride);
    for (std::size_t i = 0; i < adaptive; ++i)
        filter_rows(raw, rowBytes, bpp, from, count, kChoiceFilters[i], filtered[i].data());
    for (std::size_t r = 0; r < count; ++r) {
        std::uint64_t best = ~std::uint64_t{0};
        std::size_t pick = 0;
        for (std::size_t i = 0; i < adaptive; ++i) {
            const std::uint64_t sum = absolute_sum(filtered[i].data() + r * stride + 1, rowBytes);
            if (sum < best) best = sum, pick = i;
        }
        std::memcpy(filtered[adaptive].data() + r * stride, filtered[pick].data() + r * stride,
                    stride);
    }
}

// Matches with `filter`: libdeflate where the build has it, at the level given for the content
// (`contentLevel`, at most the image's own; kThoroughLevel at level 9), else zlib with the strategy
// usual for the filter (level 9: every other strategy too, the smallest kept).
StripPlan matches_plan(PngFilter filter, int level, int contentLevel) {
    StripPlan plan;
    plan.filter = filter;
#if RASHOST_HAS_LIBDEFLATE
    plan.engine = DeflateEngine::Libdeflate;
    plan.level = level == 9 ? kThoroughLevel : std::min(level, contentLevel);
    return plan;
#else
    (void)contentLevel;
    const int usual = filter == PngFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    plan.strategies = {usual, kNoStrategy, kNoStrategy, kNoStrategy};
    if (level == 9)
        plan.strategies = {usual, usual == Z_FILTERED ? Z_DEFAULT_STRATEGY : Z_FILTERED, Z_RLE,
                           Z_HUFFMAN_ONLY};
    return plan;
#endif
}

// Matches with no filter on rows that repeat the row above: zlib reaching a row back, at the
// usual levels (levels below 6 keep their speed), and where a row is no longer than the longest
// chain searched (past it the search would cost more and still not be sure to reach the copy).
// Level 9 compresses such a strip both ways, libdeflate's near-optimal parsing and zlib reaching
// a row back, and keeps the smaller: either wins by a few percent on some of these pictures (zlib
// on forms, libdeflate on terminals).
StripPlan repeat_plan(StripPlan plan, int level, std::size_t stride) {
    if (plan.filter != PngFilter::None || level < kSparseLevel || stride > kReachMost) return plan;
    if (level == 9) {
        if (plan.engine == DeflateEngine::Libdeflate)
            plan.reach = static_cast<int>(std::max(stride, kReachLeast));
        return plan;
    }
    plan.engine = DeflateEngine::Zlib;
    plan.level = 0;
    plan.strategies = {Z_FILTERED, kNoStrategy, kNoStrategy, kNoStrategy};
    plan.reach = static_cast<int>(std::max(stride, kReachLeast));
    return plan;
}

}  // namespace

// On a sample of the strip's rows (a quarter, in its middle), every candidate filter's bytes
// are judged by their entropy: the filter of least entropy is the one for coding bytes alone,
// and a candidate for matches. Entropy does not tell how far matches reach, so a fast deflate
// of the sample judges them: with no filter, with the filter of least entropy, and on sparse
// rows (where that trial costs little) with every filter of entropy near the least, ranked
// first on a part of the sample so that only those near the best there are tried on all of it
// (on rows sparse with no filter, the filter of least entropy is ranked with them; at level 9
// every filter is tried on the whole sample). Rows whose unfiltered matches are far ahead of
// their entropy (scanned pages) take no filter without more trials: a fast trial there prefers
// filtered rows that compress worse in full; elsewhere a filter must beat no filter by a clear
// margin. Matches well ahead of the entropy win outright; otherwise the estimated sizes of
// zlib's bytes-alone strategies on the sample decide. A strip is then compressed once: matches
// with libdeflate (level 6, or 4 on dense rows; 10 at level 9), or, unfiltered rows that mostly
// repeat the row above, with zlib searching a row back (level 9: both, the smaller kept); bytes
// alone with zlib's run-length or Huffman-only strategy, whichever alone_strategy() finds
// smaller on the whole filtered strip (level 9: the strip encoder gives each row a filter of its
// own and writes the strip with the bytes-alone coder, png_alone.h).
StripPlan choose_strip(const StripRows& s, const ChoiceSettings& settings, ChoiceWorkspace& work) {
    const int level = settings.level;
    if (settings.filter != PngFilter::Auto)
        return matches_plan(settings.filter, level, kSparseLevel);
    StripPlan plan;
    if (level == 0) {  // stored: nothing to choose
        plan.strategies[0] = Z_DEFAULT_STRATEGY;
        return plan;
    }
    if (s.rows == 0) return matches_plan(PngFilter::None, level, kDenseLevel);
    ChoiceWorkspace::Impl& c = *work.impl_;
    const std::size_t rowBytes = settings.rowBytes, stride = rowBytes + 1;
    const StripSample sample = strip_sample(s.rows, stride, kSampleShare);
    const std::size_t bytes = sample.count * stride;
    filter_sample(s.raw, rowBytes, settings.bpp, 1 + s.context + sample.first, sample.count,
                  c.filtered);
    const auto filter = [&](PngFilter f) {
        const std::size_t i = static_cast<std::size_t>(
            std::find(std::begin(kChoiceFilters), std::end(kChoiceFilters), f) -
            std::begin(kChoiceFilters));
        return c.filtered[i].data();
    };
    std::uint64_t leastEntropy = ~std::uint64_t{0};
    std::array<std::uint64_t, std::size(kChoiceFilters)> entropies{};
    PngFilter alone = PngFilter::None;
    for (std::size_t i = 0; i < std::size(kChoiceFilters); ++i) {
        entropies[i] = c.judge.cost(StripMeasure::Entropy, c.filtered[i].data(), bytes);
        if (entropies[i] < leastEntropy) leastEntropy = entropies[i], alone = kChoiceFilters[i];
    }
    const std::size_t entropyBytes = leastEntropy / 8000;
    std::size_t matched = c.matched_size(filter(PngFilter::None), bytes);
    const std::size_t unfiltered = matched;
    PngFilter matchedFilter = PngFilter::None;
    const auto try_matches = [&](PngFilter f) {
        if (f == PngFilter::None) return;
        const std::size_t size = c.matched_size(filter(f), bytes);
        if (size < matched) matched = size, matchedFilter = f;
    };
    // On sparse rows, the filters for matches: `alone` unless already tried, and those of
    // entropy near the least; each is first compressed on a part of the sample, and those near
    // the best there are tried on the whole sample.
    static_assert(kChoiceFilters[0] == PngFilter::None);
    const auto rank_and_try = [&](bool withAlone) {
        const std::size_t part = std::max<std::size_t>(1, sample.count / kRankShare);
        const std::size_t offset = (sample.count - part) / 2 * stride;
        std::array<std::size_t, std::size(kChoiceFilters)> sizes;
        sizes.fill(kOver);
        std::size_t best = kOver;
        for (std::size_t i = 1; i < std::size(kChoiceFilters); ++i) {
            const bool candidate =
                kChoiceFilters[i] == alone
                    ? withAlone
                    : entropies[i] <= leastEntropy + leastEntropy / kNearEntropyShare;
            if (!candidate) continue;
            sizes[i] = c.matched_size(c.filtered[i].data() + offset, part * stride);
            best = std::min(best, sizes[i]);
        }
        for (std::size_t i = 1; i < std::size(kChoiceFilters); ++i)
            if (sizes[i] != kOver && sizes[i] <= best + best / kNearRankShare)
                try_matches(kChoiceFilters[i]);
    };
    // Far ahead of the entropy, unfiltered matches win (long exact repeats: scanned pages).
    const bool pageLike = unfiltered * kPageLike < entropyBytes;
    if (level == 9 && !pageLike) {
        // Thorough: on sparse rows every filter is tried on the whole sample.
        try_matches(alone);
        if (matched * kSparseShare < bytes)
            for (PngFilter f : kChoiceFilters)
                if (f != alone) try_matches(f);
    } else if (!pageLike && unfiltered * kSparseShare < bytes) {
        rank_and_try(true);
    } else if (!pageLike) {
        try_matches(alone);
        if (matched * kSparseShare < bytes) rank_and_try(false);
    }
    if (matchedFilter != PngFilter::None && matched * 100 > unfiltered * (100 - kFilterMargin))
        matched = unfiltered, matchedFilter = PngFilter::None;
    const int contentLevel = matched * 100 < bytes * kDensePercent ? kSparseLevel
                             : matchedFilter == PngFilter::None    ? kDenseLevel
                                                                   : kDenseFilteredLevel;
    const auto matches = [&] {
        const StripPlan plan = matches_plan(matchedFilter, level, contentLevel);
        return repeat_percent(s, rowBytes, sample) >= kRepeatPercent
                   ? repeat_plan(plan, level, stride)
                   : plan;
    };
    if (matched * 2 < entropyBytes) return matches();
    const AloneSizes aloneSizes = alone_sizes(filter(alone), bytes);
    if (std::min(aloneSizes.rle, aloneSizes.huffman) >= matched) return matches();
    plan.filter = alone;
    // Which of the two wins is told on the whole strip (alone_strategy()): on the sample they
    // often rank the other way, as bands of rows differ.
    plan.strategies = {Z_RLE, Z_HUFFMAN_ONLY, kNoStrategy, kNoStrategy};
    plan.aloneEstimated = level != 9;
    plan.bytesAlone = true;
    return plan;
}

namespace {

// zlib cuts a block every 32767 symbols when it codes bytes alone.
constexpr std::size_t kBlockSymbols = 32767;
constexpr std::size_t kLongestRun = 258;

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length symbol's index among deflate's 29 and its extra bits, for a run of `len`.
constexpr std::pair<unsigned, unsigned> length_code(std::size_t len) {
    unsigned code = 28;
    while (kLengthBase[code] > len) --code;
    return {code, kLengthExtra[code]};
}

// Bits of a block coded with a Huffman code fitted to `counts`: the symbols' entropy, each at
// least one bit, and about five bits a symbol used for the code lengths.
double coded_bits(const std::uint32_t* counts, std::size_t symbols, std::size_t total) {
    double bits = 0;
    for (std::size_t i = 0; i < symbols; ++i)
        if (counts[i] > 0)
            bits += counts[i] * std::max(1.0, std::log2(double(total) / counts[i])) + 5;
    return bits;
}

// The length symbols' indices (among deflate's 29) and extra bits for runs of 0 to 258.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, kLongestRun + 1> kRunCodes = [] {
    std::array<std::pair<std::uint16_t, std::uint16_t>, kLongestRun + 1> codes{};
    for (std::size_t len = 3; len <= kLongestRun; ++len) {
        const auto [code, extra] = length_code(len);
        codes[len] = {static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(extra)};
    }
    return codes;
}();

// Bits of the bytes coded alone with Huffman codes, a block every kBlockSymbols bytes.
double huffman_bits(const std::uint8_t* p, std::size_t n) {
    double bits = 0;
    for (std::size_t start = 0; start < n; start += kBlockSymbols) {
        const std::size_t end = std::min(n, start + kBlockSymbols);
        // Four tallies, so that runs of one byte value do not wait on one counter.
        std::array<std::array<std::uint32_t, 256>, 4> tally{};
        std::size_t i = start;
        for (; i + 4 <= end; i += 4) {
            ++tally[0][p[i]];
            ++tally[1][p[i + 1]];
            ++tally[2][p[i + 2]];
            ++tally[3][p[i + 3]];
        }
        for (; i < end; ++i) ++tally[0][p[i]];
        for (std::size_t v = 0; v < 256; ++v)
            tally[0][v] += tally[1][v] + tally[2][v] + tally[3][v];
        bits += coded_bits(tally[0].data(), 256, end - start);
    }
    return bits;
}

// Bits of the bytes coded with zlib's run-length strategy: a run of at least three copies of
// the byte before is one length symbol (and a one-bit distance), anything else a literal; a
// block every kBlockSymbols symbols.
double run_length_bits(const std::uint8_t* p, std::size_t n) {
    double bits = 0;
    // Literals are tallied in two halves (by position), so that a value repeated does not wait
    // on one counter; lengths with the first half.
    std::array<std::array<std::uint32_t, 256 + 29>, 2> tally{};
    std::size_t symbols = 0;
    double extraBits = 0;
    const auto end_block = [&] {
        for (std::size_t v = 0; v < 256; ++v) tally[0][v] += tally[1][v];
        bits += coded_bits(tally[0].data(), tally[0].size(), symbols) + extraBits;
        tally = {};
        symbols = 0;
        extraBits = 0;
    };
    for (std::size_t i = 0; i < n;) {
        std::size_t run = 0;
        if (i > 0 && p[i] == p[i - 1]) {
            const std::size_t longest = std::min(kLongestRun, n - i);
            const std::uint8_t value = p[i - 1];
            while (run < longest && p[i + run] == value) ++run;
        }
        if (run >= 3) {
            const auto [code, extra] = kRunCodes[run];
            ++tally[0][256 + code];
            extraBits += extra + 1;
            i += run;
        } else {
            ++tally[i & 1][p[i]];
            ++i;
        }
        if (++symbols == kBlockSymbols) end_block();
    }
    end_block();
    return bits;
}

}  // namespace

AloneSizes alone_sizes(const std::uint8_t* p, std::size_t n) {
    return {static_cast<std::size_t>(run_length_bits(p, n) / 8),
            static_cast<std::size_t>(huffman_bits(p, n) / 8)};
}

int alone_strategy(const std::uint8_t* bytes, std::size_t count) {
    const AloneSizes sizes = alone_sizes(bytes, count);
    return sizes.rle <= sizes.huffman ? Z_RLE : Z_HUFFMAN_ONLY;
}

}  // namespace rashost
