// rasconv's first reading of a 24-bit image bound for PNG: the colours of the rows it will
// write, so that an image of at most 256 colours becomes an indexed (or grey) PNG, its own kind.
// The reading stops at the 257th colour.
#pragma once

#include <cstdint>
#include <vector>

#include "razaz_izu.h"
#include "tools/pixels.h"

namespace rasconv {

class ColourScan {
public:
    ColourScan(std::uint32_t width, std::uint32_t height, bool rgbOrder)
        : width_(width), height_(height), rgbOrder_(rgbOrder) {}

    // The reading's SOProgress and SOScanLine; user1 is the scan.
    static std::int32_t progress(std::int32_t code, std::int32_t zero, void* user1, void* user2);
    static void scan_line(const std::uint8_t* line, void* user1, void* user2);

    // True while the reading should go on: it has not finished and has not yet seen too many
    // colours.
    bool reading() const { return !finished_ && !more_; }

    // The image's colours once the reading is over, black included when rows are missing (they
    // are written blank); none when there are more than 256 or the reading did not finish.
    std::vector<Rgb> colours();

private:
    ColourTable table_;
    std::uint32_t width_, height_;
    bool rgbOrder_;
    bool finished_ = false, more_ = false, pending_ = false;
    std::uint64_t rows_ = 0;  // whole rows: rows confirmed by their progress call
};

}  // namespace rasconv
