/*
 * Repairs the reading state in place instead of refusing it, so a read can go on from whatever the
 * host restored.
 */
#include "raster/restored_state.h"

#include <algorithm>

#include "raster/format.h"
#include "raster/rle.h"

namespace razaz {

namespace {

constexpr std::uint16_t kMaxRunCount = 255;  // a count byte's largest value

bool decoder_state(std::uint8_t rleState) {
    switch (rleState) {
        case RLE_LITERAL:
        case RLE_WANT_COUNT:
        case RLE_WANT_VALUE:
        case RLE_RUN: return true;
        default: return false;
    }
}

}  // namespace

void bring_restored_state_into_range(RasProc& proc) {
    RasReadState& s = proc.state;
    constexpr auto kBufferBytes = static_cast<std::int32_t>(kInBufBytes);
    s.inBuf = proc.ownInBuf;
    s.bufPos = std::clamp(s.bufPos, 0, kBufferBytes);
    // Needs bufPos already clamped: a restored position 100 with count 60 becomes 100 and 28,
    // ending at byte 128.
    s.bufCount = std::clamp(s.bufCount, 0, kBufferBytes - s.bufPos);
    if (!decoder_state(s.rleState)) s.rleState = RLE_LITERAL;
    // A pending run writes rleCount + 1 copies, so at most 256.
    s.rleCount = std::min(s.rleCount, kMaxRunCount);
}

}  // namespace razaz
