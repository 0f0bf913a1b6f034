#include "rashost/png_strips.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace rashost {

namespace {

constexpr std::size_t kWindow = 32768;  // deflate's window: the dictionary a strip is primed with

inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// One fixed filter, without the type byte.
void apply(PngFilter f, const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
           unsigned bpp, std::uint8_t* out) {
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

std::uint64_t absolute_sum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(p[i])));
    return sum;
}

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

void filter_row(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above,
                std::size_t bytes, unsigned bpp, std::uint8_t* out) {
    if (filter != PngFilter::Adaptive) {
        out[0] = type_byte(filter);
        apply(filter, row, above, bytes, bpp, out + 1);
        return;
    }
    thread_local std::vector<std::uint8_t> trial;
    trial.resize(bytes);
    std::uint64_t best = ~std::uint64_t{0};
    for (PngFilter f :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        apply(f, row, above, bytes, bpp, trial.data());
        const std::uint64_t c = absolute_sum(trial.data(), bytes);
        if (c < best) {
            best = c;
            out[0] = type_byte(f);
            std::memcpy(out + 1, trial.data(), bytes);
        }
    }
}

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

namespace {

struct Strip {
    // Unfiltered rows: [0] the row above the first one filtered, then `context` rows whose
    // filtered bytes end the dictionary, then the strip's own `rows`.
    std::vector<std::uint8_t> raw;
    std::size_t context = 0, rows = 0;
    bool last = false;
    // The filters the context rows were written with, known once the strip before has chosen
    // its own; that strip hands them on to this one (`next`).
    std::vector<PngFilter> contextFilters;
    bool contextKnown = false;
    Strip* next = nullptr;
    PngFilter filter = PngFilter::None;
    // Deflate strategies to compress with, the smallest kept: the one chosen, or two (one
    // family) when the choice is thorough, or when coding bytes alone, where run-length and
    // Huffman-only are both cheap; kNoStrategy ends the list.
    std::array<int, 4> strategies{};
    std::vector<std::uint8_t> out;
    std::size_t outBytes = 0, dataBytes = 0;
    uLong adler = 1;
    bool ok = true, done = false;
};

constexpr std::size_t kOver = ~std::size_t{0};  // a compression given up past its limit
constexpr int kNoStrategy = -1;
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

class Deflater {
public:
    explicit Deflater(int level) : level_(level) {
        // memLevel 9: a larger hash, which compresses filtered rows noticeably better.
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `n` bytes at `data`, after the `dict` bytes before them as the dictionary, into
    // `out`; `produced` is the size, or kOver once it would pass `limit`. False on failure.
    // `chain`, when not 0, bounds the hash chains searched (a quicker, rougher deflate).
    bool run(const std::uint8_t* data, std::size_t n, std::size_t dict, int strategy, bool last,
             std::size_t limit, std::vector<std::uint8_t>& out, std::size_t& produced,
             int chain = 0) {
        produced = 0;
        if (!ok_ || deflateReset(&z_) != Z_OK || deflateParams(&z_, level_, strategy) != Z_OK)
            return false;
        if (chain > 0 && deflateTune(&z_, 8, 16, 128, chain) != Z_OK) return false;
        if (dict > 0 && deflateSetDictionary(&z_, data - dict, static_cast<uInt>(dict)) != Z_OK)
            return false;
        out.resize(std::min<std::size_t>(deflateBound(&z_, static_cast<uLong>(n)) + 64, limit));
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(n);
        for (;;) {
            z_.next_out = out.data() + produced;
            z_.avail_out = static_cast<uInt>(out.size() - produced);
            const int r = deflate(&z_, last ? Z_FINISH : Z_FULL_FLUSH);
            produced = out.size() - z_.avail_out;
            if (r == Z_STREAM_ERROR) return false;
            if (last ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0)) return true;
            if (z_.avail_out == 0) {
                if (out.size() >= limit) {
                    produced = kOver;
                    return true;
                }
                out.resize(std::min(out.size() * 2, limit));
            }
        }
    }

private:
    z_stream z_{};
    int level_;
    bool ok_ = false;
};

// What each compressing thread has of its own.
struct Compressor {
    explicit Compressor(int level) : deflater(level), trialDeflater(std::min(level, kTrialLevel)) {}
    Deflater deflater, trialDeflater;
    StripJudge judge;
    std::vector<std::uint8_t> filtered, trial, spareOut;
};

}  // namespace

struct StripEncoder::Impl {
    Impl(std::size_t rowBytes_, unsigned bpp_, PngFilter filter_, const PngSettings& settings,
         Output output_)
        : rowBytes(rowBytes_),
          stride(rowBytes_ + 1),
          bpp(std::max(1u, bpp_)),
          filter(filter_),
          level(std::clamp(settings.level, 0, 9)),
          thorough(level == 9),
          jobs(std::max(1u, settings.jobs)),
          output(std::move(output_)) {
        // Thorough, strips are twice as long: each flush and fresh block costs bytes (0.3 % on
        // scanned pages), and there are still many strips per thread on large images.
        rowsPerStrip = std::max<std::size_t>(1, settings.stripBytes * (thorough ? 2 : 1) / stride);
        contextRows = (kWindow + stride - 1) / stride;
        maxInFlight = jobs + 1;
        if (jobs == 1) {
            own = std::make_unique<Compressor>(level);
        } else {
            for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([this] { work(); });
        }
    }

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }

    // Filters `count` rows from raw row `from` (1: the strip's first context row) into `out`.
    void filter_rows(const Strip& s, std::size_t from, std::size_t count, PngFilter f,
                     std::uint8_t* out) const {
        for (std::size_t i = 0; i < count; ++i)
            filter_row(f, s.raw.data() + (from + i) * rowBytes,
                       s.raw.data() + (from + i - 1) * rowBytes, rowBytes, bpp, out + i * stride);
    }

    // The strip's filter and deflate strategies, from a sample of its rows with every candidate
    // filter applied. Two families of deflate compete: coding the bytes alone (Huffman-only and
    // run-length), whose size the bytes' entropy predicts, and matches (the filtered and
    // default strategies), whose best filter a fast deflate of the sample (of its middle half
    // unless thorough) finds. Unless the least entropy is far below the fast deflate, or near
    // or above it on filtered rows (matches then win), that filter is deflated at a middling
    // level, primed with the rows before the sample, with the filtered strategy (and the
    // default one where it is no filter), and so is no filter where matches are far ahead of
    // the entropy (thorough: on the whole strip, where no filter is tried beside the fast
    // deflate's pick); the smallest is set against the entropy. Thorough (level 9): the chosen
    // family is compressed with its strategies (matches on filtered rows with the filtered one
    // alone), and matches also with bytes alone, the smallest kept.
    void choose(Strip& s, Compressor& c) const {
        if (filter != PngFilter::Auto) {
            s.filter = filter;
            const int usual = filter == PngFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
            s.strategies = {usual, kNoStrategy, kNoStrategy, kNoStrategy};
            if (thorough)
                s.strategies = {usual, usual == Z_FILTERED ? Z_DEFAULT_STRATEGY : Z_FILTERED, Z_RLE,
                                Z_HUFFMAN_ONLY};
            return;
        }
        if (level == 0) {  // stored: nothing to choose
            s.filter = PngFilter::None;
            s.strategies = {Z_DEFAULT_STRATEGY, kNoStrategy, kNoStrategy, kNoStrategy};
            return;
        }
        const StripSample sample = strip_sample(s.rows, stride);
        const std::size_t lead = std::min(sample.first, (kWindow + stride - 1) / stride);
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
            filter_rows(s, first + lead, sample.count, f, c.trial.data() + dict);
            const std::uint64_t e =
                c.judge.cost(StripMeasure::Entropy, c.trial.data() + dict, bytes);
            const std::uint64_t t =
                c.judge.cost(StripMeasure::TrialDeflate, c.trial.data() + judgedFrom, judged) *
                bytes / std::max<std::size_t>(judged, 1);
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
            sureMatch = fastest != PngFilter::None && !tryNone &&
                        aloneBytes * 100 >= leastTrial * kNearFast;
            // Thorough, the two filters are set against each other on the whole strip (primed
            // with its context rows): on a sample, the one judged smaller is often not.
            const bool wholeStrip = thorough && tryNone;
            const std::size_t tLead = wholeStrip ? std::min(s.context, contextRows) : lead;
            const std::size_t tFirst = wholeStrip ? 1 + s.context - tLead : first;
            const std::size_t tRows = wholeStrip ? s.rows : sample.count;
            const std::size_t tBytes = tRows * stride, tDict = tLead * stride;
            if (wholeStrip) c.trial.resize(tDict + tBytes);
            for (PngFilter f : {fastest, PngFilter::None}) {
                if (sureMatch) break;
                if (f == PngFilter::None && matchedBytes != kOver && !tryNone) break;
                filter_rows(s, tFirst, tLead + tRows, f, c.trial.data());
                for (int strategy : {Z_FILTERED, Z_DEFAULT_STRATEGY}) {
                    // Filtered rows' short matches rarely pay: the filtered strategy wins there
                    // but for a fraction of a per cent, so the default one is tried only on
                    // unfiltered rows; not on whole strips, where level 9 runs both on them anyway.
                    if (strategy == Z_DEFAULT_STRATEGY && (f != PngFilter::None || wholeStrip))
                        break;
                    std::size_t produced;
                    if (c.trialDeflater.run(c.trial.data() + tDict, tBytes, tDict, strategy, true,
                                            matchedBytes, c.spareOut, produced, chain) &&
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
            s.filter = matched;
            s.strategies = {matchedStrategy, kNoStrategy, kNoStrategy, kNoStrategy};
            if (thorough && matched != PngFilter::None)
                s.strategies = {matchedStrategy, Z_RLE, Z_HUFFMAN_ONLY, kNoStrategy};
            else if (thorough)
                s.strategies = {matchedStrategy, otherMatch, Z_RLE, Z_HUFFMAN_ONLY};
        } else {
            s.filter = alone;
            s.strategies = {Z_RLE, Z_HUFFMAN_ONLY, kNoStrategy, kNoStrategy};
        }
    }

    // Waits for the filters of the strip's context rows, then hands the next strip its own.
    void hand_on(Strip& s) {
        std::unique_lock<std::mutex> lock(mutex);
        if (s.context > 0) contextReady.wait(lock, [&s] { return s.contextKnown; });
        if (s.next == nullptr) return;
        Strip& n = *s.next;
        const std::size_t from = s.context + s.rows - n.context;
        for (std::size_t j = 0; j < n.context; ++j)
            n.contextFilters[j] = from + j < s.context ? s.contextFilters[from + j] : s.filter;
        n.contextKnown = true;
        lock.unlock();
        contextReady.notify_all();
    }

    void compress(Strip& s, Compressor& c) {
        choose(s, c);
        hand_on(s);
        const std::size_t total = s.context + s.rows;
        c.filtered.resize(total * stride);
        for (std::size_t i = 0; i < s.context; ++i)
            filter_rows(s, 1 + i, 1, s.contextFilters[i], c.filtered.data() + i * stride);
        filter_rows(s, 1 + s.context, s.rows, s.filter, c.filtered.data() + s.context * stride);
        const std::uint8_t* data = c.filtered.data() + s.context * stride;
        s.dataBytes = s.rows * stride;
        s.adler = adler32(1, data, static_cast<uInt>(s.dataBytes));
        const std::size_t dict = std::min(kWindow, s.context * stride);
        s.outBytes = kOver;
        for (int strategy : s.strategies) {
            if (strategy == kNoStrategy) break;
            std::size_t produced;
            if (!c.deflater.run(data, s.dataBytes, dict, strategy, s.last, s.outBytes, c.spareOut,
                                produced)) {
                s.ok = false;
                return;
            }
            if (produced < s.outBytes) {
                s.outBytes = produced;
                std::swap(s.out, c.spareOut);
            }
        }
        s.ok = s.outBytes != kOver;
    }

    void work() {
        Compressor c(level);
        for (;;) {
            Strip* s;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stop || !queue.empty(); });
                if (stop) return;
                s = queue.front();
                queue.pop_front();
            }
            compress(*s, c);
            {
                std::lock_guard<std::mutex> lock(mutex);
                s->done = true;
            }
            finished.notify_all();
        }
    }

    Strip* new_strip() {
        Strip* s;
        if (spare.empty()) {
            all.push_back(std::make_unique<Strip>());
            s = all.back().get();
        } else {
            s = spare.back();
            spare.pop_back();
        }
        s->raw.assign((1 + contextRows + rowsPerStrip) * rowBytes, 0);
        s->contextFilters.assign(contextRows, PngFilter::None);
        s->context = s->rows = 0;
        s->last = s->done = s->contextKnown = false;
        s->next = nullptr;
        s->ok = true;
        return s;
    }

    bool emit(const std::uint8_t* p, std::size_t n) {
        if (ok && !output(p, n)) ok = false;
        return ok;
    }

    void write_out(Strip& s) {
        if (!headerWritten) {
            // zlib header: deflate with a 32 KiB window, the level class in FLEVEL.
            const unsigned cmf = 0x78;
            const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
            unsigned flg = flevel << 6;
            flg += 31 - (cmf * 256 + flg) % 31;
            const std::uint8_t head[2] = {static_cast<std::uint8_t>(cmf),
                                          static_cast<std::uint8_t>(flg)};
            emit(head, 2);
            headerWritten = true;
        }
        if (!s.ok) ok = false;
        if (ok) emit(s.out.data(), s.outBytes);
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.dataBytes));
        spare.push_back(&s);
    }

    void drain_oldest() {
        Strip* s = inFlight.front();
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [s] { return s->done; });
        }
        inFlight.pop_front();
        write_out(*s);
    }

    void dispatch(bool last) {
        Strip* s = current;
        s->last = last;
        current = nullptr;
        if (!last) {
            // The next strip starts from copies of the rows its filtering and dictionary need;
            // this one hands it their filters once chosen.
            Strip* n = new_strip();
            n->context = std::min(contextRows, s->context + s->rows);
            const std::size_t from = 1 + s->context + s->rows - (n->context + 1);
            std::memcpy(n->raw.data(), s->raw.data() + from * rowBytes,
                        (n->context + 1) * rowBytes);
            s->next = n;
            current = n;
        }
        if (own != nullptr) {
            compress(*s, *own);
            write_out(*s);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(s);
        }
        wake.notify_one();
        inFlight.push_back(s);
        while (inFlight.size() > maxInFlight) drain_oldest();
    }

    bool add_row(const std::uint8_t* row) {
        if (current == nullptr) current = new_strip();
        std::memcpy(current->raw.data() + (1 + current->context + current->rows) * rowBytes, row,
                    rowBytes);
        if (++current->rows == rowsPerStrip) dispatch(false);
        return ok;
    }

    bool finish() {
        if (current == nullptr) current = new_strip();
        dispatch(true);
        while (!inFlight.empty()) drain_oldest();
        const std::uint8_t tail[4] = {
            static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
            static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
        emit(tail, 4);
        return ok;
    }

    const std::size_t rowBytes, stride;
    const unsigned bpp;
    const PngFilter filter;
    const int level;
    const bool thorough;
    const unsigned jobs;
    Output output;
    std::size_t rowsPerStrip = 1, contextRows = 1, maxInFlight = 1;

    std::vector<std::unique_ptr<Strip>> all;
    std::vector<Strip*> spare;
    std::deque<Strip*> inFlight;  // dispatched, in stream order
    Strip* current = nullptr;
    std::unique_ptr<Compressor> own;
    uLong adler = 1;
    bool ok = true, headerWritten = false;

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, finished, contextReady;
    std::deque<Strip*> queue;
    bool stop = false;
};

StripEncoder::StripEncoder(std::size_t rowBytes, unsigned bpp, PngFilter filter,
                           const PngSettings& settings, Output output)
    : impl_(std::make_unique<Impl>(rowBytes, bpp, filter, settings, std::move(output))) {}

StripEncoder::~StripEncoder() = default;

bool StripEncoder::add_row(const std::uint8_t* row) { return impl_->add_row(row); }

bool StripEncoder::finish() { return impl_->finish(); }

}  // namespace rashost
