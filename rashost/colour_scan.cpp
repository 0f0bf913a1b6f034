/*
 * Runs a whole Conversion whose output is a ColourRows collecting distinct colours, which
 * scan_colours returns only if the reading finished.
 */
#include "rashost/colour_scan.h"

#include <cstring>

namespace rashost {

bool ColourRows::row(const std::uint8_t* stored, std::uint32_t) {
    const std::size_t bytes = std::size_t{width_} * 3;
    // While last_ is still empty the sizes differ, so memcmp is not reached.
    if (last_.size() == bytes && std::memcmp(stored, last_.data(), bytes) == 0) return true;
    last_.assign(stored, stored + bytes);
    return table_.add_row(stored, width_, rgbOrder_);
}

bool ColourRows::blank_rows(const std::uint8_t*, std::uint32_t, std::uint32_t count) {
    // One black entry stands for the whole run; a run of none adds nothing.
    return count == 0 || table_.add(Rgb{});
}

std::vector<Rgb> scan_colours(const raskit::Entries& entries, std::int16_t filterId,
                              RasterInput& input, const std::string& name) {
    Conversion scan(entries, input, filterId);
    RasterImage image;
    if (!scan.start(name).ok() || !scan.image(image).ok()) return {};
    ColourRows colours(image.width, image.type == kTypeRgb);
    scan.set_output(&colours);
    while (scan.read()) {
    }
    std::vector<std::string> warnings;
    scan.end(warnings);
    // A partial list is dropped.
    if (scan.abandoned() || !scan.finished()) return {};
    return colours.table().colours();
}

}  // namespace rashost
