#include "rashost/raster_header.h"

namespace rashost {

Failure usable_header(const RasterHeader& h, std::string& error) {
    if (h.width == 0 || h.height == 0 || h.depth == 0) {
        error = std::string("unusable header: ") +
                (h.width == 0    ? "width"
                 : h.height == 0 ? "height"
                                 : "depth") +
                " 0";
        return Failure::Unreadable;
    }
    const std::uint64_t row = (std::uint64_t{h.width} * h.depth + 7) / 8;
    if (row > kModuleRowLimit) {
        error = "unusable header: a row of " + std::to_string(h.width) + " pixels at depth " +
                std::to_string(h.depth) + " is " + std::to_string(row) +
                " bytes, more than the module's limit of " + std::to_string(kModuleRowLimit);
        return Failure::Unsupported;
    }
    return Failure::None;
}

std::uint64_t map_bytes(const RasterHeader& h) {
    if (static_cast<std::int32_t>(h.maplength) <= 0) return 0;
    return std::uint64_t{h.maplength} / 3 % 65536 * 3;
}

std::uint64_t rows_the_data_can_hold(const RasterHeader& h, std::uint64_t pixelBytes) {
    const std::uint64_t row = stored_row_bytes(h.width, h.depth);
    if (row == 0) return 0;
    const std::uint64_t decoded =
        h.type == kTypeByteRun ? pixelBytes / 3 * 256 + pixelBytes % 3 : pixelBytes;
    return (decoded + row - 1) / row;
}

void DecodedLength::feed(const std::uint8_t* d, std::size_t n) {
    if (!runs_) {
        bytes_ += n;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = d[i];
        switch (state_) {
            case 0:
                if (b == 0x80) {
                    state_ = 1;
                } else {
                    ++bytes_;
                }
                break;
            case 1:
                if (b == 0) {
                    ++bytes_;
                    state_ = 0;
                } else {
                    count_ = b;
                    state_ = 2;
                }
                break;
            default:
                bytes_ += count_ + 1;
                state_ = 0;
                break;
        }
    }
}

RasterImage image_of(const RasterHeader& h, const std::uint8_t* map, std::size_t mapSize) {
    RasterImage image;
    image.width = h.width;
    image.height = h.height;
    image.depth = h.depth;
    image.type = h.type;
    const std::size_t count = mapSize / 3;
    image.map.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        image.map[i] = Rgb{map[i], map[count + i], map[2 * count + i]};
    return image;
}

}  // namespace rashost
