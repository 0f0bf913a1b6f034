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
            s.rleState = RLE_RUN;
            return rle_write_pending_run(reader);
        case RLE_RUN:
            // Only reached through a restored state: the run is written before any input.
            return rle_write_pending_run(reader);
        case RLE_LITERAL:
        default:
            // A state no decoder writes (only a foreign saved state can hold one) reads as
            // RLE_LITERAL.
            if (reader.peek() == kRleEscape) {
                reader.consume(1);
                s.rleState = RLE_WANT_COUNT;
                return Flow::Go;
            }
            return copy_literals(reader);
    }
}
