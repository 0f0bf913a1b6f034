#include "raster/rle.h"

#include <bit>
#include <type_traits>

namespace razaz {

namespace {

// The last run among the tokens that the window at `in` decodes before the escape at `end`, or
// null: the token loop's steps again, on the masks alone.
const std::uint8_t* last_run_before(const std::uint8_t* in, const ByteMasks& masks,
                                    std::uint32_t end) {
    const std::uint8_t* run = nullptr;
    for (std::uint32_t start = 0;;) {
        const auto e = static_cast<std::uint32_t>(
            std::countr_zero(masks.escapes & (~std::uint64_t{0} << start)));
        if (e >= end) return run;
        const auto counted = static_cast<std::uint32_t>(~masks.zeros >> (e + 1)) & 1u;
        if (counted != 0) run = in + e;
        start = e + 2 + counted;
    }
}

// True for a window whose first 61 bytes all belong to escape sequences (as far as the masks
// tell: the escape, the count, and the value when the count is not 0), so its tokens follow
// each other with no literal between them: a stream of short runs, a flat stretch of a
// picture. Its token loop asks by a branch whether the next token is an escape, which such
// content predicts; on mixed content that branch would miss.
bool dense_window(const ByteMasks& masks, std::uint64_t nonzero) {
    const std::uint64_t covered =
        masks.escapes | masks.escapes << 1 | (masks.escapes & nonzero) << 2;
    return (~covered & ((std::uint64_t{1} << (kMaskWindow - 3)) - 1)) == 0;
}

}  // namespace

ByteRunReader::ByteRunReader(RasProc& proc) : RowReader(proc) {
    const auto pos = in_ - block_, count = end_ - in_;
    block_ = chunk_.data();
    in_ = block_ + pos;
    end_ = in_ + count;
    copy_chunk();
}

// Pending run: rleCount + 1 copies of rleValue. A row it completes is delivered; a stop there
// publishes the copies still to write (k > 0 of them as count k - 1), or none as the literal
// state.
Flow ByteRunReader::write_pending_run() {
    std::uint32_t left = run_.count + 1u;
    for (;;) {
        const std::uint32_t n = std::min(left, line_.room());
        line_.exact().fill(run_.value, n);
        left -= n;
        if (!line_.row_full()) break;
        const Run atStop = left > 0 ? Run{RLE_RUN, run_.value, static_cast<std::uint16_t>(left - 1)}
                                    : Run{RLE_LITERAL, run_.value, run_.count};
        if (deliver_row(atStop) == Flow::Stop) return Flow::Stop;
        if (left == 0) break;
    }
    run_.state = RLE_LITERAL;
    return Flow::Go;
}

// Whole tokens written ahead, while they lie in the chunk and the row has room for them. For
// a 64-byte window the masks of its escape and zero bytes are made once; the escape's count is
// zero (80 00, one 0x80) or not (80 N V, N + 1 copies of V) by one bit of the zero mask, so the
// next token's start, the escape plus 2 or 3, comes from the masks alone. In a window of mixed
// tokens the next escape is the lowest escape bit from the token's start and the literals
// before it go out as one 64-byte store: no load and no branch on the data sits between one
// token and the next. In a window of tokens back to back (dense_window) a branch asks whether
// the token at the start is an escape, and only when it is not are the next escape found and
// the literals stored: the next start then hangs on one bit of the zero mask, and the branch
// is right on such content. `80 00` and `80 N V` both write count + 1 copies, of 0x80 (the
// escape byte itself) or of V, chosen without a branch, as one 32-byte store. A run of more
// than 32 copies is written with more stores when the stretch has room, exactly when it has
// not, or left pending (for write_pending_run) when it reaches the row's end. Stops at an
// escape in the chunk's last two bytes, at the chunk's end, and when the row has no room for a
// token's ahead writes.
void ByteRunReader::fast_tokens() {
    // The positions live in locals here, out of reach of the row's byte stores. The last run's
    // count and value are kept because the saved state shows them (after a run they hold that
    // run's count and value, as the format's byte steps leave them): the loop keeps where the
    // window's last decoded escape stands, and after the window finds the last run from there
    // (that escape, or when it is an escaped 0x80, the last run before it), whose count and
    // value are read from the chunk then.
    LineWriter::Window w = line_.window();
    const std::uint8_t* in = in_;
    const std::uint32_t rowBytes = line_.row_bytes();
    const std::uint8_t* lastRun = nullptr;
    for (;;) {
        const auto left = static_cast<std::int32_t>(end_ - in);
        if (left <= 0) break;
        if (!w.room() && !line_.open_stretch(w)) break;
        const ByteMasks masks = byte_masks(in);
        // Escapes below `whole` have their count and value in the chunk and in the window; the
        // top bit ends the window's literals.
        const std::int32_t whole = std::min(left - 2, std::int32_t{kMaskWindow} - 3);
        const std::uint64_t escapes = masks.escapes | (std::uint64_t{1} << 63);
        std::uint32_t lastEscape = kMaskWindow;  // none decoded in this window yet
        std::uint32_t start = 0;
        const std::uint64_t nonzero = ~masks.zeros >> 1;  // bit k: byte k + 1 is not 0x00
        // The window's tokens, as one loop for each kind of window; true when a run reaching
        // the row's end was left pending.
        auto tokens = [&](auto dense) {
            for (;;) {
                std::uint32_t e = start;
                if (!dense || ((escapes >> start) & 1u) == 0) {
                    e = static_cast<std::uint32_t>(
                        __builtin_ctzll(escapes & (~std::uint64_t{0} << start)));  // not 0
                    w.copy64(in + start, e - start);
                }
                if (static_cast<std::int32_t>(e) >= whole) {
                    start = e;
                    return false;
                }
                const auto counted = static_cast<std::uint32_t>(nonzero >> e) & 1u;
                const std::uint32_t copies = in[e + 1] + 1u;    // 80 00: count 0, one 0x80
                const std::uint8_t byte = in[e + 2 * counted];  // 80 00: the escape byte itself
                lastEscape = e;
                start = e + 2 + counted;
                w.fill32(w.pos, byte);
                if (copies > 32) {
                    if (w.pos + copies + 32 <= w.aheadEnd) {
                        for (std::uint32_t k = 32; k < copies; k += 32) w.fill32(w.pos + k, byte);
                    } else if (w.pos + copies < rowBytes) {
                        w.fill(byte, copies);
                        if (!w.room()) return false;
                        continue;
                    } else {
                        return true;
                    }
                }
                w.pos += copies;
                if (!w.room()) return false;
            }
        };
        if (dense_window(masks, nonzero) ? tokens(std::true_type{}) : tokens(std::false_type{})) {
            // Reaches the row's end: pending, written by write_pending_run.
            run_.state = RLE_RUN;
            run_.count = in[lastEscape + 1];  // not 0: more than 32 copies
            run_.value = in[lastEscape + 2];
            line_.commit(w);
            in_ = in + start;
            return;
        }
        if (lastEscape != kMaskWindow) {
            if (in[lastEscape + 1] != 0) {
                lastRun = in + lastEscape;
            } else if (const std::uint8_t* run = last_run_before(in, masks, lastEscape)) {
                lastRun = run;
            }
        }
        in += start;
        if (start == 0) break;
    }
    line_.commit(w);
    in_ = in;
    if (lastRun != nullptr) {
        run_.count = lastRun[1];
        run_.value = lastRun[2];
    }
}

Flow ByteRunReader::put_exact(std::uint8_t b) {
    line_.exact().put(b);
    return line_.row_full() ? deliver_row() : Flow::Go;
}

// One step of the decoder as the format describes it, with exact writes: for escapes split
// across chunks, and near the row's or the chunk's end.
Flow ByteRunReader::exact_step() {
    switch (run_.state) {
        case RLE_WANT_COUNT: {
            const std::uint8_t count = *in_++;
            if (count == 0) {
                run_.state = RLE_LITERAL;
                return put_exact(kRleEscape);
            }
            run_.count = count;
            run_.state = RLE_WANT_VALUE;
            return Flow::Go;
        }
        case RLE_WANT_VALUE:
            run_.value = *in_++;
            run_.state = RLE_RUN;  // written by write_pending_run before any refill
            return Flow::Go;
        default: {
            // RLE_LITERAL: VwStreamRead turns a restored state no decoder writes into
            // RLE_LITERAL before any decoding.
            const auto available = static_cast<std::uint32_t>(end_ - in_);
            if (*in_ != kRleEscape) {
                const std::uint32_t n = std::min({escape_offset(in_), available, line_.room()});
                line_.exact().copy(in_, n);
                in_ += n;
                return line_.row_full() ? deliver_row() : Flow::Go;
            }
            if (available >= 2 && in_[1] == 0) {
                in_ += 2;
                return put_exact(kRleEscape);
            }
            if (available >= 3) {
                run_.count = in_[1];
                run_.value = in_[2];
                run_.state = RLE_RUN;
                in_ += 3;
                return Flow::Go;
            }
            ++in_;
            run_.state = RLE_WANT_COUNT;
            return Flow::Go;
        }
    }
}

}  // namespace razaz
