/*
 * Callers add rows one at a time; full strips are filtered and deflated, and the results leave in
 * row order, followed by a checksum. With one job all of this happens inside the call that
 * completes a strip; with more, strips go through a queue to worker threads, and the calling
 * thread waits for the oldest one and writes it. The output callback therefore runs on the calling
 * thread alone. A strip belongs to one side at a time: the caller until it is queued, a worker
 * until its done flag is set, then the caller again. A failure clears one sticky flag that later
 * calls return. The finishing call must come last, once.
 */
#include "tools/png_strips.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace rasconv {

namespace {

constexpr std::size_t kWindow = 32768;  // deflate's window: the dictionary a strip is primed with

// Returns whichever of left a, up b and upper-left c lies nearest to a + b - c. Ties go to a, then
// b, as PNG prescribes; another order would decode to wrong pixels. For 10, 20, 12 the estimate is
// 18, the distances are 8, 2 and 6, and the result is 20.
inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// One fixed filter, without the type byte.
void apply(PngFilter f, const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
           unsigned bpp, std::uint8_t* out) {
    // The first pixel has no left neighbour, which counts as zero. The minimum keeps a row shorter
    // than one pixel within its buffer.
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
        // The sum is formed in int, so it keeps its ninth bit: 200 and 100 average to 150, where
        // 8-bit arithmetic would give 22.
        case PngFilter::Average:
            for (std::size_t i = 0; i < lead; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
            return;
        // With left and upper-left both zero the predictor comes down to the byte above, so the
        // first pixel needs no call to paeth.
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

// Bytes count by their distance from zero in either direction: 255 is -1 and costs 1, 128 costs
// 128. The absolute value is taken in int, so -128 does not overflow.
std::uint64_t cost(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(p[i])));
    return sum;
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
    // Starting at the largest value lets the first candidate win, so out is filled whatever the
    // row holds. The strict comparison below keeps the earlier filter on a tie: an all-zero first
    // row stays unfiltered.
    std::uint64_t best = ~std::uint64_t{0};
    for (PngFilter f :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        apply(f, row, above, bytes, bpp, trial.data());
        const std::uint64_t c = cost(trial.data(), bytes);
        if (c < best) {
            best = c;
            out[0] = type_byte(f);
            std::memcpy(out + 1, trial.data(), bytes);
        }
    }
}

namespace {

struct Strip {
    // Unfiltered rows: [0] the row above the first one filtered, then `context` rows whose
    // filtered bytes end the dictionary, then the strip's own `rows`.
    std::vector<std::uint8_t> raw;
    std::size_t context = 0, rows = 0;
    bool last = false;
    std::vector<std::uint8_t> out;
    // outBytes is the used part of out, which is usually larger. dataBytes counts the filtered
    // bytes of the strip's own rows, type bytes included, and is the length needed to combine
    // checksums.
    std::size_t outBytes = 0, dataBytes = 0;
    uLong adler = 1;
    bool ok = true, done = false;
};

// One zlib state, reused from strip to strip by a single thread. The negative window size asks for
// raw deflate, without header or trailer, so that runs can be joined. Copying is barred because
// two copies would end the same state.
class Deflater {
public:
    Deflater(int level, int strategy) {
        // memLevel 9: a larger hash, which compresses filtered rows noticeably better.
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 9, strategy) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The filtered rows of the strip being compressed: each thread has its own.
    std::vector<std::uint8_t> filtered;

    // Compresses one strip's filtered rows into s.out.
    bool run(Strip& s, std::size_t stride) {
        if (!ok_) return false;
        const std::uint8_t* data = filtered.data() + s.context * stride;
        s.dataBytes = s.rows * stride;
        const std::size_t dict = std::min(kWindow, s.context * stride);
        // The reset forgets the previous strip but keeps the level and the allocated tables. It
        // has to come before the dictionary is set, since the next compression would otherwise
        // continue the old stream.
        if (deflateReset(&z_) != Z_OK) return false;
        if (dict > 0 && deflateSetDictionary(&z_, data - dict, static_cast<uInt>(dict)) != Z_OK)
            return false;
        // The checksum covers the strip's own rows and not the dictionary, whose bytes the strips
        // before have already counted.
        s.adler = adler32(1, data, static_cast<uInt>(s.dataBytes));
        s.out.resize(deflateBound(&z_, static_cast<uLong>(s.dataBytes)) + 64);
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(s.dataBytes);
        std::size_t produced = 0;
        for (;;) {
            z_.next_out = s.out.data() + produced;
            z_.avail_out = static_cast<uInt>(s.out.size() - produced);
            const int r = deflate(&z_, s.last ? Z_FINISH : Z_FULL_FLUSH);
            produced = s.out.size() - z_.avail_out;
            if (r == Z_STREAM_ERROR) return false;
            // A flush is complete once the input is used up and output space remains. A buffer
            // filled to the last byte may hide pending output, so the loop goes round again with a
            // larger one; next_out is recomputed each time because the resize can move the data.
            if (s.last ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0)) break;
            if (z_.avail_out == 0) s.out.resize(s.out.size() * 2);
        }
        s.outBytes = produced;
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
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
          strategy(filter_ == PngFilter::None ? Z_DEFAULT_STRATEGY : Z_FILTERED),
          jobs(std::max(1u, settings.jobs)),
          output(std::move(output_)) {
        rowsPerStrip = std::max<std::size_t>(1, settings.stripBytes / stride);
        // Rounded up so that whole rows cover the window: a stride of 3001 gives 11 rows, or 33011
        // bytes, of which the last 32768 become the dictionary.
        contextRows = (kWindow + stride - 1) / stride;
        maxInFlight = jobs + 1;
        if (jobs == 1) {
            own = std::make_unique<Deflater>(level, strategy);
        } else {
            // The threads start in the body, after the mutex and conditions they use have been
            // constructed; those members are declared after the vector.
            for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([this] { work(); });
        }
    }

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex so that a worker about to sleep cannot miss the wake-up. Strips
            // still queued are dropped; one being compressed is completed before the join returns.
            stop = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }

    void compress(Strip& s, Deflater& d) {
        const std::size_t total = s.context + s.rows;
        // The context rows are filtered afresh, and the same input yields the same bytes as in the
        // strip before. The dictionary must match what a decoder has already produced, so
        // filtering has to stay deterministic.
        d.filtered.resize(total * stride);
        for (std::size_t i = 0; i < total; ++i)
            filter_row(filter, s.raw.data() + (i + 1) * rowBytes, s.raw.data() + i * rowBytes,
                       rowBytes, bpp, d.filtered.data() + i * stride);
        s.ok = d.run(s, stride);
    }

    void work() {
        Deflater d(level, strategy);
        for (;;) {
            Strip* s;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stop || !queue.empty(); });
                if (stop) return;
                s = queue.front();
                queue.pop_front();
            }
            compress(*s, d);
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
        // Clearing a reused strip matters for the first one of an image, whose row above must read
        // as zeros.
        s->raw.assign((1 + contextRows + rowsPerStrip) * rowBytes, 0);
        s->context = s->rows = 0;
        s->last = s->done = false;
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
            // Makes the two header bytes a multiple of 31, as zlib requires. For level 6, 30720 +
            // 128 leaves remainder 3, so 28 is added and the bytes are 0x78 0x9c.
            flg += 31 - (cmf * 256 + flg) % 31;
            const std::uint8_t head[2] = {static_cast<std::uint8_t>(cmf),
                                          static_cast<std::uint8_t>(flg)};
            emit(head, 2);
            headerWritten = true;
        }
        // Cleared before the emit, which then writes nothing: a failed strip may still carry the
        // outBytes of an earlier use.
        if (!s.ok) ok = false;
        emit(s.out.data(), s.outBytes);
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
            // The next strip starts from copies of the rows its filtering and dictionary need.
            Strip* n = new_strip();
            n->context = std::min(contextRows, s->context + s->rows);
            // With 87 rows, no context and 11 context rows wanted, this is 76: row 76 becomes the
            // row above and 77 to 87 the context. The copy precedes the hand-over, after which s
            // may be recycled.
            const std::size_t from = 1 + s->context + s->rows - (n->context + 1);
            std::memcpy(n->raw.data(), s->raw.data() + from * rowBytes,
                        (n->context + 1) * rowBytes);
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
        // The last strip may hold no rows, when the count is a multiple of rowsPerStrip; it still
        // supplies the final block.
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
    const int level, strategy;
    const unsigned jobs;
    Output output;
    std::size_t rowsPerStrip = 1, contextRows = 1, maxInFlight = 1;

    // Owns the strips; the other containers and current hold plain pointers into it.
    std::vector<std::unique_ptr<Strip>> all;
    std::vector<Strip*> spare;
    std::deque<Strip*> inFlight;  // dispatched, in stream order
    Strip* current = nullptr;
    std::unique_ptr<Deflater> own;
    uLong adler = 1;
    bool ok = true, headerWritten = false;

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<Strip*> queue;
    bool stop = false;
};

StripEncoder::StripEncoder(std::size_t rowBytes, unsigned bpp, PngFilter filter,
                           const PngSettings& settings, Output output)
    : impl_(std::make_unique<Impl>(rowBytes, bpp, filter, settings, std::move(output))) {}

StripEncoder::~StripEncoder() = default;

bool StripEncoder::add_row(const std::uint8_t* row) { return impl_->add_row(row); }

bool StripEncoder::finish() { return impl_->finish(); }

}  // namespace rasconv
