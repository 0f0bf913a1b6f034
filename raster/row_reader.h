// The working parts of one VwStreamRead call: the input chunk, the row being assembled, and the
// only two places where the call can end early. Every suspension goes through refill() (the
// input ended) or deliver_row() (the host asked to stop), so a search for them finds them all.
#pragma once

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

class RowReader {
public:
    explicit RowReader(RasProc& proc) : proc_(proc), state_(proc.state) {}

    // Invariant: the unconsumed input is inBuf[bufPos, bufPos + bufCount), and the stream
    // stands just past the last chunk read; lineBuf[0, linePos) is the row so far.
    bool input_empty() const { return state_.bufCount <= 0; }
    std::int32_t available() const { return state_.bufCount; }
    const std::uint8_t* next_input() const { return state_.inBuf + state_.bufPos; }
    void consume(std::int32_t n) {
        state_.bufPos += n;
        state_.bufCount -= n;
    }

    // Bytes still missing from the current row.
    std::uint32_t room() const { return proc_.rowBytes - linePos_; }
    bool row_started() const { return linePos_ != 0; }

    // Appends n bytes (n <= room()); a completed row is delivered at once.
    Flow copy(const std::uint8_t* from, std::uint32_t n) {
        std::memcpy(proc_.lineBuf + linePos_, from, n);
        return advance(n);
    }
    Flow fill(std::uint8_t value, std::uint32_t n) {
        std::memset(proc_.lineBuf + linePos_, value, n);
        return advance(n);
    }
    // Direct access for a decoder that keeps its positions in locals and hands them back
    // with set_line_pos() and consume() before it calls deliver_row().
    std::uint8_t* line() const { return proc_.lineBuf; }
    std::uint32_t row_bytes() const { return proc_.rowBytes; }
    std::uint32_t line_pos() const { return linePos_; }
    void set_line_pos(std::uint32_t pos) { linePos_ = static_cast<std::uint16_t>(pos); }

    // Suspension point: reads the next chunk; EndOfData when the stream reports no bytes.
    Flow refill() {
        state_.bufCount = stream_read(proc_.stream, state_.inBuf, kInBufBytes);
        if (state_.bufCount == 0) return Flow::EndOfData;
        state_.bufPos = 0;
        return Flow::Go;
    }

    RasReadState& state() { return state_; }

    // Suspension point: the row is complete; the host receives it and may ask to stop.
    Flow deliver_row() {
        linePos_ = 0;
        so_scan_line(proc_);
        const std::int32_t answer = so_progress(proc_, SOPROG_SCANLINE);
        return (answer & 0xFFFF) == SOPROG_STOP ? Flow::Stop : Flow::Go;
    }

private:
    Flow advance(std::uint32_t n) {
        linePos_ = static_cast<std::uint16_t>(linePos_ + n);
        return linePos_ == proc_.rowBytes ? deliver_row() : Flow::Go;
    }

    RasProc& proc_;
    RasReadState& state_;
    std::uint16_t linePos_ = 0;
};
