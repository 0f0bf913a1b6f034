// The byte-run decoder for type 2 rows. Encoding, byte by byte:
//   b (b != 0x80)   one literal byte b
//   80 00           one literal 0x80
//   80 N V (N > 0)  N + 1 copies of V
// The decoded bytes are one stream cut into rows; runs and escapes cross row ends freely.
#pragma once

#include <array>

#include "raster/row_reader.h"

inline constexpr std::uint8_t kRleEscape = 0x80;

class ByteRunReader : public RowReader {
public:
    explicit ByteRunReader(RasProc& proc) : RowReader(proc) {}

    bool run_pending() const { return run_.state == RLE_RUN; }
    // Writes what is left of the pending run, delivering the rows it completes.
    Flow write_pending_run();
    // Decodes the chunk until it is used up or a run is pending (Go), or a row delivery asks
    // to stop (Stop).
    Flow decode_chunk();

private:
    static constexpr std::uint32_t kTailBytes = 16;  // the widest load
    void ahead_tokens();
    bool ahead_tokens_in(const std::uint8_t*& in, const std::uint8_t* end,
                         const std::uint8_t* last);
    Flow exact_step();
    Flow put_exact(std::uint8_t b);
};
