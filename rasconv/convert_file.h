// One file through the module, as rasconv converts it: the input file opened, the conversion
// run (conversion.h) into an output that appears only complete, every problem reported as one
// line on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/kit/entries.h"
#include "rashost/conversion.h"
#include "rashost/writers.h"

namespace rasconv {

enum class Mode { Convert, Null, Info };

struct JobOptions {
    Mode mode = Mode::Convert;
    rashost::FileKind kind = rashost::FileKind::Png;
    rashost::PngSettings png;
    long stopEvery = 0;  // stop the module after every N scan lines
    bool warnings = true;
    rashost::Trace trace;  // --trace: every host call, to the stream it names
    // Called after each row with the rows done so far and the image's height.
    std::function<void(std::uint64_t, std::uint32_t)> progress;
};

// Converts `in` to `out` ("-": standard input / output) and returns the exit status.
int convert_file(const raskit::LoadedModule& module, const std::string& in, const std::string& out,
                 const JobOptions& options);

}  // namespace rasconv
