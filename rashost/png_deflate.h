// The deflate engines a PNG strip is compressed with, each reused from strip to strip by the
// thread that owns it: zlib, which takes a dictionary (the 32 KiB before the strip) and ends a
// strip with a full flush; and, where the build has it, libdeflate, which is several times
// faster at zlib's size, or smaller at its top levels, but takes no dictionary and always ends
// its output with a final block, which continue_deflate() turns into an ordinary one so that
// the next strip can follow.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace rashost {

constexpr std::size_t kDeflateWindow = 32768;   // the dictionary a strip is primed with
constexpr std::size_t kOver = ~std::size_t{0};  // a compression given up past its limit

class Deflater {
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `n` bytes at `data`, after the `dict` bytes before them as the dictionary, into
    // `out`, ended with the final block when `last`, else with a full flush; `produced` is the
    // size, or kOver once it would pass `limit`. False on failure. `chain`, when not 0, bounds
    // the hash chains searched (a quicker, rougher deflate). `reach`, when not 0, has the search
    // follow the chains that far instead, look one byte on past every match, and stop early only
    // at a match of deflate's longest (258 bytes).
    bool run(const std::uint8_t* data, std::size_t n, std::size_t dict, int strategy, bool last,
             std::size_t limit, std::vector<std::uint8_t>& out, std::size_t& produced,
             int chain = 0, int reach = 0);

private:
    z_stream z_{};
    int level_;
    bool ok_ = false;
};

// Where the last block of a complete raw deflate stream begins and its end-of-block code ends,
// in bits from the stream's start.
struct FinalBlock {
    std::size_t headerBit = 0, endBit = 0;
};

// Walks a complete raw deflate stream of `n` bytes block by block, reading each block's codes
// without inflating them, and finds its last block; `rawBytes` is the size it inflates to, which
// is checked, as are its codes and distances. False if it is not one whole stream of that size
// (any stream an inflater refuses, or one cut short or followed by more bytes).
bool find_final_block(const std::uint8_t* stream, std::size_t n, std::size_t rawBytes,
                      FinalBlock& found);

// As find_final_block(), for streams that end their last block as zlib and libdeflate do (its
// end-of-block code followed by zero bits to the byte boundary): a last block of dynamic codes
// is not read where that end fits in one place only, and its bytes are then not counted (those
// of the blocks before it must not pass `rawBytes`).
bool find_final_block_from_end(const std::uint8_t* stream, std::size_t n, std::size_t rawBytes,
                               FinalBlock& found);

// Makes the complete raw deflate stream in out[0 .. produced) one that another can follow: the
// final flag of its last block cleared, then an empty stored block, which ends it on a byte
// boundary as zlib's full flush does. `out` grows by up to five bytes. False (and `out` as it
// was) if the stream is not whole or does not inflate to `rawBytes` bytes; `endFromStreamEnd`:
// its last block found by find_final_block_from_end() (for the streams of FastDeflater).
bool continue_deflate(std::vector<std::uint8_t>& out, std::size_t& produced, std::size_t rawBytes,
                      bool endFromStreamEnd = false);

#if RASHOST_HAS_LIBDEFLATE
// libdeflate at one level (1 to 12), raw deflate, one whole buffer a run.
class FastDeflater {
public:
    explicit FastDeflater(int level);
    ~FastDeflater();
    FastDeflater(const FastDeflater&) = delete;
    FastDeflater& operator=(const FastDeflater&) = delete;

    // Compresses `n` bytes at `data` into `out`; unless `last`, the stream is made one another
    // can follow (continue_deflate, its last block's end told from the stream's end where it can
    // be). False on failure.
    bool run(const std::uint8_t* data, std::size_t n, bool last, std::vector<std::uint8_t>& out,
             std::size_t& produced);

private:
    ::libdeflate_compressor* c_ = nullptr;
};
#endif

}  // namespace rashost
