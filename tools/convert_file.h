// One file through the module, as a host engine drives it: rasconv identifies the file from its
// own read of the header, then opens the module's stream, starts the section, reads the rows
// (stopping and resuming when asked, with the reading state saved and restored in between),
// turns each row into output pixels and hands it to the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/kit/entries.h"
#include "tools/writers.h"

namespace rasconv {

// Exit statuses.
enum Status {
    kDone = 0,
    kModuleOrMemory = 1,  // the module could not be loaded, or host memory ran out
    kUsage = 2,           // wrong arguments
    kUnreadable = 3,      // input unreadable, not Sun Raster, or not a supported image
    kTruncated = 4,       // the image data ended early; the rows present were written
    kWriteFailed = 5,     // the output could not be written
};

enum class Mode { Convert, Null, Info };

struct JobOptions {
    Mode mode = Mode::Convert;
    FileKind kind = FileKind::Png;
    PngSettings png;
    long stopEvery = 0;  // stop the module after every N scan lines
    bool warnings = true;
    // Called after each row with the rows done so far and the image's height.
    std::function<void(std::uint64_t, std::uint32_t)> progress;
};

// Converts `in` to `out` ("-": standard input / output) and returns the exit status; every
// problem is reported as one line on standard error.
int convert_file(const raskit::LoadedModule& module, const std::string& in, const std::string& out,
                 const JobOptions& options);

}  // namespace rasconv
