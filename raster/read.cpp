// VwStreamRead: the pixel data after the header and colour map, delivered as scan lines of
// rowBytes bytes each, stopping after any row the host asks it to and resuming there next call.
#include <algorithm>

#include "filter/instance.h"
#include "raster/reading_buffers.h"
#include "raster/restored_state.h"
#include "raster/rle.h"

namespace {

// Plain rows: the input is copied as it stands, a row at a time.
Flow plain_step(RowReader& reader) {
    const auto n =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(reader.available()), reader.room());
    const std::uint8_t* from = reader.next_input();
    reader.consume(static_cast<std::int32_t>(n));
    return reader.copy(from, n);
}

Flow read_rows(RowReader& reader, bool byteRun) {
    for (;;) {
        if (byteRun && reader.state().rleState == RLE_RUN) {
            if (rle_write_pending_run(reader) == Flow::Stop) return Flow::Stop;
        }
        while (reader.input_empty()) {
            if (reader.refill() == Flow::EndOfData) return Flow::EndOfData;
        }
        if ((byteRun ? rle_decode_chunk(reader) : plain_step(reader)) == Flow::Stop)
            return Flow::Stop;
    }
}

// The stop keeps the input chunk and the run state as they are; the stream's position is
// where the next call seeks back to.
void stop(RasProc& proc, HostStream* stream) { proc.state.resumePos = stream_tell(stream); }

// The input ended: a partial row is still delivered (its tail holds what the previous row left
// in the buffer), then the host hears that the data ended and the section is finished.
void end_of_data(RasProc& proc, const RowReader& reader) {
    proc.state.bufPos = 0;
    proc.state.bufCount = 0;
    proc.endOfData = 1;
    if (reader.row_started()) so_scan_line(proc);
    so_progress(proc, SOPROG_ENDOFDATA);
    so_progress(proc, SOPROG_FINISHED);
}

}  // namespace

RAS_API std::int32_t VwStreamRead(HostStream* stream, RasProc* proc) noexcept {
    // A section that was refused, or never started, holds no reading buffers: there is nothing
    // to read, and the host is told so without touching the stream.
    if (!section_ready(*proc)) {
        so_progress(*proc, SOPROG_ENDOFDATA);
        so_progress(*proc, SOPROG_FINISHED);
        return 0;
    }
    bring_restored_state_into_range(*proc);
    stream_seek(stream, proc->state.resumePos);
    proc->endOfData = 0;
    RowReader reader(*proc);
    if (read_rows(reader, proc->header.type == kRasTypeByteRun) == Flow::Stop) {
        stop(*proc, stream);
    } else {
        end_of_data(*proc, reader);
    }
    return 0;
}
