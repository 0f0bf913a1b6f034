/*
 * Allocates and releases a section's two blocks, and takes holding both as the sign that it can be
 * read.
 */
#include "raster/reading_buffers.h"

#include "filter/blocks.h"
#include "raster/format.h"

namespace razaz {

bool take_reading_buffers(RasProc& proc) {
    proc.ownInBuf = RasBlockAlloc(kInBufBytes);
    proc.lineBuf = RasBlockAlloc(proc.lineBytes);
    proc.state.inBuf = proc.ownInBuf;
    return section_ready(proc);
}

void release_reading_buffers(RasProc& proc) {
    RasBlockRelease(proc.ownInBuf);
    RasBlockRelease(proc.lineBuf);
    // Only an alias of ownInBuf, so it is cleared, not released.
    proc.state.inBuf = nullptr;
}

bool section_ready(const RasProc& proc) {
    return proc.ownInBuf != nullptr && proc.lineBuf != nullptr;
}

}  // namespace razaz
