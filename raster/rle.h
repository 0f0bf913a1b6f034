// The byte-run decoder for type 2 rows. Encoding, byte by byte:
//   b (b != 0x80)   one literal byte b
//   80 00           one literal 0x80
//   80 N V (N > 0)  N + 1 copies of V
// The decoded bytes are one stream cut into rows; runs and escapes cross row ends freely.
#pragma once

#include "raster/row_reader.h"

// rleState values. The state says what the next input byte means, so the decoder can stop
// after any row and resume at any byte, mid-escape or mid-run.
enum RleState : std::uint8_t {
    RLE_LITERAL = 0,     // a literal, or the escape byte
    RLE_WANT_COUNT = 2,  // escape consumed: the count
    RLE_WANT_VALUE = 3,  // count N >= 1 kept in rleCount: the value
    RLE_RUN = 4,         // value kept in rleValue: rleCount + 1 copies still to write
};

inline constexpr std::uint8_t kRleEscape = 0x80;

// Writes what is left of a pending run (rleState == RLE_RUN).
Flow rle_write_pending_run(RowReader& reader);
// Decodes the input chunk until it is used up (Go) or a row delivery asks to stop (Stop).
Flow rle_decode_chunk(RowReader& reader);
