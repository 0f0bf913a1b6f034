// A build for a target without zlib writes the netpbm formats only.
#include "rashost/writers.h"

namespace rashost {

bool png_supported() { return false; }

std::unique_ptr<ImageWriter> make_png_writer(Sink&, const PixelPlan&, std::uint32_t,
                                             const PngSettings&) {
    return nullptr;
}

}  // namespace rashost
