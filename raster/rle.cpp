// The byte-run decoder's passes over a chunk: the pending run written exactly, whole tokens
// written ahead by the token loop while the chunk and the row have room for them, and the
// format's steps one at a time for what the loop leaves (an escape the chunk's end splits, a
// state in the middle of an escape, the row's last bytes).
#include "raster/rle.h"

namespace razaz {

namespace {

// One window of the token loop: its masks, the next token's start and the last escape decoded.
struct TokenWindow {
    const std::uint8_t* in;   // the window's first byte
    std::uint64_t escapes;    // bit k: byte k is 0x80; bit 63 also set, so the literals end there
    std::uint64_t counted;    // bit k: byte k + 1 is not 0x00, so an escape at k is 80 N V
    std::int32_t whole;       // escapes below this are decoded here (their tokens are whole)
    std::uint32_t start = 0;  // the next token's offset
    std::uint32_t lastEscape = kMaskWindow;  // the last escape decoded, kMaskWindow: none
};

// How a window's tokens ended.
enum class TokensEnd {
    Stopped,     // at the first escape not below `whole`, or when the row has no room left
    RunPending,  // at a run that reaches the row's end: written by write_pending_run
};

// The kinds of window, each with a token loop of its own.
enum class WindowKind {
    Mixed,  // literals and escapes: the literals before the next escape go out as one store
    Dense,  // escape sequences back to back: a branch asks whether the next token is one
};

// True for a window whose first kWholeTokens bytes all belong to escape sequences as far as the
// masks tell (the escape, the count, and the value when the count is not 0): a stream of short
// runs, a flat stretch. Its token loop asks by a branch whether the next token is an escape,
// which such content predicts; on mixed content that branch would miss. A value or count of
// 0x80 counts as an escape here, so a dense window may still hold a literal.
bool dense_window(const ByteMasks& masks, std::uint64_t counted) {
    const std::uint64_t covered =
        masks.escapes | masks.escapes << 1 | (masks.escapes & counted) << 2;
    return (~covered & ((std::uint64_t{1} << kWholeTokens) - 1)) == 0;
}

// The window's tokens from t.start, written ahead into w. A window, and the steps of its loop:
//
//   offset    0  1  2  3  4  5  6  7  8  9 10
//   byte     41 42 43 80 05 44 80 00 45 80 02 V  ..
//   escapes            1        1        1          (bit 63 too: the literals end there)
//   counted            1        0        1          at an escape: 80 N V, or 80 00
//   step     [------ 1 ------] [ 2 ] [---- 3 --] ..
//
//   1: copy64 from 41 (3 bytes real), fill32 of 44 (6 real)
//   2: copy64 of no literal (a Dense window skips it), fill32 of 80 (1 real)
//   3: copy64 from 45 (1 real), fill32 of V (3 real)
//
// Each step's escape comes from the masks alone (the lowest escape bit from the step's start,
// and one bit of `counted`), so no load from the data lies between one step and the next.
template <WindowKind kKind>
TokensEnd write_tokens(TokenWindow& t, LineWriter::Window& w, std::uint32_t rowBytes) {
    for (;;) {
        std::uint32_t e = t.start;  // the next escape
        if (kKind == WindowKind::Mixed || ((t.escapes >> t.start) & 1u) == 0) {
            e = lowest_bit(t.escapes & (~std::uint64_t{0} << t.start));  // bit 63 at the latest
            w.copy64(t.in + t.start, e - t.start);                       // the literals before it
        }
        if (static_cast<std::int32_t>(e) >= t.whole) {  // not whole here: the next window's
            t.start = e;
            return TokensEnd::Stopped;
        }
        const auto counted = static_cast<std::uint32_t>(t.counted >> e) & 1u;
        const std::uint32_t copies = t.in[e + 1] + 1u;    // 80 00: count 0, one copy
        const std::uint8_t byte = t.in[e + 2 * counted];  // 80 00: the escape byte itself
        t.lastEscape = e;
        t.start = e + 2 + counted;
        w.fill32(w.pos, byte);  // the copies, or the first kRunStore of them
        if (copies > LineWriter::kRunStore) {
            if (w.pos + copies + LineWriter::kRunStore <= w.aheadEnd) {  // the rest ahead too
                for (std::uint32_t k = LineWriter::kRunStore; k < copies;
                     k += LineWriter::kRunStore)
                    w.fill32(w.pos + k, byte);
            } else if (w.pos + copies < rowBytes) {  // the rest exactly, inside the row
                w.fill(byte, copies);
                if (!w.room()) return TokensEnd::Stopped;
                continue;
            } else {  // reaches the row's end
                return TokensEnd::RunPending;
            }
        }
        w.pos += copies;
        if (!w.room()) return TokensEnd::Stopped;
    }
}

// The last run among the tokens of a window that decoded an escape, or `before` when they hold
// none. The saved state shows the last run's count and value (the format's byte steps leave them
// there), so the decoder keeps them: the last escape decoded, or when it is an escaped 0x80, the
// last run before it, found by stepping through the tokens again on the masks alone.
const std::uint8_t* last_run(const TokenWindow& t, const std::uint8_t* before) {
    if (((t.counted >> t.lastEscape) & 1u) != 0) return t.in + t.lastEscape;
    const std::uint8_t* run = before;
    for (std::uint32_t start = 0;;) {
        const std::uint32_t e = lowest_bit(t.escapes & (~std::uint64_t{0} << start));
        if (e >= t.lastEscape) return run;  // that escape is set: the search stops there
        const auto counted = static_cast<std::uint32_t>(t.counted >> e) & 1u;
        if (counted != 0) run = t.in + e;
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
        const std::uint32_t n = std::min(left, line_.row_left());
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

// Whole tokens written ahead, window by window, while they lie in the chunk and the row has
// room for them. Stops at the chunk's end, at an escape in the chunk's last two bytes, when the
// row has no room for a token's ahead writes, and at a run reaching the row's end (pending).
void ByteRunReader::fast_tokens() {
    LineWriter::Window w = line_.window();  // the positions in locals, out of the stores' reach
    const std::uint8_t* in = in_;
    const std::uint32_t rowBytes = line_.row_bytes();
    const std::uint8_t* lastRun = nullptr;
    for (;;) {
        const auto left = static_cast<std::int32_t>(end_ - in);
        if (left <= 0) break;                            // the chunk is used up
        if (!w.room() && !line_.open_stretch(w)) break;  // the row's last bytes: exact steps
        const ByteMasks masks = byte_masks(in);
        TokenWindow t{
            in, masks.escapes | (std::uint64_t{1} << 63), ~masks.zeros >> 1,
            std::min(left - 2, std::int32_t{kWholeTokens})};  // count and value in the chunk
        const TokensEnd end = dense_window(masks, t.counted)
                                  ? write_tokens<WindowKind::Dense>(t, w, rowBytes)
                                  : write_tokens<WindowKind::Mixed>(t, w, rowBytes);
        if (end == TokensEnd::RunPending) {
            run_.state = RLE_RUN;
            run_.count = t.in[t.lastEscape + 1];  // not 0: more than kRunStore copies
            run_.value = t.in[t.lastEscape + 2];
            line_.commit(w);
            in_ = t.in + t.start;
            return;
        }
        if (t.lastEscape != kMaskWindow) lastRun = last_run(t, lastRun);  // for the saved state
        in = t.in + t.start;
        if (t.start == 0) break;  // an escape the chunk's end splits: exact steps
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
                const std::uint32_t n = std::min({escape_offset(in_), available, line_.row_left()});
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
