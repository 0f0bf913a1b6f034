// A whole conversion in memory, without the module: a Sun Raster file's bytes in, an image file
// in a Sink out. The file's own header and colour map are read as rasconv reads them; the
// pixel data that follows is taken as the stored rows the module would deliver for a plain
// file (byte-run data is not decoded here), cut into rows of the stored length; missing rows
// and the missing part of a cut row are blank (zero bytes), as in rasconv.
//
// This is rasconv's own code end to end (pixel conversion, netpbm and PNG writers, strip
// compression), for tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/sink.h"
#include "tools/writers.h"

namespace rasconv {

struct MemoryLimits {
    std::uint64_t maxOutputRows = 1u << 16;  // images declaring more rows are refused
};

// True when an image was written; false with the reason (no usable header, a kind the output
// cannot hold, a build without PNG, a failed write).
bool convert_in_memory(const std::uint8_t* file, std::size_t size, FileKind kind,
                       const PngSettings& settings, Sink& sink, std::string& error,
                       const MemoryLimits& limits = {});

}  // namespace rasconv
