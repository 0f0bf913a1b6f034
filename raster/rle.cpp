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

// The index of the first escape byte in the word, or 8.
std::uint32_t first_escape(std::uint64_t word) {
    return static_cast<std::uint32_t>(std::countr_zero(escape_flags(word))) / 8u;  // 64: none
}

// The bytes before the first escape byte in p[0, limit), or limit; may look at up to 7 bytes
// past p + limit.
std::uint32_t literal_span(const std::uint8_t* p, std::uint32_t limit) {
    for (std::uint32_t i = 0; i < limit; i += 8) {
        const std::uint32_t k = first_escape(load_word(p + i));
        if (k < 8) return std::min(i + k, limit);
    }
    return limit;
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
// the row has room: a token's bytes go out as one 16-byte store and the positions advance by
// its real lengths, so nothing branches on a span's or a short run's length. Only the rare long
// tokens branch off: a literal span of 16 bytes or more (copied exactly) and a run of more than
// 16 copies (filled exactly, or left pending when it reaches the row's end). Stops at the last
// two bytes of the chunk and the last kAhead bytes of the row.
void ByteRunReader::ahead_tokens() {
    constexpr std::uint64_t kBytes = 0x0101010101010101u;
    if (end_ - in_ < 3 || !line_.ahead_room()) return;
    // The positions and the run's count and value live in locals here, out of reach of the
    // row's byte stores.
    LineWriter::Window w = line_.window();
    const std::uint8_t* in = in_;
    const std::uint8_t* const end = end_;
    std::uint32_t lastCount = run_.count, lastValue = run_.value;
    while (end - in >= 3) {
        if (!w.room()) {
            line_.commit(w);
            if (!line_.ahead_room()) break;
            w = line_.window();
        }
        const std::uint64_t w0 = load_word(in);
        if ((w0 & 0xFF) == kRleEscape) {
            const auto count = static_cast<std::uint32_t>(w0 >> 8) & 0xFF;
            if (count == 0) {  // 80 00: one literal 0x80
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
                LineWriter::store16(w, value * kBytes, value * kBytes, count + 1);
            } else if (count + 1 < line_.room_at(w)) {
                LineWriter::fill(w, static_cast<std::uint8_t>(value), count + 1);
            } else {
                run_.state = RLE_RUN;
                break;
            }
            continue;
        }
        // Literals up to the first escape, at most 16 at once (the escapes the reader puts
        // after the chunk's last byte end a span there): the second word's count is added only
        // when the first word holds none.
        const std::uint64_t w1 = load_word(in + 8);
        const std::uint64_t f0 = escape_flags(w0), f1 = escape_flags(w1);
        const auto literals = static_cast<std::uint32_t>(
            (std::countr_zero(f0) + (std::countr_zero(f1) & (0 - std::uint64_t{f0 == 0}))) / 8);
        const auto available = static_cast<std::uint32_t>(end - in);
        if (literals == 16) {
            const std::uint32_t n = literal_span(in, std::min(available, line_.room_at(w) - 1));
            LineWriter::copy(w, in, n);
            in += n;
            continue;
        }
        LineWriter::store16(w, w0, w1, literals);
        in += literals;
    }
    line_.commit(w);
    in_ = in;
    run_.count = static_cast<std::uint16_t>(lastCount);
    run_.value = static_cast<std::uint8_t>(lastValue);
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
                const std::uint32_t n = literal_span(in_, std::min(available, line_.room()));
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
