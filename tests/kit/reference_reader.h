// The reading of pixel rows as the format describes it, one input byte per step, with its own
// reading state, its own input chunk and its own row buffer. It makes the same stream calls and
// the same host calls as VwStreamRead, stops where a host asks it to and resumes there, so the
// module can be compared with it call by call, row by row, and saved state by saved state.
// Slow and plain on purpose: it is what the fast reader is checked against.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "razaz_izu.h"

namespace testkit {

class ReferenceReader {
public:
    using ScanLine = std::function<void(const std::uint8_t* line)>;
    using Progress = std::function<std::int32_t(std::int32_t code)>;

    // The reader as a section start leaves it: `resumePos` at the first pixel byte, no input
    // buffered, the run decoder waiting for a literal, a zero row buffer of lineBytes.
    ReferenceReader(std::uint32_t type, std::uint16_t rowBytes, std::uint16_t lineBytes,
                    std::uint32_t resumePos);

    // One VwStreamRead call: Seek, then rows until the host stops the reader or the data ends.
    void read(HostStream* stream, const ScanLine& scanLine, const Progress& progress);

    // The 32 bytes VwGetData would save, with `inBuf` standing for the given block address.
    RasReadState saved_state(std::uint8_t* inBuf) const;
    // The unconsumed input, inBuf[bufPos, bufPos + bufCount), valid until the next call.
    std::span<const std::uint8_t> unconsumed() const;
    bool finished() const { return finished_; }

private:
    enum class Flow { Go, Stop };

    Flow write(std::uint8_t b);
    Flow write_pending_run();
    Flow decoder_step();
    bool refill();  // false: the stream reported no bytes

    // The reading state, field for field as the module keeps it.
    std::uint32_t resumePos_;
    std::int32_t bufPos_ = 0, bufCount_ = 0;
    std::uint8_t rleState_ = RAS_RLE_LITERAL, rleValue_ = 0;
    std::uint16_t rleCount_ = 0;
    std::array<std::uint8_t, 128> inBuf_{};
    std::vector<std::uint8_t> lineBuf_;
    std::uint16_t linePos_ = 0;

    const bool byteRun_;
    const std::uint16_t rowBytes_;
    bool finished_ = false;

    // The current call's host.
    HostStream* stream_ = nullptr;
    const ScanLine* scanLine_ = nullptr;
    const Progress* progress_ = nullptr;
};

}  // namespace testkit
