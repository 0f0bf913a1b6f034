// VwStreamRead: the pixel data after the header and colour map, delivered as scan lines of
// rowBytes bytes each, stopping after any row the host asks it to and resuming there next call.
#include "filter/instance.h"
#include "raster/reading_buffers.h"
#include "raster/restored_state.h"
#include "raster/rle.h"

namespace razaz {
namespace {

// Plain rows: the input is copied as it stands, a row at a time. A whole chunk inside the row
// (nearly every chunk of a wide image) is one fixed-size copy.
class PlainReader : public RowReader {
public:
    explicit PlainReader(RasProc& proc) : RowReader(proc) {}

    bool run_pending() const { return false; }
    Flow write_pending_run() { return Flow::Go; }
    Flow decode_chunk() {
        while (!input_used_up()) {
            const auto n = std::min(static_cast<std::uint32_t>(end_ - in_), line_.row_left());
            if (n == kInBufBytes) {
                line_.exact().copy_chunk(in_);
            } else {
                line_.exact().copy(in_, n);
            }
            in_ += n;
            if (line_.row_full() && deliver_row() == Flow::Stop) return Flow::Stop;
        }
        return Flow::Go;
    }
};

// The passes of one call: a pending run first, then a chunk when the last is used up, then
// the chunk's bytes.
template <typename Reader>
Flow read_rows(Reader& reader) {
    for (;;) {
        if (reader.run_pending() && reader.write_pending_run() == Flow::Stop) return Flow::Stop;
        while (reader.input_used_up()) {
            if (reader.refill() == Flow::EndOfData) return Flow::EndOfData;
        }
        if (reader.decode_chunk() == Flow::Stop) return Flow::Stop;
    }
}

// The input ended: a partial row is still delivered (its tail holds what the previous row left
// in the buffer), then the host hears that the data ended and the section is finished.
void end_of_data(RasProc& proc, bool rowStarted) {
    proc.state.bufPos = 0;
    proc.state.bufCount = 0;
    proc.endOfData = 1;
    if (rowStarted) so_scan_line(proc);
    so_progress(proc, SOPROG_ENDOFDATA);
    so_progress(proc, SOPROG_FINISHED);
}

// The stop keeps the input chunk and the run state as they are; the stream's position is
// where the next call seeks back to.
template <typename Reader>
void read_call(RasProc& proc, HostStream* stream) {
    Reader reader(proc);
    if (read_rows(reader) == Flow::Stop) {
        proc.state.resumePos = stream_tell(stream);
    } else {
        end_of_data(proc, reader.row_started());
    }
}

}  // namespace
}  // namespace razaz

RAS_API std::int32_t VwStreamRead(HostStream* stream, RasProc* proc) noexcept {
    // A section that was refused, or never started, holds no reading buffers: there is nothing
    // to read, and the host is told so without touching the stream.
    if (!razaz::section_ready(*proc)) {
        razaz::so_progress(*proc, SOPROG_ENDOFDATA);
        razaz::so_progress(*proc, SOPROG_FINISHED);
        return 0;
    }
    razaz::bring_restored_state_into_range(*proc);
    razaz::stream_seek(stream, proc->state.resumePos);
    proc->endOfData = 0;
    if (proc->header.type == razaz::kRasTypeByteRun) {
        razaz::read_call<razaz::ByteRunReader>(*proc, stream);
    } else {
        razaz::read_call<razaz::PlainReader>(*proc, stream);
    }
    return 0;
}
