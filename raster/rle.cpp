#include "raster/rle.h"

#include <bit>

namespace {

// a when the flag is 1, b when it is 0, without a branch: a branch here would sit on the
// escape's kind, which the data decides and no predictor guesses.
std::uint32_t select(std::uint32_t flag, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t all = 0u - flag;
    return (a & all) | (b & ~all);
}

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
// a 64-byte window the masks of its escape and zero bytes are made once; then the next escape
// is the lowest escape bit, the literals before it go out as one 64-byte store, and the
// escape's count is zero (80 00, one 0x80) or not (80 N V, N + 1 copies of V) by one bit of
// the zero mask. So the next token's start, the escape plus 2 or 3, comes from the masks
// alone: no load and no branch on the data sits between one token and the next. `80 00` and
// `80 N V` both write count + 1 copies, of 0x80 or of V, chosen without a branch, as one
// 32-byte store. A run of more than 32 copies is written with more stores when the stretch
// has room, exactly when it has not, or left pending (for write_pending_run) when it reaches
// the row's end. Stops at an escape in the chunk's last two bytes, at the chunk's end, and
// when the row has no room for a token's ahead writes.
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
        std::uint64_t escapes = masks.escapes | (std::uint64_t{1} << 63);
        std::uint32_t lastEscape = kMaskWindow;  // none decoded in this window yet
        std::uint32_t start = 0;
        for (;;) {
            const auto e = static_cast<std::uint32_t>(std::countr_zero(escapes));
            w.copy64(in + start, e - start);
            if (static_cast<std::int32_t>(e) >= whole) {
                start = e;
                break;
            }
            const auto counted = static_cast<std::uint32_t>(~masks.zeros >> (e + 1)) & 1u;
            const std::uint32_t count = in[e + 1], value = in[e + 2];
            const std::uint32_t copies = count + 1;  // 80 00: count 0, one 0x80
            const std::uint32_t byte = select(counted, value, kRleEscape);
            lastEscape = e;
            start = e + 2 + counted;
            escapes &= ~std::uint64_t{0} << start;
            w.fill32(w.pos, static_cast<std::uint8_t>(byte));
            if (copies > 32) {
                if (w.pos + copies + 32 <= w.aheadEnd) {
                    for (std::uint32_t k = 32; k < copies; k += 32)
                        w.fill32(w.pos + k, static_cast<std::uint8_t>(byte));
                } else if (w.pos + copies < rowBytes) {
                    w.fill(static_cast<std::uint8_t>(byte), copies);
                    if (!w.room()) break;
                    continue;
                } else {
                    // Reaches the row's end: pending, written by write_pending_run.
                    run_.state = RLE_RUN;
                    in += start;
                    line_.commit(w);
                    in_ = in;
                    run_.count = static_cast<std::uint16_t>(count);  // not 0: copies > 32
                    run_.value = static_cast<std::uint8_t>(value);
                    return;
                }
            }
            w.pos += copies;
            if (!w.room()) break;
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
