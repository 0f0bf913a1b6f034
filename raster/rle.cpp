#include "raster/rle.h"

#include <bit>

namespace {

// Eight input bytes as one word, the first byte lowest, on either byte order.
std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// Flags the escape bytes of a word. In x = word ^ 0x80..80 an escape byte is a zero byte, and
// the lowest byte flagged by (x - 0x01..01) & ~x & 0x80..80 is the first zero byte (flags above
// it may be false, flags below it never are).
std::uint64_t escape_flags(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const std::uint64_t x = word ^ kHighs;
    return (x - kOnes) & ~x & kHighs;
}

// The number of bytes before the first escape byte in p[0, limit), or limit.
std::uint32_t bytes_before_escape(const std::uint8_t* p, std::uint32_t limit) {
    const void* escape = std::memchr(p, kRleEscape, limit);
    return escape != nullptr
               ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(escape) - p)
               : limit;
}

}  // namespace

// Pending run: rleCount + 1 copies of rleValue. A row it completes is delivered; a stop there
// keeps the copies still to write (k > 0 of them as count k - 1), or none as the literal state.
Flow ByteRunReader::write_pending_run() {
    std::uint32_t left = run_.count + 1u;
    for (;;) {
        const std::uint32_t n = std::min(left, line_.room());
        line_.fill(run_.value, n);
        left -= n;
        if (!line_.row_full()) break;
        const Run during = run_;
        if (left > 0) {
            run_.count = static_cast<std::uint16_t>(left - 1);
        } else {
            run_.state = RLE_LITERAL;
        }
        if (deliver_row() == Flow::Stop) return Flow::Stop;
        run_ = during;
        if (left == 0) break;
    }
    run_.state = RLE_LITERAL;
    return Flow::Go;
}

Flow ByteRunReader::decode_chunk() {
    for (;;) {
        if (run_.state == RLE_LITERAL) ahead_tokens();
        if (run_.state == RLE_RUN || input_used_up()) return Flow::Go;
        if (exact_step() == Flow::Stop) return Flow::Stop;
    }
}

// Whole escape sequences and literal spans, written ahead, while they lie in the chunk and
// the row has room: a short token's bytes go out as one 16-byte store and the positions
// advance by its real lengths, so nothing branches on a span's or a short run's length. Long
// tokens are written exactly: a literal span of 16 bytes or more (up to its escape, found by
// memchr) and a run of more than 16 copies (filled, or left pending when it reaches the row's
// end). Stops at the last two bytes of the chunk and the last kAhead bytes of the row.
void ByteRunReader::ahead_tokens() {
    // A chunk of literals only, inside the row, is one exact copy.
    const auto available = static_cast<std::uint32_t>(end_ - in_);
    if (available < line_.room() && bytes_before_escape(in_, available) == available) {
        line_.copy(in_, available);
        in_ = end_;
        return;
    }
    // Otherwise the main part of the chunk is read in place, where 16-byte loads stay inside
    // inBuf, and its last 16 bytes from a copy with escape bytes after the data.
    const std::uint8_t* const blockTail = block_ + kInBufBytes - kTailBytes;
    if (in_ <= blockTail && !ahead_tokens_in(in_, end_, blockTail)) return;
    if (end_ - in_ < 3) return;
    std::array<std::uint8_t, 2 * kTailBytes> tail;
    std::memcpy(tail.data(), blockTail, kTailBytes);
    const std::uint8_t* const tailEnd = tail.data() + (end_ - blockTail);
    std::memset(tail.data() + (end_ - blockTail), kRleEscape, kTailBytes);
    const std::uint8_t* in = tail.data() + (in_ - blockTail);
    ahead_tokens_in(in, tailEnd, tailEnd);
    in_ = blockTail + (in - tail.data());
}

// The token loop over input [in, end), 16 bytes readable from any position up to `last`;
// true when it stopped only because `in` passed `last`.
bool ByteRunReader::ahead_tokens_in(const std::uint8_t*& inRef, const std::uint8_t* end,
                                    const std::uint8_t* last) {
    constexpr std::uint64_t kBytes = 0x0101010101010101u;
    // The positions and the run's count and value live in locals here, out of reach of the
    // row's byte stores.
    LineWriter::Window w = line_.window();
    const std::uint8_t* in = inRef;
    const std::uint32_t rowBytes = line_.row_bytes();
    std::uint32_t lastCount = run_.count, lastValue = run_.value;
    // Before a short token's ahead write: a new stretch when this one is used up (the row has
    // more than kAhead bytes to go, so there is always room for one).
    auto make_room = [&] {
        if (w.room()) return;
        line_.commit(w);
        line_.ahead_room();
        w = line_.window();
    };
    bool passedLast = false;
    for (;;) {
        if (end - in < 3 || w.pos + LineWriter::kAhead >= rowBytes) break;
        if (in > last) {
            passedLast = true;
            break;
        }
        const std::uint64_t w0 = load_word(in);
        if ((w0 & 0xFF) == kRleEscape) {
            const auto count = static_cast<std::uint32_t>(w0 >> 8) & 0xFF;
            if (count == 0) {  // 80 00: one literal 0x80
                make_room();
                LineWriter::store16(w, kRleEscape * kBytes, kRleEscape * kBytes, 1);
                in += 2;
                continue;
            }
            // 80 N V: N + 1 copies of V
            const auto value = static_cast<std::uint32_t>(w0 >> 16) & 0xFF;
            in += 3;
            lastCount = count;
            lastValue = value;
            if (count < LineWriter::kAhead) {
                make_room();
                LineWriter::store16(w, value * kBytes, value * kBytes, count + 1);
            } else if (count + 1 < rowBytes - w.pos) {
                LineWriter::fill(w, static_cast<std::uint8_t>(value), count + 1);
            } else {
                run_.state = RLE_RUN;  // reaches the row's end: written by write_pending_run
                break;
            }
            continue;
        }
        // Literals up to the first escape, at most 16 at once and never past the data: the
        // second word's count is added only when the first word holds none.
        const std::uint64_t w1 = load_word(in + 8);
        const std::uint64_t f0 = escape_flags(w0), f1 = escape_flags(w1);
        const auto available = static_cast<std::uint32_t>(end - in);
        const auto literals = std::min(
            static_cast<std::uint32_t>(
                (std::countr_zero(f0) + (std::countr_zero(f1) & (0 - std::uint64_t{f0 == 0}))) / 8),
            available);
        if (literals == 16) {
            // A long span, copied exactly up to its escape, the chunk's end, or the row's
            // last byte.
            const auto limit = std::min(available, rowBytes - w.pos - 1);
            const std::uint32_t n = 16 + bytes_before_escape(in + 16, limit - 16);
            LineWriter::copy(w, in, n);
            in += n;
            continue;
        }
        make_room();
        LineWriter::store16(w, w0, w1, literals);
        in += literals;
    }
    line_.commit(w);
    inRef = in;
    run_.count = static_cast<std::uint16_t>(lastCount);
    run_.value = static_cast<std::uint8_t>(lastValue);
    return passedLast;
}

Flow ByteRunReader::put_exact(std::uint8_t b) {
    line_.put(b);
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
                const std::uint32_t n = bytes_before_escape(in_, std::min(available, line_.room()));
                line_.copy(in_, n);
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
