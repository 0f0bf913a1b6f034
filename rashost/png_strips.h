// The image data of a PNG (one zlib stream of filtered rows), compressed in strips of rows on
// several threads with memory bounded by the number of strips in flight.
//
// Each strip is its own raw deflate run, ended like a full flush (an empty stored block on a
// byte boundary), or with the final block for the last strip: by zlib, primed with the 32 KiB
// of filtered data before it as its dictionary (so compression does not suffer at strip
// boundaries), or by libdeflate, unprimed, its final block made an ordinary one
// (png_deflate.h), or, at level 9 for strips of bytes alone, by the bytes-alone coder
// (png_alone.h), unprimed, which ends them as a full flush does. The runs are joined behind one
// zlib header and followed by the Adler-32 of the whole, combined from the strips' own. A strip's
// filtering needs the row above its first one and its dictionary the rows before, so each strip
// carries copies of those rows and filters them again itself: strips depend on nothing but their
// copy and the filters chosen for the rows of its dictionary, which the strip before hands on.
//
// Each strip's filter (at level 9 for bytes alone, each row's), engine and level or strategies
// come from choose_strip() (png_choice.h), from the strip's rows alone, so the file is the same
// for any number of threads. At level 9 strips are twice as long (fewer flushes and block
// restarts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "rashost/png_choice.h"
#include "rashost/writers.h"

namespace rashost {

class StripEncoder {
public:
    // Receives the zlib stream's bytes in order; false stops the encoder.
    using Output = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

    // `filter` Auto chooses per strip. `jobs` threads compress (1: the caller's own thread).
    StripEncoder(std::size_t rowBytes, unsigned bpp, PngFilter filter, const PngSettings& settings,
                 Output output);
    ~StripEncoder();
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    bool add_row(const std::uint8_t* row);
    // Compresses what is left and ends the stream; false if any output or compression failed.
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rashost
