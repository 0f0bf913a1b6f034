/*
 * Compresses PNG rows into one zlib stream, strip by strip, on the calling thread or on several
 * workers. add_row() copies rows into the current strip; when it is full, dispatch() copies its
 * last rows into the next strip, then compresses it at once or queues it. compress() picks a plan,
 * passes the row filters on to the next strip and deflates; write_out() emits the strips in order
 * and joins their checksums. finish() sends the last strip and the trailer, so it comes after the
 * last add_row().
 */
#include "rashost/png_strips.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "rashost/png_alone.h"
#include "rashost/png_choice.h"
#include "rashost/png_deflate.h"

namespace rashost {

namespace {

// The calling thread fills a strip, and a worker has it from the queue until done is set. The
// exception is contextFilters and contextKnown, which compressing the strip before sets under the
// mutex.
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
    StripPlan plan;
    std::vector<std::uint8_t> out;
    std::size_t outBytes = 0, dataBytes = 0;
    uLong adler = 1;
    bool ok = true, done = false;
};

// What each compressing thread has of its own.
struct Compressor {
    explicit Compressor(int level) : deflater(level), choice(level) {}
    Deflater deflater;
#if RASHOST_HAS_LIBDEFLATE
    std::array<std::unique_ptr<FastDeflater>, 13> fast;  // by level, made when first needed
#endif
    ChoiceWorkspace choice;
    AloneCoder alone;
    std::vector<std::uint8_t> filtered, spareOut;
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
        // Rounded up so that whole rows cover the window: a stride of 1001 needs 33 rows (33033
        // bytes), as 32 would give only 32032.
        contextRows = (kDeflateWindow + stride - 1) / stride;
        maxInFlight = jobs + 1;
        if (jobs == 1) {
            own = std::make_unique<Compressor>(level);
        } else {
            for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([this] { work(); });
        }
    }

    ~Impl() {
        {
            // Held while stop is set, so that a worker between testing it and going to sleep
            // cannot miss the wake-up. Strips still queued are dropped.
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }

    // Waits for the filters of the strip's context rows, then hands the next strip its own.
    void hand_on(Strip& s) {
        std::unique_lock<std::mutex> lock(mutex);
        // The strip before left the queue earlier, so its filters come without help from this
        // worker; a queue in another order could leave every worker waiting. The first strip has
        // no context and does not wait.
        if (s.context > 0) contextReady.wait(lock, [&s] { return s.contextKnown; });
        if (s.next == nullptr) return;
        Strip& n = *s.next;
        // Counts over this strip's context and own rows together. With context 33, rows 10 and 33
        // wanted, from is 10: the next strip gets context filters 10 to 32, then those of the ten
        // own rows.
        const std::size_t from = s.context + s.rows - n.context;
        for (std::size_t j = 0; j < n.context; ++j)
            n.contextFilters[j] = from + j < s.context ? s.contextFilters[from + j]
                                  : s.plan.rowFilters.empty()
                                      ? s.plan.filter
                                      : s.plan.rowFilters[from + j - s.context];
        n.contextKnown = true;
        lock.unlock();
        contextReady.notify_all();
    }

    void compress(Strip& s, Compressor& c) {
        s.plan = choose_strip({s.raw.data(), s.context, s.rows}, {rowBytes, bpp, filter, level},
                              c.choice);
        // Thorough, a strip of bytes alone takes each row's filter by its coded cost and is
        // written by the bytes-alone coder.
        if (thorough && s.plan.bytesAlone && s.rows > 0)
            c.alone.choose_rows({s.raw.data(), s.context, s.rows}, rowBytes, bpp, s.plan.filter,
                                s.plan.rowFilters);
        // Done before the slow deflating so that the next strip's worker can go on, and before the
        // context rows are filtered, as it waits for their filters.
        hand_on(s);
        const std::size_t total = s.context + s.rows;
        c.filtered.resize(total * stride);
        // A decoder's window will hold the bytes the earlier strips wrote, so the context rows
        // must be filtered just as they were then, or matches into the dictionary would copy wrong
        // bytes.
        for (std::size_t i = 0; i < s.context; ++i)
            filter_rows(s.raw.data(), rowBytes, bpp, 1 + i, 1, s.contextFilters[i],
                        c.filtered.data() + i * stride);
        if (s.plan.rowFilters.empty())
            filter_rows(s.raw.data(), rowBytes, bpp, 1 + s.context, s.rows, s.plan.filter,
                        c.filtered.data() + s.context * stride);
        else
            for (std::size_t i = 0; i < s.rows; ++i)
                filter_rows(s.raw.data(), rowBytes, bpp, 1 + s.context + i, 1, s.plan.rowFilters[i],
                            c.filtered.data() + (s.context + i) * stride);
        const std::uint8_t* data = c.filtered.data() + s.context * stride;
        s.dataBytes = s.rows * stride;
        s.adler = adler32(1, data, static_cast<uInt>(s.dataBytes));
        const std::size_t dict = std::min(kDeflateWindow, s.context * stride);
        s.outBytes = kOver;
#if RASHOST_HAS_LIBDEFLATE
        if (s.plan.engine == DeflateEngine::Libdeflate) {
            std::unique_ptr<FastDeflater>& fast = c.fast.at(static_cast<std::size_t>(s.plan.level));
            if (fast == nullptr) fast = std::make_unique<FastDeflater>(s.plan.level);
            s.ok = fast->run(data, s.dataBytes, s.last, s.out, s.outBytes);
            // This second try is optional: if zlib fails or is no smaller, libdeflate's output
            // stands.
            if (s.ok && s.plan.reach > 0) {
                std::size_t produced;
                if (c.deflater.run(data, s.dataBytes, dict, Z_FILTERED, s.last, s.outBytes,
                                   c.spareOut, produced, 0, s.plan.reach) &&
                    produced < s.outBytes) {
                    s.outBytes = produced;
                    std::swap(s.out, c.spareOut);
                }
            }
            return;
        }
#endif
        if (!s.plan.rowFilters.empty()) {
            c.alone.write(data, s.dataBytes, stride, s.last, s.out, s.outBytes);
            return;
        }
        if (s.plan.aloneEstimated)
            s.plan.strategies = {alone_strategy(data, s.dataBytes), kNoStrategy, kNoStrategy,
                                 kNoStrategy};
        // Each try is given up once it passes the best size so far. With sizes 900, 870 and 880
        // the second is kept and the third stops early; an equal size keeps the earlier output.
        for (int strategy : s.plan.strategies) {
            if (strategy == kNoStrategy) break;
            std::size_t produced;
            if (!c.deflater.run(data, s.dataBytes, dict, strategy, s.last, s.outBytes, c.spareOut,
                                produced, 0, s.plan.reach)) {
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
                // From here the calling thread may write the strip out and reuse it, so the worker
                // must not touch it again.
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
        // The zeros matter for the first strip, whose row 0 stands for the row above the image;
        // dispatch() copies over row 0 of later strips.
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
            // Makes the two header bytes a multiple of 31, as zlib requires. At level 6 flg is 128
            // and 30848 % 31 is 3, so 28 is added and flg becomes 156.
            flg += 31 - (cmf * 256 + flg) % 31;
            const std::uint8_t head[2] = {static_cast<std::uint8_t>(cmf),
                                          static_cast<std::uint8_t>(flg)};
            emit(head, 2);
            headerWritten = true;
        }
        if (!s.ok) ok = false;
        if (ok) emit(s.out.data(), s.outBytes);
        // The combined checksum depends on order, so strips must come here in stream order.
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.dataBytes));
        spare.push_back(&s);
    }

    void drain_oldest() {
        Strip* s = inFlight.front();
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits for the oldest even if later strips are done, which keeps the output in order;
            // the lock is released before writing, so workers are not held up.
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
            // The raw row just above the next strip's context. With context 33, rows 10 and 33
            // wanted it is 10, so raw rows 10 to 43 are copied.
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
        // With workers, a failure to compress or output this strip may show only some rows later,
        // once it is drained.
        if (++current->rows == rowsPerStrip) dispatch(false);
        return ok;
    }

    bool finish() {
        if (current == nullptr) current = new_strip();
        // The last strip may have no rows, as when 300 rows fill strips of 100 exactly; it still
        // goes out, since it carries the final block.
        dispatch(true);
        while (!inFlight.empty()) drain_oldest();
        // Big-endian, and read only after every strip has been drained into adler.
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

    // Owns the strips; the other containers, current and next only point to them, and the
    // addresses hold as this vector grows.
    std::vector<std::unique_ptr<Strip>> all;
    std::vector<Strip*> spare;
    std::deque<Strip*> inFlight;  // dispatched, in stream order
    Strip* current = nullptr;
    std::unique_ptr<Compressor> own;
    uLong adler = 1;
    bool ok = true, headerWritten = false;

    std::vector<std::thread> workers;
    // Guards queue, stop and the strips' done, contextKnown and contextFilters; inFlight, spare,
    // adler and ok are used by the calling thread alone.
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
