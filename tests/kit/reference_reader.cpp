#include "tests/kit/reference_reader.h"

#include <cstring>

namespace testkit {

namespace {
constexpr std::uint8_t kEscape = RAS_BYTE_RUN_ESCAPE;
}  // namespace

ReferenceReader::ReferenceReader(std::uint32_t type, std::uint16_t rowBytes,
                                 std::uint16_t lineBytes, std::uint32_t resumePos)
    : resumePos_(resumePos), lineBuf_(lineBytes, 0), byteRun_(type == 2), rowBytes_(rowBytes) {}

// To write a byte: store it at linePos and advance; a full row is delivered, and the host's
// answer to its progress call may stop the reading.
ReferenceReader::Flow ReferenceReader::write(std::uint8_t b) {
    lineBuf_[linePos_] = b;
    ++linePos_;
    if (linePos_ != rowBytes_) return Flow::Go;
    (*scanLine_)(lineBuf_.data());
    const std::int32_t answer = (*progress_)(SOPROG_SCANLINE);
    linePos_ = 0;
    return (answer & 0xFFFF) == SOPROG_STOP ? Flow::Stop : Flow::Go;
}

// rleCount + 1 copies of rleValue, one at a time. A stop in the middle keeps the copies still
// unwritten: k > 0 of them as a pending run with count k - 1, none as the literal state.
ReferenceReader::Flow ReferenceReader::write_pending_run() {
    std::uint32_t unwritten = rleCount_ + 1u;
    while (unwritten > 0) {
        --unwritten;
        if (write(rleValue_) == Flow::Stop) {
            if (unwritten > 0) {
                rleCount_ = static_cast<std::uint16_t>(unwritten - 1);
            } else {
                rleState_ = RAS_RLE_LITERAL;
            }
            return Flow::Stop;
        }
    }
    rleState_ = RAS_RLE_LITERAL;
    return Flow::Go;
}

// One input byte: consume it, then act on it as the run decoder's state says.
ReferenceReader::Flow ReferenceReader::decoder_step() {
    const std::uint8_t b = inBuf_[bufPos_];
    ++bufPos_;
    --bufCount_;
    if (!byteRun_) return write(b);
    switch (rleState_) {
        case RAS_RLE_WANT_COUNT:
            if (b == 0) {
                rleState_ = RAS_RLE_LITERAL;
                return write(kEscape);
            }
            rleCount_ = b;
            rleState_ = RAS_RLE_WANT_VALUE;
            return Flow::Go;
        case RAS_RLE_WANT_VALUE:
            rleValue_ = b;
            rleState_ = RAS_RLE_RUN;
            return write_pending_run();
        default:  // RAS_RLE_LITERAL
            if (b == kEscape) {
                rleState_ = RAS_RLE_WANT_COUNT;
                return Flow::Go;
            }
            return write(b);
    }
}

// A chunk of up to 128 bytes; the count is the low 16 bits of what the stream reports, signed,
// and never more than was asked for.
bool ReferenceReader::refill() {
    std::uint32_t got = 0;
    stream_->Read(stream_, inBuf_.data(), 128, &got);
    const auto reported = static_cast<std::int16_t>(got & 0xFFFF);
    bufCount_ = reported > 128 ? 128 : reported;
    if (bufCount_ == 0) return false;
    bufPos_ = 0;
    return true;
}

void ReferenceReader::read(HostStream* stream, const ScanLine& scanLine, const Progress& progress) {
    stream_ = stream;
    scanLine_ = &scanLine;
    progress_ = &progress;
    stream->Seek(stream, 0, resumePos_);
    linePos_ = 0;
    for (;;) {
        if (byteRun_ && rleState_ == RAS_RLE_RUN && write_pending_run() == Flow::Stop) break;
        while (bufCount_ <= 0) {
            if (!refill()) {
                // The end of the data: a partial row goes out with what the previous row left
                // past linePos, then the host hears that the data ended and the section is done.
                bufPos_ = 0;
                bufCount_ = 0;
                if (linePos_ != 0) scanLine(lineBuf_.data());
                progress(SOPROG_ENDOFDATA);
                progress(SOPROG_FINISHED);
                finished_ = true;
                return;
            }
        }
        if (decoder_step() == Flow::Stop) break;
    }
    // Stopped after a row: the stream's position is where the next call resumes.
    std::uint32_t position = 0;
    resumePos_ = stream->Tell(stream, &position) == 0 ? position : RAS_UNKNOWN_POSITION;
}

RasReadState ReferenceReader::saved_state(std::uint8_t* inBuf) const {
    RasReadState s;
    std::memset(&s, 0, sizeof s);
    s.resumePos = resumePos_;
    s.bufPos = bufPos_;
    s.bufCount = bufCount_;
    s.inBuf = inBuf;
    s.rleState = rleState_;
    s.rleValue = rleValue_;
    s.rleCount = rleCount_;
    return s;
}

std::span<const std::uint8_t> ReferenceReader::unconsumed() const {
    if (bufCount_ <= 0) return {};
    return {inBuf_.data() + bufPos_, static_cast<std::size_t>(bufCount_)};
}

}  // namespace testkit
