// How a step of the host library ended: done, or a failure kind and the one line that says why.
// The kinds are the library's own; each host maps them once to its own terms (rasconv to its
// exit statuses, the desktop loaders to their error codes).
#pragma once

#include <string>

namespace rashost {

enum class Failure {
    None,
    ModuleMissing,  // the module could not be loaded, or it refused its own filter id
    NoMemory,       // memory for the instance, the palette or the image ran out
    Unreadable,     // the input cannot be read: not Sun Raster, or its header or map is unusable
    Unsupported,    // a Sun Raster image the module or the host does not deliver (depth, kind)
    Unconvertible,  // the image cannot be written in the kind of output asked for
    Cut,            // the data ended early: the rows present were delivered, the rest blank
    Changed,        // the input changed or shrank while it was read: its rows are not trusted
    WriteFailed,    // the output could not be written
    Declined,       // the host would not take the image (it wanted its size alone)
};

// Done, or a failure and why. A cut file whose rows present and blank rest were delivered
// ends Cut without a line (the warning says it).
struct Outcome {
    Failure failure = Failure::None;
    std::string message;
    bool ok() const { return failure == Failure::None; }
};

inline Outcome failed(Failure failure, std::string message) {
    return {failure, std::move(message)};
}

}  // namespace rashost
