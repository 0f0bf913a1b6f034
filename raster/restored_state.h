// The reading state at the head of the instance is host data: VwSetData copies any 32 bytes
// into it between calls. Before a read uses it, it is brought into the range the reader relies
// on. Every state the reader itself leaves there is already in range and is not changed.
#pragma once

#include "filter/instance.h"

namespace razaz {

// The rules, each one conservative:
//   inBuf     always the instance's own input buffer; a block named by a restored state
//             (another instance's, one released by an earlier close, or any address) is never
//             read or released, and the bytes the state describes are taken from the
//             instance's own buffer.
//   bufPos    clamped to 0..128.
//   bufCount  clamped to 0..128 - bufPos: only bytes inside the buffer are unconsumed; a
//             count of 0 or less means none, as it always has (the next step refills).
//   rleState  a value the decoder never writes (1, 5..255) becomes RLE_LITERAL, which is how
//             the decoder has always read it.
//   rleCount  clamped to 0..255, what a count byte holds. In RLE_WANT_VALUE a count of 0 (the
//             decoder keeps 1..255 there) stands for one copy of the value, which the decoder
//             writes like any other.
//   resumePos, rleValue: any value is a valid one.
void bring_restored_state_into_range(RasProc& proc);

}  // namespace razaz
