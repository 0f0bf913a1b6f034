#include "rashost/png_choice.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "rashost/png_deflate.h"

namespace rashost {

namespace {

// Order-0 entropy in thousandths of a bit, each byte costing at least one bit as in a Huffman
// code.
std::uint64_t entropy(const std::uint8_t* p, std::size_t n) {
    std::array<std::size_t, 256> seen{};
    for (std::size_t i = 0; i < n; ++i) ++seen[p[i]];
    double bits = 0;
    for (std::size_t c : seen)
        if (c > 0) bits += static_cast<double>(c) * std::max(1.0, std::log2(double(n) / double(c)));
    return static_cast<std::uint64_t>(bits * 1000);
}

// Matches are not tried when the least entropy is below this percentage of the smallest fast
// deflate: coding bytes alone then wins (measured on the benchmark's images).
constexpr std::uint64_t kFarBelow = 65;
// No filter is tried for matches beside the fast deflate's pick only when the smallest fast
// deflate is below this percentage of the least entropy: long exact repeats, as in scanned
// pages, where the fast deflate misjudges it; on noisier rows it is never best.
constexpr std::uint64_t kFarAbove = 200;
// Filtered rows go to matches without a trial where the least entropy is at least this
// percentage of the smallest fast deflate: the trial's level compresses them to 90 % of the
// fast deflate or less (67 to 90 % on the benchmark's images), so it would not find bytes
// alone smaller.
constexpr std::uint64_t kNearFast = 95;
// The level matches are tried at when choosing (at most the level compressed with), and the
// hash chain searched where rows look noisy (level 6's own, 128, is four times slower there;
// bilevel pages need it).
constexpr int kTrialLevel = 6;
constexpr int kShortChain = 32;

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

StripSample strip_sample(std::size_t rows, std::size_t stride) {
    const std::size_t want = std::max<std::size_t>(rows * stride / 4, std::size_t{16} << 10);
    const std::size_t count = std::clamp<std::size_t>((want + stride - 1) / stride, 1, rows);
    return {(rows - count) / 2, count};
}

struct ChoiceWorkspace::Impl {
    explicit Impl(int level) : trialDeflater(std::min(level, kTrialLevel)) {}
    Deflater trialDeflater;
    StripJudge judge;
    std::vector<std::uint8_t> trial, out;
};

ChoiceWorkspace::ChoiceWorkspace(int level) : impl_(std::make_unique<Impl>(level)) {}
ChoiceWorkspace::~ChoiceWorkspace() = default;

namespace {

// A fixed filter: its usual strategy, and at level 9 every other one too.
StripPlan fixed_plan(PngFilter filter, bool thorough) {
    StripPlan plan;
    plan.filter = filter;
    const int usual = filter == PngFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    plan.strategies = {usual, kNoStrategy, kNoStrategy, kNoStrategy};
    if (thorough)
        plan.strategies = {usual, usual == Z_FILTERED ? Z_DEFAULT_STRATEGY : Z_FILTERED, Z_RLE,
                           Z_HUFFMAN_ONLY};
    return plan;
}

}  // namespace

// The fast deflate judges the sample's middle half (of all of it when thorough). Unless the
// least entropy is far below the fast deflate, or near or above it on filtered rows (matches
// then win), the fast deflate's pick is deflated at a middling level, primed with the rows
// before the sample, with the filtered strategy (and the default one where it is no filter),
// and so is no filter where matches are far ahead of the entropy (thorough: on the whole
// strip, where no filter is tried beside the fast deflate's pick); the smallest is set against
// the entropy. Thorough (level 9): the chosen family is compressed with its strategies (matches
// on filtered rows with the filtered one alone), and matches also with bytes alone, the
// smallest kept.
StripPlan choose_strip(const StripRows& s, const ChoiceSettings& settings, ChoiceWorkspace& work) {
    const bool thorough = settings.level == 9;
    if (settings.filter != PngFilter::Auto) return fixed_plan(settings.filter, thorough);
    StripPlan plan;
    if (settings.level == 0) {  // stored: nothing to choose
        plan.strategies[0] = Z_DEFAULT_STRATEGY;
        return plan;
    }
    ChoiceWorkspace::Impl& c = *work.impl_;
    const std::size_t rowBytes = settings.rowBytes, stride = rowBytes + 1;
    const unsigned bpp = settings.bpp;
    const auto filter = [&](std::size_t from, std::size_t count, PngFilter f, std::uint8_t* out) {
        filter_rows(s.raw, rowBytes, bpp, from, count, f, out);
    };
    const StripSample sample = strip_sample(s.rows, stride);
    const std::size_t lead = std::min(sample.first, (kDeflateWindow + stride - 1) / stride);
    const std::size_t first = 1 + s.context + sample.first - lead;
    const std::size_t bytes = sample.count * stride, dict = lead * stride;
    c.trial.resize(dict + bytes);
    // The fast deflate judges the sample's middle half unless the choice is thorough (the
    // filters rank the same on it, for half the time), its size doubled to stand for the
    // whole.
    const std::size_t judged = thorough ? bytes : bytes / 2;
    const std::size_t judgedFrom = dict + (bytes - judged) / 2;
    std::uint64_t leastEntropy = ~std::uint64_t{0}, leastTrial = leastEntropy;
    PngFilter alone = PngFilter::None, matched = PngFilter::None;
    for (PngFilter f : kChoiceFilters) {
        filter(first + lead, sample.count, f, c.trial.data() + dict);
        const std::uint64_t e = c.judge.cost(StripMeasure::Entropy, c.trial.data() + dict, bytes);
        const std::uint64_t t =
            c.judge.cost(StripMeasure::TrialDeflate, c.trial.data() + judgedFrom, judged) * bytes /
            std::max<std::size_t>(judged, 1);
        if (e < leastEntropy) leastEntropy = e, alone = f;
        if (t < leastTrial) leastTrial = t, matched = f;
    }
    const std::uint64_t aloneBytes = leastEntropy / 8000;
    std::size_t matchedBytes = kOver;
    int matchedStrategy = Z_FILTERED;
    bool sureMatch = false;
    if (aloneBytes * 100 >= leastTrial * kFarBelow) {
        // No filter is often best for matches where the fast deflate misjudges it (in
        // bilevel pages), so it is tried too where matches are far ahead of bytes alone.
        const PngFilter fastest = matched;
        const bool tryNone =
            fastest != PngFilter::None && aloneBytes * 100 >= leastTrial * kFarAbove;
        // Where the entropy is below the fast deflate (dithered or noisy rows), long hash
        // chains are slow and find little: the trial searches shorter ones.
        const int chain = aloneBytes < leastTrial ? kShortChain : 0;
        // A trial of filtered rows alone, where bytes alone come near the fast deflate or
        // above it, would only confirm the fast deflate's pick: a middling level
        // compresses them well below a fast one.
        sureMatch =
            fastest != PngFilter::None && !tryNone && aloneBytes * 100 >= leastTrial * kNearFast;
        // Thorough, the two filters are set against each other on the whole strip (primed
        // with its context rows): on a sample, the one judged smaller is often not.
        const bool wholeStrip = thorough && tryNone;
        const std::size_t tLead = wholeStrip ? s.context : lead;
        const std::size_t tFirst = wholeStrip ? 1 : first;
        const std::size_t tRows = wholeStrip ? s.rows : sample.count;
        const std::size_t tBytes = tRows * stride, tDict = tLead * stride;
        if (wholeStrip) c.trial.resize(tDict + tBytes);
        for (PngFilter f : {fastest, PngFilter::None}) {
            if (sureMatch) break;
            if (f == PngFilter::None && matchedBytes != kOver && !tryNone) break;
            filter(tFirst, tLead + tRows, f, c.trial.data());
            for (int strategy : {Z_FILTERED, Z_DEFAULT_STRATEGY}) {
                // Filtered rows' short matches rarely pay: the filtered strategy wins there
                // but for a fraction of a per cent, so the default one is tried only on
                // unfiltered rows; not on whole strips, where level 9 runs both on them anyway.
                if (strategy == Z_DEFAULT_STRATEGY && (f != PngFilter::None || wholeStrip)) break;
                std::size_t produced;
                if (c.trialDeflater.run(c.trial.data() + tDict, tBytes, tDict, strategy, true,
                                        matchedBytes, c.out, produced, chain) &&
                    produced < matchedBytes) {
                    matchedBytes = produced;
                    matchedStrategy = strategy;
                    matched = f;
                }
            }
        }
        if (wholeStrip && matchedBytes != kOver) matchedBytes = matchedBytes * bytes / tBytes;
    }
    // Thorough: matches with the chosen strategy (and on unfiltered rows the other one
    // too), then the cheap bytes-alone strategies with the same filter. (The default
    // strategy on filtered rows wins by a few bytes a strip at most, for a whole slow
    // level-9 run; matches after bytes alone would cost one on dithered pictures, for a
    // fraction of a per cent.)
    const int otherMatch = matchedStrategy == Z_FILTERED ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    if (sureMatch || matchedBytes < aloneBytes) {
        plan.filter = matched;
        plan.strategies = {matchedStrategy, kNoStrategy, kNoStrategy, kNoStrategy};
        if (thorough && matched != PngFilter::None)
            plan.strategies = {matchedStrategy, Z_RLE, Z_HUFFMAN_ONLY, kNoStrategy};
        else if (thorough)
            plan.strategies = {matchedStrategy, otherMatch, Z_RLE, Z_HUFFMAN_ONLY};
    } else {
        plan.filter = alone;
        plan.strategies = {Z_RLE, Z_HUFFMAN_ONLY, kNoStrategy, kNoStrategy};
    }
    return plan;
}

}  // namespace rashost
