#include "raster/rle.h"

#include <algorithm>

namespace {

// Literal bytes up to the next escape byte, the end of the input, or the end of the row.
Flow copy_literals(RowReader& reader) {
    const std::uint8_t* from = reader.next_input();
    const auto limit =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(reader.available()), reader.room());
    const void* escape = std::memchr(from, kRleEscape, limit);
    const auto n = escape != nullptr
                       ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(escape) - from)
                       : limit;
    reader.consume(static_cast<std::int32_t>(n));
    return reader.copy(from, n);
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

// The value byte of a run has been consumed: its rleCount + 1 copies are written at once. A
// run that stays inside the row needs no delivery and so can never be stopped part-way.
Flow write_run(RowReader& reader) {
    RasReadState& s = reader.state();
    const std::uint32_t copies = s.rleCount + 1u;
    if (copies < reader.room()) {
        reader.fill_within_row(s.rleValue, copies);
        return Flow::Go;
    }
    s.rleState = RLE_RUN;
    return rle_write_pending_run(reader);
}

// One step of the state machine, at least one input byte present. Escape sequences that lie
// whole in the chunk are taken in one step; the result is the same as byte by byte.
Flow rle_step(RowReader& reader) {
    RasReadState& s = reader.state();
    switch (s.rleState) {
        case RLE_WANT_COUNT: {
            const std::uint8_t count = reader.take();
            if (count == 0) {
                s.rleState = RLE_LITERAL;
                return reader.fill(kRleEscape, 1);
            }
            s.rleCount = count;
            s.rleState = RLE_WANT_VALUE;
            return Flow::Go;
        }
        case RLE_WANT_VALUE:
            s.rleValue = reader.take();
            s.rleState = RLE_LITERAL;
            return write_run(reader);
        case RLE_RUN:
            // Only reached through a restored state: the run is written before any input.
            return rle_write_pending_run(reader);
        case RLE_LITERAL:
        default: {
            // A state no decoder writes (only a foreign saved state can hold one) reads as
            // RLE_LITERAL.
            const std::uint8_t* in = reader.next_input();
            if (in[0] != kRleEscape) return copy_literals(reader);
            const std::int32_t available = reader.available();
            if (available >= 2 && in[1] == 0) {  // 80 00: one literal 0x80
                reader.consume(2);
                return reader.fill(kRleEscape, 1);
            }
            if (available >= 3) {  // 80 N V
                s.rleCount = in[1];
                s.rleValue = in[2];
                reader.consume(3);
                return write_run(reader);
            }
            reader.consume(1);
            s.rleState = RLE_WANT_COUNT;
            return Flow::Go;
        }
    }
}

}  // namespace

Flow rle_decode_chunk(RowReader& reader) {
    while (!reader.input_empty()) {
        if (rle_step(reader) == Flow::Stop) return Flow::Stop;
    }
    return Flow::Go;
}
