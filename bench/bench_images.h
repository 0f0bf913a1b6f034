// Large generated Sun Raster images for the benchmarks, one per kind of content a reader meets.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/kit/raster_file.h"

namespace bench {

using raskit::Bytes;

// Pixel content: a smooth picture (gradients with texture, flat areas) as a photo or scan
// would have, rows of rowBytes each.
inline Bytes picture(std::uint32_t rowBytes, std::uint32_t height, std::uint32_t seed) {
    Bytes px(std::size_t{rowBytes} * height);
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = &px[std::size_t{y} * rowBytes];
        const bool flat = (y / 64) % 3 == 0;
        for (std::uint32_t x = 0; x < rowBytes; ++x) {
            if (flat && x < rowBytes / 2) {
                row[x] = static_cast<std::uint8_t>(y / 64 * 40);
            } else {
                row[x] = static_cast<std::uint8_t>((x / 3 + y / 2) + (rng() & 7));
            }
        }
    }
    return px;
}

enum class Content { Picture, LongRuns, Literals, ShortRuns };

// The raw pixel bytes of `content`.
inline Bytes content_bytes(Content content, std::uint32_t rowBytes, std::uint32_t height) {
    const std::size_t n = std::size_t{rowBytes} * height;
    Bytes raw(n);
    std::mt19937 rng(1);
    switch (content) {
        case Content::Picture: return picture(rowBytes, height, 7);
        case Content::LongRuns:  // 256-byte runs of one value: 80 FF v
            for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<std::uint8_t>(i / 256 * 37);
            return raw;
        case Content::Literals:  // no two neighbours equal, no 0x80: every byte a literal
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t v;
                do v = static_cast<std::uint8_t>(rng());
                while (v == 0x80 || (i > 0 && v == raw[i - 1]));
                raw[i] = v;
            }
            return raw;
        case Content::ShortRuns:  // runs of 2 to 4 copies
            for (std::size_t i = 0; i < n;) {
                const std::size_t len = 2 + rng() % 3;
                std::uint8_t v;
                do v = static_cast<std::uint8_t>(rng());
                while (i > 0 && v == raw[i - 1]);
                for (std::size_t k = 0; k < len && i < n; ++k) raw[i++] = v;
            }
            return raw;
    }
    return raw;
}

// A whole file: header, colour map (depth 8 with a palette), then plain or byte-run rows as a
// writer encodes them.
inline Bytes raster_file(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                         bool byteRun, Content content) {
    const std::uint32_t rowBytes = (width * depth + 15) / 16 * 2;
    const Bytes raw = content_bytes(content, rowBytes, height);
    Bytes map;
    if (depth == 8) {
        map.resize(768);
        for (int i = 0; i < 768; ++i) map[i] = static_cast<std::uint8_t>(i * 7);
    }
    raskit::RasterFile file;
    file.width = width;
    file.height = height;
    file.depth = depth;
    file.type = byteRun ? 2 : 1;
    file.maptype = map.empty() ? 0 : 1;
    file.map = std::move(map);
    file.pixels = byteRun ? raskit::encode_runs(raw) : raw;
    file.length = static_cast<std::uint32_t>(file.pixels.size());
    return file.bytes();
}

}  // namespace bench
