// rasconv's exit statuses, and the one place the host library's failure kinds become them.
#pragma once

#include "rashost/outcome.h"

namespace rasconv {

enum ExitStatus {
    kDone = 0,
    kModuleOrMemory = 1,  // the module could not be loaded, or host memory ran out
    kUsage = 2,           // wrong arguments, or an image the output kind cannot hold
    kUnreadable = 3,      // input unreadable, not Sun Raster, or not a supported image
    kTruncated = 4,       // the image data ended early (the rows present were written), or the
                          // input changed while it was read
    kWriteFailed = 5,     // the output could not be written
};

constexpr int exit_status(rashost::Failure failure) {
    using rashost::Failure;
    switch (failure) {
        case Failure::None: return kDone;
        case Failure::ModuleMissing:
        case Failure::NoMemory: return kModuleOrMemory;
        case Failure::Unconvertible: return kUsage;
        case Failure::Unreadable:
        case Failure::Unsupported: return kUnreadable;
        case Failure::Cut:
        case Failure::Changed: return kTruncated;
        case Failure::WriteFailed:
        case Failure::Declined: break;
    }
    return kWriteFailed;
}

}  // namespace rasconv
