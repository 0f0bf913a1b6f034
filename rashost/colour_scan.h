// rasconv's first reading of a 24-bit image bound for PNG: the colours of the rows it will
// write, so that an image of at most 256 colours becomes an indexed (or grey) PNG, its own kind.
// The reading is a Conversion of its own, so it sees exactly the rows the conversion writes,
// a cut row and the missing rows blanked the same way; it stops at the 257th colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/kit/entries.h"
#include "rashost/conversion.h"
#include "rashost/pixels.h"
#include "rashost/raster_input.h"

namespace rashost {

// The colours of the rows it is given; it refuses rows once there are more than 256. A row equal
// to the row before adds nothing and is not looked at again.
class ColourRows : public RowOutput {
public:
    ColourRows(std::uint32_t width, bool rgbOrder) : width_(width), rgbOrder_(rgbOrder) {}
    bool row(const std::uint8_t* stored, std::uint32_t y) override;
    bool blank_rows(const std::uint8_t* blank, std::uint32_t y, std::uint32_t count) override;
    const ColourTable& table() const { return table_; }

private:
    ColourTable table_;
    std::uint32_t width_;
    bool rgbOrder_;
    std::vector<std::uint8_t> last_;  // the row before, once there is one
};

// The image's colours (at most 256, black included when rows are missing, since they are
// written blank), or none when it has more or the reading did not end.
std::vector<Rgb> scan_colours(const raskit::Entries& entries, std::int16_t filterId,
                              RasterInput& input, const std::string& name);

}  // namespace rashost
