// Large generated Sun Raster images for the benchmarks, one per kind of content a reader meets.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/kit/raster_file.h"

namespace bench {

using testkit::Bytes;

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

// A posterised picture in 8-bit palette indexes: smooth shapes cut into 26 flat levels, with a
// little noise where two levels meet, so runs are a few to a few hundred bytes long; one level
// is palette index 0x80.
inline Bytes posterised(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(-0.15, 0.15);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < rowBytes; ++x) {
            const double f = 12.5 + 6 * std::sin(x / 300.0 + y / 500.0) +
                             5 * std::sin(y / 210.0 - x / 770.0) + 1.5 * std::sin((x + y) / 90.0);
            const int level = std::clamp(static_cast<int>(f + noise(rng)), 0, 25);
            px[std::size_t{y} * rowBytes + x] =
                level == 13 ? 0x80 : static_cast<std::uint8_t>(level * 10);
        }
    }
    return px;
}

// A scanned page, 1 bit per pixel (1 black): wide margins, lines of words in a blocky 5 x 7
// font drawn 4 pixels to a font pixel, and scanner specks here and there.
inline Bytes scanned_page(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes * 8;
    std::mt19937 rng(9);
    std::array<std::array<std::uint8_t, 7>, 26> font{};  // 5 bits per glyph row
    for (auto& glyph : font)
        for (auto& row : glyph) row = static_cast<std::uint8_t>(rng() & 0x1F);
    auto set = [&](std::uint32_t x, std::uint32_t y) {
        px[std::size_t{y} * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    };
    constexpr std::uint32_t kScale = 4, kCell = 6 * kScale, kLine = 11 * kScale;
    const std::uint32_t left = width / 10, right = width - width / 10;
    for (std::uint32_t top = height / 12; top + kLine < height - height / 12; top += kLine) {
        std::uint32_t x = left + (rng() % 4 == 0 ? 6 * kCell : 0);  // paragraph indents
        while (x + 10 * kCell < right) {
            const std::uint32_t letters = 2 + rng() % 8;
            for (std::uint32_t k = 0; k < letters; ++k, x += kCell) {
                const auto& glyph = font[rng() % 26];
                for (std::uint32_t gy = 0; gy < 7 * kScale; ++gy)
                    for (std::uint32_t gx = 0; gx < 5 * kScale; ++gx)
                        if (glyph[gy / kScale] >> (4 - gx / kScale) & 1) set(x + gx, top + gy);
            }
            x += kCell;  // the space between words
        }
    }
    for (std::size_t specks = px.size() / 2000; specks > 0; --specks)
        set(rng() % width, rng() % height);
    return px;
}

// A screen dump, 24 bits per pixel: a dithered desktop, overlapping windows with a coloured
// title bar, a grey frame and a light body holding lines of dark, anti-aliased text.
inline Bytes screen_dump(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes / 3;
    auto put = [&](std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
        std::uint8_t* p = &px[std::size_t{y} * rowBytes + std::size_t{x} * 3];
        p[0] = static_cast<std::uint8_t>(rgb >> 16);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb);
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) put(x, y, (x + y) % 2 ? 0x3A6EA5 : 0x4A7EB5);
    std::mt19937 rng(4);
    constexpr std::uint32_t kTitles[] = {0x2B5797, 0x603CBA, 0x00A300, 0x9F00A7, 0x404040};
    constexpr std::uint32_t kBodies[] = {0xFFFFFF, 0xF0F0F0, 0xFFFFFF, 0xE8E8E8};
    constexpr std::uint32_t kInk[] = {0x000000, 0x202020, 0x606060, 0xA0A0A0, 0xD0D0D0};
    for (int windows = 0; windows < 40; ++windows) {
        const std::uint32_t w = width / 6 + rng() % (width / 3),
                            h = height / 6 + rng() % (height / 3);
        const std::uint32_t x0 = rng() % (width - w), y0 = rng() % (height - h);
        const std::uint32_t title = kTitles[rng() % 5], body = kBodies[rng() % 4];
        for (std::uint32_t y = y0; y < y0 + h; ++y) {
            for (std::uint32_t x = x0; x < x0 + w; ++x) {
                const bool frame = x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + h - 1;
                put(x, y, frame ? 0x808080 : y < y0 + 30 ? title : body);
            }
        }
        // Lines of text: words of glyph strokes, their edges in grey.
        for (std::uint32_t y = y0 + 44; y + 14 < y0 + h; y += 22) {
            std::uint32_t x = x0 + 12;
            while (x + 120 < x0 + w) {
                const std::uint32_t letters = 2 + rng() % 9;
                for (std::uint32_t k = 0; k < letters; ++k, x += 9) {
                    const std::uint32_t shape = rng();
                    for (std::uint32_t gy = 0; gy < 13; ++gy)
                        for (std::uint32_t gx = 0; gx < 7; ++gx)
                            if (shape >> ((gy / 3) * 4 + gx / 2) & 1)
                                put(x + gx, y + gy,
                                    kInk[(gx == 0 || gx == 6) ? 3 + rng() % 2 : rng() % 3]);
                }
                x += 9;
            }
        }
    }
    return px;
}

// A smooth colour picture quantised to 256 colours, as 8-bit indexes into a map sorted by
// luminance: broad gradients with fine texture and sparse dither, so neighbouring pixels hold
// neighbouring indexes.
inline Bytes ordered_map_picture(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    std::mt19937 rng(11);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < rowBytes; ++x) {
            const double f = 128 + 70 * std::sin(x / 410.0 + y / 690.0) +
                             40 * std::sin(y / 280.0 - x / 950.0) +
                             10 * std::sin(x / 23.0) * std::cos(y / 31.0);
            const std::uint32_t r = rng() % 16;
            const int dither = r == 0 ? -1 : r == 1 ? 1 : 0;
            px[std::size_t{y} * rowBytes + x] =
                static_cast<std::uint8_t>(std::clamp(static_cast<int>(f) + dither, 0, 255));
        }
    }
    return px;
}

// The map of the ordered-map picture: 256 colours along a ramp from dark blue through green to
// light yellow, in order of luminance.
inline Bytes luminance_ramp_map() {
    Bytes map(256 * 3);
    for (int i = 0; i < 256; ++i) {
        map[i * 3] = static_cast<std::uint8_t>(i * i / 255);
        map[i * 3 + 1] = static_cast<std::uint8_t>(i);
        map[i * 3 + 2] = static_cast<std::uint8_t>(96 + i * 5 / 8);
    }
    return map;
}

// The permutation that scatters the ramp's entries for the random-map picture: the same picture
// stored with its map in random order, so neighbouring pixels hold unrelated indexes.
inline std::array<std::uint8_t, 256> random_map_order() {
    std::array<std::uint8_t, 256> order{};
    for (int i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(13));
    return order;
}

enum class Content {
    Picture,
    LongRuns,
    Literals,
    ShortRuns,
    Posterised,
    ScannedPage,
    ScreenDump,
    OrderedMap,
    RandomMap
};

// The raw pixel bytes of `content`.
inline Bytes content_bytes(Content content, std::uint32_t rowBytes, std::uint32_t height) {
    const std::size_t n = std::size_t{rowBytes} * height;
    Bytes raw(n);
    std::mt19937 rng(1);
    switch (content) {
        case Content::Picture: return picture(rowBytes, height, 7);
        case Content::Posterised: return posterised(rowBytes, height);
        case Content::ScannedPage: return scanned_page(rowBytes, height);
        case Content::ScreenDump: return screen_dump(rowBytes, height);
        case Content::OrderedMap: return ordered_map_picture(rowBytes, height);
        case Content::RandomMap: {
            raw = ordered_map_picture(rowBytes, height);
            const auto order = random_map_order();
            for (std::uint8_t& v : raw) v = order[v];
            return raw;
        }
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

// A whole file: header, colour map (depth 8 with a palette of `paletteEntries` colours), then
// plain or byte-run rows as a writer encodes them. The ordered- and random-map pictures bring
// their own map of 256.
inline Bytes raster_file(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                         bool byteRun, Content content, std::uint32_t paletteEntries = 256) {
    const std::uint32_t rowBytes = (width * depth + 15) / 16 * 2;
    const Bytes raw = content_bytes(content, rowBytes, height);
    Bytes map;
    if (depth == 8 && (content == Content::OrderedMap || content == Content::RandomMap)) {
        map = luminance_ramp_map();
        if (content == Content::RandomMap) {
            const Bytes ramp = map;
            const auto order = random_map_order();
            for (int i = 0; i < 256; ++i) std::copy_n(&ramp[i * 3], 3, &map[order[i] * 3]);
        }
    } else if (depth == 8) {
        map.resize(paletteEntries * 3);
        for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(i * 7);
    }
    testkit::RasterFile file;
    file.width = width;
    file.height = height;
    file.depth = depth;
    file.type = byteRun ? 2 : 1;
    file.maptype = map.empty() ? 0 : 1;
    file.map = std::move(map);
    file.pixels = byteRun ? testkit::encode_runs(raw) : raw;
    file.length = static_cast<std::uint32_t>(file.pixels.size());
    return file.bytes();
}

}  // namespace bench
