// The two blocks a section reads with: the 128-byte input buffer and the scan-line buffer.
// Section start takes them; close, a new open or a new section start gives them back.
#pragma once

#include "filter/instance.h"

namespace razaz {

// Takes both blocks for a row geometry the reader can use (rowBytes and lineBytes set); false
// when either could not be had, with whatever was taken still held for the caller to release.
bool take_reading_buffers(RasProc& proc);

// Gives back whichever of the two blocks the instance holds and forgets their addresses, so
// nothing is ever released twice. Only the instance's own addresses are used: a reading state
// the host restored cannot make it release anything else.
void release_reading_buffers(RasProc& proc);

// The section can be read: section start keeps its buffers only when it accepted the header's
// row geometry, so holding them is what being ready means.
bool section_ready(const RasProc& proc);

}  // namespace razaz
