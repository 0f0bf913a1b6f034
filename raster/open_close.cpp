// Binding an instance to the stream of one file, and releasing the reading buffers after it.
#include <cstring>

#include "filter/instance.h"
#include "raster/reading_buffers.h"
#include "raster/stream_calls.h"

RAS_API std::int32_t VwStreamOpen(HostStream* stream, std::int16_t filterId, void*,
                                  FormatInfo* formatInfo, RasProc* proc) noexcept {
    if (filterId != RasOverlayFilterId(&RasOverlayId)) return RAS_RESULT_WRONG_FILTER;

    // Buffers still held by an earlier section that was never closed are released, not lost
    // when the data area is cleared.
    razaz::release_reading_buffers(*proc);
    std::memset(proc, 0, razaz::kOwnDataBytes);
    proc->stream = stream;

    if (formatInfo != nullptr) {
        formatInfo->formatKind = RAS_FORMAT_KIND;
        formatInfo->formatFlags = RAS_FORMAT_FLAGS;
        formatInfo->formatLevel = RAS_FORMAT_LEVEL;
        std::strcpy(formatInfo->formatName, RasOverlayId.formatName);
    }

    // The clear left the reading state at its start: resumePos, bufPos, bufCount 0, and the run
    // decoder reading literals.
    razaz::stream_seek(stream, 0);
    return 0;
}

// Releasing forgets the addresses too, so a second close releases nothing.
RAS_API void VwStreamClose(HostStream*, RasProc* proc) noexcept {
    razaz::release_reading_buffers(*proc);
}
