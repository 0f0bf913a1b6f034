// The working parts of one VwStreamRead call: the input chunk, the row being assembled, the run
// decoder's state, and the only places where the call can end early. While the call runs, the
// input position, the row position and the run state live here; they are handed back to the
// reading state (sync) at exactly one place, reached from the two points where the host can
// see them: a row delivery and a used-up chunk. Every suspension goes through refill() (the input
// ended) or deliver_row() (the host asked to stop), so a search for them finds them all.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "filter/routines.h"
#include "raster/format.h"
#include "raster/stream_calls.h"

namespace razaz {

// What the row loop does next.
enum class Flow {
    Go,         // keep going
    Stop,       // the host asked to stop after the row just delivered
    EndOfData,  // the stream has no more bytes
};

// rleState values, as the host sees them in the saved state. The state says what the next
// input byte means, so the decoder can stop after any row and resume at any byte, mid-escape
// or mid-run.
enum RleState : std::uint8_t {
    RLE_LITERAL = RAS_RLE_LITERAL,        // a literal, or the escape byte
    RLE_WANT_COUNT = RAS_RLE_WANT_COUNT,  // escape consumed: the count
    RLE_WANT_VALUE = RAS_RLE_WANT_VALUE,  // count N >= 1 kept in rleCount: the value
    RLE_RUN = RAS_RLE_RUN,                // value kept in rleValue: rleCount + 1 copies to write
};

// The row in lineBuf, and the one piece of code that writes row bytes: every write goes
// through a Window, either the writer's own or a copy a decoder's hot loop holds in locals
// and hands back with commit().
//
// Writes are exact (copy, fill, put) or ahead (copy64, fill32): an ahead write stores a whole
// block and the position advances by the real length only, so the block's tail lands on bytes
// the row has not reached yet. The slack rule that keeps this invisible:
//   - an ahead write is allowed only while pos + kRoom <= aheadEnd <= rowBytes (room()), and a
//     token's ahead writes reach at most kRoom bytes past its start, so no byte at or past
//     rowBytes is ever written and an ahead write never completes a row;
//   - bytes ahead writes left past pos lie in [pos, pos + kAhead), never past aheadEnd;
//   - the bytes an ahead write may cover, [shadowStart, aheadEnd), are copied to shadow_
//     before any of them is written (open_stretch), and restore() puts back [pos, pos + kAhead)
//     from that copy whenever the host could see a partial row: when the chunk is used up,
//     since the next Read may end the data and deliver the row as it stands, and before the
//     next stretch is opened.
// Every byte below pos is the row's own, every byte from pos on holds what the previous row
// left there once restore() has run.
class LineWriter {
public:
    static constexpr std::uint32_t kAhead = 64;     // copy64: a token's literals, the widest
    static constexpr std::uint32_t kRunStore = 32;  // fill32: a run's copies
    // The most one token's ahead writes cover: its literals (kAhead), then its run store, which
    // the run decoder starts within kWholeTokens bytes of the token's start (raster/rle.h); the
    // stores of a longer run are checked against aheadEnd one by one.
    static constexpr std::uint32_t kRoom = 93;
    static constexpr std::uint32_t kStretch = 1024;  // bytes kept aside per stretch

    struct Window {
        std::uint8_t* line;
        std::uint32_t pos;
        std::uint32_t aheadEnd;  // <= pos: no stretch open

        // Room for one more token's ahead writes.
        bool room() const { return pos + kRoom <= aheadEnd; }

        // Exact writes: the n bytes are the row's, n <= rowBytes - pos.
        void copy(const std::uint8_t* from, std::uint32_t n) {
            std::memcpy(line + pos, from, n);
            pos += n;
        }
        void fill(std::uint8_t value, std::uint32_t n) {
            std::memset(line + pos, value, n);
            pos += n;
        }
        void put(std::uint8_t b) { line[pos++] = b; }
        // A whole input chunk, as one fixed-size copy; the same n <= rowBytes - pos rule.
        void copy_chunk(const std::uint8_t* from) {
            std::memcpy(line + pos, from, kInBufBytes);
            pos += kInBufBytes;
        }

        // Ahead writes, while room(): kAhead bytes from `from` of which n < kAhead are real;
        // kRunStore copies of value at `at` (pos or past it), of which the caller counts the
        // real ones.
        void copy64(const std::uint8_t* from, std::uint32_t n) {
            std::memcpy(line + pos, from, kAhead);
            pos += n;
        }
        void fill32(std::uint32_t at, std::uint8_t value) {
            const std::uint64_t word = value * std::uint64_t{0x0101010101010101u};
            for (std::uint32_t k = 0; k < kRunStore; k += 8) std::memcpy(line + at + k, &word, 8);
        }
    };

    LineWriter(std::uint8_t* line, std::uint32_t rowBytes) : w_{line, 0, 0}, rowBytes_(rowBytes) {}

    std::uint32_t row_left() const { return rowBytes_ - w_.pos; }
    std::uint32_t row_bytes() const { return rowBytes_; }
    bool row_full() const { return w_.pos == rowBytes_; }
    bool row_started() const { return w_.pos != 0; }
    void new_row() { w_.pos = shadowStart_ = w_.aheadEnd = 0; }

    // The exact writes on the writer's own window.
    Window& exact() { return w_; }

    Window window() const { return w_; }
    void commit(const Window& w) { w_ = w; }

    // A new stretch at the window's position when the row still has room for a token's ahead
    // writes after it; false when it has not (the rest of the row is written exactly).
    bool open_stretch(Window& w) {
        if (w.pos + kRoom > rowBytes_) return false;
        w_ = w;
        restore();
        shadowStart_ = w_.pos;
        w_.aheadEnd = std::min(w_.pos + kStretch, rowBytes_);
        std::memcpy(shadow_.data(), w_.line + w_.pos, w_.aheadEnd - w_.pos);
        w = w_;
        return true;
    }

    // Puts back the bytes ahead writes may have covered past pos, with a fixed-size copy
    // unless the stretch ends closer than that.
    void restore() {
        if (w_.pos >= w_.aheadEnd) return;
        const std::uint8_t* kept = shadow_.data() + (w_.pos - shadowStart_);
        if (w_.aheadEnd - w_.pos >= kAhead) {
            std::memcpy(w_.line + w_.pos, kept, kAhead);
        } else {
            std::memcpy(w_.line + w_.pos, kept, w_.aheadEnd - w_.pos);
        }
    }

private:
    Window w_;
    const std::uint32_t rowBytes_;
    std::uint32_t shadowStart_ = 0;
    std::array<std::uint8_t, kStretch> shadow_;
};

class RowReader {
public:
    explicit RowReader(RasProc& proc)
        : proc_(proc),
          state_(proc.state),
          line_(proc.lineBuf, proc.rowBytes),
          run_{state_.rleState, state_.rleValue, state_.rleCount},
          input_(proc.ownInBuf),
          block_(input_) {
        in_ = end_ = block_ + state_.bufPos;
        if (state_.bufCount > 0) end_ += state_.bufCount;
    }

    // Invariant: the unconsumed input is [in_, end_) in block_, which holds inBuf's bytes, and
    // the stream stands just past the last chunk read.
    bool input_used_up() const { return in_ >= end_; }

    // Suspension point: hands the positions back, puts back what ahead writes covered, and
    // reads the next chunk into inBuf; EndOfData when the stream reports no bytes.
    Flow refill() {
        sync(run_);
        line_.restore();
        state_.bufCount = stream_read(proc_.stream, input_, kInBufBytes);
        if (state_.bufCount == 0) return Flow::EndOfData;
        state_.bufPos = 0;
        in_ = block_;
        end_ = block_ + std::max(state_.bufCount, 0);
        return Flow::Go;
    }

    bool row_started() const { return line_.row_started(); }

protected:
    // The run decoder's state, as rleState, rleValue and rleCount.
    struct Run {
        std::uint8_t state;
        std::uint8_t value;
        std::uint16_t count;
    };

    // Suspension point: the row is complete; the host receives it and may ask to stop. The
    // run state the host sees is `published`: a stop inside a pending run's delivery publishes
    // the copies still to write, not the run as it stood before them.
    Flow deliver_row(const Run& published) {
        sync(published);
        line_.new_row();
        so_scan_line(proc_);
        const std::int32_t answer = so_progress(proc_, SOPROG_SCANLINE);
        return (answer & 0xFFFF) == SOPROG_STOP ? Flow::Stop : Flow::Go;
    }
    Flow deliver_row() { return deliver_row(run_); }

    RasProc& proc_;
    RasReadState& state_;
    LineWriter line_;
    Run run_;
    // The instance's own input buffer. Every Read goes into it, whatever inBuf names: a host
    // may put a state back from inside an output routine, in the middle of this call, and the
    // chunk must still arrive where the decoding reads it.
    std::uint8_t* const input_;
    const std::uint8_t* block_;  // the input buffer's bytes: the buffer itself, or a reader's copy
    const std::uint8_t* in_;
    const std::uint8_t* end_;

private:
    void sync(const Run& run) {
        state_.inBuf = input_;
        state_.bufPos = static_cast<std::int32_t>(in_ - block_);
        state_.bufCount = static_cast<std::int32_t>(end_ - in_);
        state_.rleState = run.state;
        state_.rleValue = run.value;
        state_.rleCount = run.count;
    }
};

}  // namespace razaz
