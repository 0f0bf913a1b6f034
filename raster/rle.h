// The byte-run decoder for type 2 rows. Encoding, byte by byte:
//   b (b != 0x80)   one literal byte b
//   80 00           one literal 0x80
//   80 N V (N > 0)  N + 1 copies of V
// The decoded bytes are one stream cut into rows; runs and escapes cross row ends freely.
#pragma once

#include <array>

#include "raster/byte_masks.h"
#include "raster/row_reader.h"

namespace razaz {

inline constexpr std::uint8_t kRleEscape = 0x80;

// The token loop decodes, in a window of kMaskWindow bytes, the escapes that lie below
// kWholeTokens: each has its count and value inside the window, and the next token starts inside
// it too (at 60 + 3 at the latest), so the masks are never shifted by their full width. A token's
// literals end below kWholeTokens, so its run store ends within kRoom bytes of its start.
inline constexpr std::uint32_t kWholeTokens = kMaskWindow - 3;
static_assert(LineWriter::kRoom == kWholeTokens + LineWriter::kRunStore);
static_assert(LineWriter::kAhead <= LineWriter::kRoom);

// The offset of the first escape byte at or after p in the chunk copy, 128 if none lies in the
// 128 bytes from p. The escape bytes after the data put one at the data's end at the latest.
inline std::uint32_t escape_offset(const std::uint8_t* p) {
    const std::uint64_t first = byte_masks(p).escapes;
    if (first != 0) return lowest_bit(first);
    const std::uint64_t second = byte_masks(p + kMaskWindow).escapes;
    return second != 0 ? kMaskWindow + lowest_bit(second) : 2 * kMaskWindow;
}

class ByteRunReader : public RowReader {
public:
    explicit ByteRunReader(RasProc& proc);

    bool run_pending() const { return run_.state == RLE_RUN; }
    // Reads the next chunk; decode_chunk copies it where the token loop's wide loads may read
    // it, unless it goes into the row as it stands.
    Flow refill() {
        const Flow flow = RowReader::refill();
        copied_ = false;
        return flow;
    }
    // Writes what is left of the pending run, delivering the rows it completes.
    Flow write_pending_run();
    // Decodes the chunk until it is used up or a run is pending (Go), or a row delivery asks
    // to stop (Stop). The one place the ways of decoding are chosen. A chunk just read that
    // holds no escape and ends inside the row goes from the input buffer into the row as one copy
    // (the most frequent chunk of a picture with few runs), any other is copied into chunk_
    // first. While the decoder waits for a literal or an escape: a rest of the chunk without
    // escapes, inside the row, as one exact copy, or else the fast token loop. The exact state
    // machine for whatever they leave: an escape in the chunk's last two bytes (which a refill may
    // split), a state in the middle of an escape, and the row's last bytes.
    Flow decode_chunk() {
        bool checked = false;  // the rest of the chunk is known to hold an escape or the row's end
        if (!copied_) {
            copied_ = true;
            checked = run_.state == RLE_LITERAL;
            if (checked && copy_literal_chunk()) return Flow::Go;
            copy_chunk();
        }
        for (;;) {
            if (run_.state == RLE_LITERAL && (checked || !copy_literal_rest())) fast_tokens();
            checked = false;
            if (run_.state == RLE_RUN || input_used_up()) return Flow::Go;
            if (exact_step() == Flow::Stop) return Flow::Stop;
        }
    }

private:
    // inBuf's bytes, then escape bytes for one mask window past the data, then room for the
    // widest load and ahead copy from the chunk's last position.
    static constexpr std::size_t kChunkCopy = 2 * kInBufBytes;
    // The decoder reads 64-byte windows from any position of the chunk: it reads a copy of
    // inBuf (whose block ends with its 128 bytes) in which escape bytes follow the data, so
    // every search for the next escape stops at the data's end at the latest.
    void copy_chunk() {
        std::memcpy(chunk_.data(), input_, kInBufBytes);
        std::memset(chunk_.data() + (end_ - block_), kRleEscape, kMaskWindow);
    }

    // True when the rest of the chunk holds no escape and ends inside the row: then it is
    // copied.
    bool copy_literal_rest() {
        const auto available = static_cast<std::uint32_t>(end_ - in_);
        if (available >= line_.row_left() || escape_offset(in_) < available) return false;
        line_.exact().copy(in_, available);
        in_ = end_;
        return true;
    }
    // True when the chunk just read holds no escape and ends inside the row: then it is copied
    // from the input buffer itself, whose 128 bytes the escape search may read, with no copy of
    // the chunk.
    bool copy_literal_chunk() {
        const auto available = static_cast<std::uint32_t>(end_ - in_);
        if (available >= line_.row_left() || escape_offset(input_) < available) return false;
        if (available == kInBufBytes) {
            line_.exact().copy_chunk(input_);
        } else {
            line_.exact().copy(input_, available);
        }
        in_ = end_;
        return true;
    }
    void fast_tokens();
    Flow exact_step();
    Flow put_exact(std::uint8_t b);

    bool copied_ = true;  // chunk_ holds the chunk in block_ (a fresh chunk is copied on use)
    alignas(64) std::array<std::uint8_t, kChunkCopy> chunk_{};
};

}  // namespace razaz
