#include "raster/rle.h"

#include <algorithm>
#include <bit>

namespace {

// The number of bytes before the first escape byte in p[0, limit), or limit. Eight bytes are
// tested at a time: in x = word ^ 0x80..80 an escape byte is a zero byte, and the lowest byte
// flagged by (x - 0x01..01) & ~x & 0x80..80 is the first zero byte (flags above it may be
// false, flags below it never are).
std::uint32_t literal_span(const std::uint8_t* p, std::uint32_t limit) {
    std::uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
        // Short spans are settled here; a long one goes on to memchr, which is faster there.
        for (; i + 8 <= limit && i < 16; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            const std::uint64_t x = word ^ kHighs;
            const std::uint64_t zeros = (x - kOnes) & ~x & kHighs;
            if (zeros != 0) return i + static_cast<std::uint32_t>(std::countr_zero(zeros) / 8);
        }
    }
    if (limit - i > 8) {
        const void* escape = std::memchr(p + i, kRleEscape, limit - i);
        return escape != nullptr
                   ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(escape) - p)
                   : limit;
    }
    for (; i < limit; ++i)
        if (p[i] == kRleEscape) return i;
    return limit;
}

// Copies n bytes, 1 <= n <= 8, as two overlapping fixed-size moves: no call, one branch, and
// nothing written outside to[0, n).
inline void copy_small(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n >= 2) {
        std::uint16_t a, b;
        std::memcpy(&a, from, 2);
        std::memcpy(&b, from + n - 2, 2);
        std::memcpy(to, &a, 2);
        std::memcpy(to + n - 2, &b, 2);
    } else {
        to[0] = from[0];
    }
}

// Writes n copies of value, 1 <= n <= 8, the same way. A single copy comes only from a
// restored count of 0 in RLE_WANT_VALUE, which stands for one copy.
inline void fill_small(std::uint8_t* to, std::uint8_t value, std::uint32_t n) {
    if (n >= 4) {
        const std::uint32_t v = value * 0x01010101u;
        std::memcpy(to, &v, 4);
        std::memcpy(to + n - 4, &v, 4);
    } else if (n >= 2) {
        const auto v = static_cast<std::uint16_t>(value * 0x0101u);
        std::memcpy(to, &v, 2);
        std::memcpy(to + n - 2, &v, 2);
    } else {
        to[0] = value;
    }
}

}  // namespace

Flow rle_write_pending_run(RowReader& reader) {
    RasReadState& s = reader.state();
    std::uint32_t left = s.rleCount + 1u;
    while (left > 0) {
        const std::uint32_t n = std::min(left, reader.room());
        left -= n;
        if (reader.fill(s.rleValue, n) == Flow::Stop) {
            // The run's progress is kept so the next call writes exactly the copies left.
            if (left > 0) {
                s.rleCount = static_cast<std::uint16_t>(left - 1);
            } else {
                s.rleState = RLE_LITERAL;
            }
            return Flow::Stop;
        }
    }
    s.rleState = RLE_LITERAL;
    return Flow::Go;
}

namespace {

// Decodes one input chunk. While it runs, the input position and the row position live in
// locals; they are handed back to the reading state (sync) before every point where the host
// can see them — a row delivery, a pending run written by rle_write_pending_run, the end of the
// chunk — so a stop leaves exactly the state the byte-at-a-time description would.
class ChunkDecoder {
public:
    explicit ChunkDecoder(RowReader& reader)
        : reader_(reader), s_(reader.state()), line_(reader.line()), rowBytes_(reader.row_bytes()) {
        reload();
    }

    Flow run() {
        while (in_ < end_) {
            if (step() == Flow::Stop) return Flow::Stop;
        }
        sync();
        return Flow::Go;
    }

private:
    Flow step() {
        switch (s_.rleState) {
            case RLE_WANT_COUNT: {
                const std::uint8_t count = *in_++;
                if (count == 0) {
                    s_.rleState = RLE_LITERAL;
                    return put(kRleEscape);
                }
                s_.rleCount = count;
                s_.rleState = RLE_WANT_VALUE;
                return Flow::Go;
            }
            case RLE_WANT_VALUE: s_.rleState = RLE_LITERAL; return run_of(s_.rleCount, *in_++);
            case RLE_RUN:
                // read_rows writes a pending run before it hands over any input, so this is
                // not reached; a run is still finished before the next byte is read.
                return pending_run();
            case RLE_LITERAL:
            default: {
                // VwStreamRead turns a restored state the decoder never writes into
                // RLE_LITERAL before any decoding, so only RLE_LITERAL reaches here.
                if (*in_ != kRleEscape) return literals();
                // Escape sequences that lie whole in the chunk are taken in one step.
                const std::ptrdiff_t available = end_ - in_;
                if (available >= 2 && in_[1] == 0) {  // 80 00: one literal 0x80
                    in_ += 2;
                    return put(kRleEscape);
                }
                if (available >= 3) {  // 80 N V: N + 1 copies of V
                    const std::uint8_t count = in_[1], value = in_[2];
                    in_ += 3;
                    return run_of(count, value);
                }
                ++in_;
                s_.rleState = RLE_WANT_COUNT;
                return Flow::Go;
            }
        }
    }

    // Literal bytes up to the next escape byte, the end of the chunk, or the end of the row.
    Flow literals() {
        const auto limit =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(end_ - in_), rowBytes_ - pos_);
        const std::uint32_t n = literal_span(in_, limit);
        if (n <= 8) {
            copy_small(line_ + pos_, in_, n);
        } else {
            std::memcpy(line_ + pos_, in_, n);
        }
        in_ += n;
        pos_ += n;
        return pos_ == rowBytes_ ? deliver() : Flow::Go;
    }

    Flow put(std::uint8_t b) {
        line_[pos_++] = b;
        return pos_ == rowBytes_ ? deliver() : Flow::Go;
    }

    // The value byte of a run has been consumed. A run that stays inside the row needs no
    // delivery, so it cannot be stopped part-way and is written here at once; one that reaches
    // the row's end goes through the resumable path.
    Flow run_of(std::uint16_t count, std::uint8_t value) {
        s_.rleCount = count;
        s_.rleValue = value;
        const std::uint32_t copies = count + 1u;
        if (copies < rowBytes_ - pos_) {
            std::uint8_t* const to = line_ + pos_;
            if (copies <= 8) {
                fill_small(to, value, copies);
            } else {
                std::memset(to, value, copies);
            }
            pos_ += copies;
            return Flow::Go;
        }
        s_.rleState = RLE_RUN;
        return pending_run();
    }

    Flow pending_run() {
        sync();
        const Flow flow = rle_write_pending_run(reader_);
        reload();
        return flow;
    }

    Flow deliver() {
        sync();
        const Flow flow = reader_.deliver_row();
        reload();
        return flow;
    }

    void sync() {
        reader_.consume(static_cast<std::int32_t>(in_ - reader_.next_input()));
        reader_.set_line_pos(pos_);
    }
    void reload() {
        in_ = reader_.next_input();
        end_ = in_ + reader_.available();
        pos_ = reader_.line_pos();
    }

    RowReader& reader_;
    RasReadState& s_;
    std::uint8_t* const line_;
    const std::uint32_t rowBytes_;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint32_t pos_ = 0;
};

}  // namespace

Flow rle_decode_chunk(RowReader& reader) { return ChunkDecoder(reader).run(); }
