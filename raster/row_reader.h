// The working parts of one VwStreamRead call: the input chunk, the row being assembled, the run
// decoder's state, and the only places where the call can end early. While the call runs, the
// input position, the row position and the run state live here; they are handed back to the
// reading state (sync) at exactly two points, a row delivery and a used-up chunk, which are the
// only points where the host can see them. Every suspension goes through refill() (the input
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

// The row in lineBuf, and the one piece of code that writes row bytes.
//
// Writes are exact (copy, fill, put) or ahead (store16): an ahead write stores a whole
// 16-byte word and the position advances by the real length only, so the word's tail
// lands on bytes the row has not reached yet. The slack rule that keeps this invisible:
//   - an ahead write is allowed only while pos + kAhead < aheadEnd_ <= rowBytes, so no byte at
//     or past rowBytes is ever written and an ahead write never completes a row;
//   - the bytes an ahead write may cover, [shadowStart_, aheadEnd_), are copied to shadow_
//     before any of them is written (open_stretch), and restore() puts back [pos, pos + kAhead)
//     from that copy whenever the host could see a partial row: when the chunk is used up,
//     since the next Read may end the data and deliver the row as it stands.
// Every byte below pos is the row's own, every byte from pos on holds what the previous row
// left there once restore() has run.
class LineWriter {
public:
    static constexpr std::uint32_t kAhead = 16;     // the widest ahead write
    static constexpr std::uint32_t kStretch = 256;  // bytes kept aside per stretch

    // The row as a decoder's hot loop holds it in locals between ahead_room() and commit():
    // the buffer, the position, and the end of the stretch ahead writes may cover.
    struct Window {
        std::uint8_t* line;
        std::uint32_t pos;
        std::uint32_t aheadEnd;
        bool room() const { return pos + kAhead < aheadEnd; }
    };
    LineWriter(std::uint8_t* line, std::uint32_t rowBytes) : line_(line), rowBytes_(rowBytes) {}

    std::uint32_t room() const { return rowBytes_ - pos_; }
    std::uint32_t row_bytes() const { return rowBytes_; }
    bool row_full() const { return pos_ == rowBytes_; }
    bool row_started() const { return pos_ != 0; }
    void new_row() { pos_ = shadowStart_ = aheadEnd_ = 0; }

    // True when an ahead write fits; opens a new stretch when the current one is used up and
    // the row still has more than kAhead bytes to go.
    bool ahead_room() {
        if (pos_ + kAhead < aheadEnd_) return true;
        if (pos_ + kAhead >= rowBytes_) return false;
        open_stretch();
        return true;
    }

    // Exact writes: n <= room().
    void copy(const std::uint8_t* from, std::uint32_t n) {
        std::memcpy(line_ + pos_, from, n);
        pos_ += n;
    }
    void fill(std::uint8_t value, std::uint32_t n) {
        std::memset(line_ + pos_, value, n);
        pos_ += n;
    }
    void put(std::uint8_t b) { line_[pos_++] = b; }

    Window window() const { return {line_, pos_, aheadEnd_}; }
    void commit(const Window& w) { pos_ = w.pos; }

    // Ahead write, while w.room(): the 16 bytes of the words lo and hi, in memory order, n <= 16
    // of them real.
    static void store16(Window& w, std::uint64_t lo, std::uint64_t hi, std::uint32_t n) {
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap64(lo);
            hi = __builtin_bswap64(hi);
        }
        std::memcpy(w.line + w.pos, &lo, 8);
        std::memcpy(w.line + w.pos + 8, &hi, 8);
        w.pos += n;
    }
    // Exact writes through a window.
    static void copy(Window& w, const std::uint8_t* from, std::uint32_t n) {
        std::memcpy(w.line + w.pos, from, n);
        w.pos += n;
    }
    static void fill(Window& w, std::uint8_t value, std::uint32_t n) {
        std::memset(w.line + w.pos, value, n);
        w.pos += n;
    }

    // Puts back the bytes ahead writes may have covered past pos.
    void restore() {
        if (pos_ >= aheadEnd_) return;
        const std::uint8_t* kept = shadow_.data() + (pos_ - shadowStart_);
        if (aheadEnd_ - pos_ >= kAhead) {
            std::memcpy(line_ + pos_, kept, kAhead);
        } else {
            std::memcpy(line_ + pos_, kept, aheadEnd_ - pos_);
        }
    }

private:
    void open_stretch() {
        restore();
        shadowStart_ = pos_;
        aheadEnd_ = std::min(pos_ + kStretch, rowBytes_);
        if (aheadEnd_ - pos_ == kStretch) {
            std::memcpy(shadow_.data(), line_ + pos_, kStretch);
        } else {
            std::memcpy(shadow_.data(), line_ + pos_, aheadEnd_ - pos_);
        }
    }

    std::uint8_t* const line_;
    const std::uint32_t rowBytes_;
    std::uint32_t pos_ = 0;
    std::uint32_t shadowStart_ = 0, aheadEnd_ = 0;  // aheadEnd_ <= pos_: no stretch open
    std::array<std::uint8_t, kStretch> shadow_;
};

class RowReader {
public:
    explicit RowReader(RasProc& proc)
        : proc_(proc),
          state_(proc.state),
          line_(proc.lineBuf, proc.rowBytes),
          run_{state_.rleState, state_.rleValue, state_.rleCount},
          block_(state_.inBuf) {
        in_ = end_ = block_ + state_.bufPos;
        if (state_.bufCount > 0) end_ += state_.bufCount;
    }

    // Invariant: the unconsumed input is [in_, end_) in inBuf, and the stream stands just past
    // the last chunk read.
    bool input_used_up() const { return in_ >= end_; }

    // Suspension point: hands the positions back, puts back what ahead writes covered, and
    // reads the next chunk; EndOfData when the stream reports no bytes.
    Flow refill() {
        sync();
        line_.restore();
        state_.bufCount = stream_read(proc_.stream, state_.inBuf, kInBufBytes);
        if (state_.bufCount == 0) return Flow::EndOfData;
        state_.bufPos = 0;
        in_ = block_;
        end_ = block_ + std::max(state_.bufCount, 0);
        return Flow::Go;
    }

    // Suspension point: the row is complete; the host receives it and may ask to stop.
    Flow deliver_row() {
        sync();
        line_.new_row();
        so_scan_line(proc_);
        const std::int32_t answer = so_progress(proc_, SOPROG_SCANLINE);
        return (answer & 0xFFFF) == SOPROG_STOP ? Flow::Stop : Flow::Go;
    }

    bool row_started() const { return line_.row_started(); }

protected:
    // The run decoder's state, as rleState, rleValue and rleCount.
    struct Run {
        std::uint8_t state;
        std::uint8_t value;
        std::uint16_t count;
    };

    RasProc& proc_;
    RasReadState& state_;
    LineWriter line_;
    Run run_;
    const std::uint8_t* const block_;  // inBuf, kInBufBytes long
    const std::uint8_t* in_;
    const std::uint8_t* end_;

private:
    void sync() {
        state_.bufPos = static_cast<std::int32_t>(in_ - block_);
        state_.bufCount = static_cast<std::int32_t>(end_ - in_);
        state_.rleState = run_.state;
        state_.rleValue = run_.value;
        state_.rleCount = run_.count;
    }
};
