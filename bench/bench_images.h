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

// ---- Held-out pictures: other contents of the same kinds, which the PNG choice was not tuned
// on (the benchmarks report them apart) -------------------------------------------------------

// Text in a blocky 5 x 7 font, `scale` pixels to a font pixel, in lines `line` font pixels
// apart, between `left` and `right`, from `top` to `bottom`; 1 bits are black.
inline void typeset(Bytes& px, std::uint32_t rowBytes, std::uint32_t scale, std::uint32_t line,
                    std::uint32_t left, std::uint32_t right, std::uint32_t top,
                    std::uint32_t bottom, std::mt19937& rng) {
    std::array<std::array<std::uint8_t, 7>, 40> font{};
    for (auto& glyph : font)
        for (auto& row : glyph) row = static_cast<std::uint8_t>(rng() & 0x1F);
    const std::uint32_t cell = 6 * scale;
    for (std::uint32_t y = top; y + line * scale < bottom; y += line * scale) {
        std::uint32_t x = left;
        while (x + 12 * cell < right) {
            const std::uint32_t letters = 1 + rng() % 11;
            for (std::uint32_t k = 0; k < letters; ++k, x += cell) {
                const auto& glyph = font[rng() % font.size()];
                for (std::uint32_t gy = 0; gy < 7 * scale; ++gy)
                    for (std::uint32_t gx = 0; gx < 5 * scale; ++gx)
                        if (glyph[gy / scale] >> (4 - gx / scale) & 1)
                            px[std::size_t{y + gy} * rowBytes + (x + gx) / 8] |=
                                static_cast<std::uint8_t>(0x80 >> ((x + gx) % 8));
            }
            x += cell;
        }
    }
}

// Another scanned page: small type (3 pixels to a font pixel) in two columns, with a dark,
// speckled scanner edge down the left side.
inline Bytes scanned_page_two_columns(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes * 8;
    std::mt19937 rng(21);
    const std::uint32_t gutter = width / 2;
    typeset(px, rowBytes, 3, 10, width / 12, gutter - width / 40, height / 14, height - height / 14,
            rng);
    typeset(px, rowBytes, 3, 10, gutter + width / 40, width - width / 12, height / 14,
            height - height / 14, rng);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width / 60; ++x)
            if (rng() % (x + 2) == 0)
                px[std::size_t{y} * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return px;
}

// A third page: a form, with large type (6 pixels to a font pixel), ruled lines every few lines
// of text and boxes, and no specks.
inline Bytes scanned_form(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes * 8;
    std::mt19937 rng(31);
    typeset(px, rowBytes, 6, 14, width / 8, width - width / 8, height / 10, height - height / 10,
            rng);
    for (std::uint32_t y = height / 10; y < height - height / 10; y += 14 * 6 * 3)
        for (std::uint32_t t = 0; t < 4; ++t)
            for (std::uint32_t x = width / 10; x < width - width / 10; ++x)
                px[std::size_t{y + t} * rowBytes + x / 8] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
    return px;
}

inline void put_rgb(Bytes& px, std::uint32_t rowBytes, std::uint32_t x, std::uint32_t y,
                    std::uint32_t rgb) {
    std::uint8_t* p = &px[std::size_t{y} * rowBytes + std::size_t{x} * 3];
    p[0] = static_cast<std::uint8_t>(rgb >> 16);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb);
}

// Another screen: a terminal or code editor, dark background, lines of monospace text in a few
// colours (syntax colouring), a lighter side panel and a status line.
inline Bytes screen_terminal(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes / 3;
    std::mt19937 rng(17);
    constexpr std::uint32_t kInk[] = {0xD4D4D4, 0x569CD6, 0xCE9178, 0x6A9955, 0xC586C0};
    const std::uint32_t panel = width / 6;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            put_rgb(px, rowBytes, x, y,
                    y >= height - 24 ? 0x007ACC
                    : x < panel      ? 0x252526
                                     : 0x1E1E1E);
    std::array<std::uint32_t, 96> glyphs{};
    for (auto& g : glyphs) g = static_cast<std::uint32_t>(rng());
    for (std::uint32_t y = 8; y + 18 < height - 24; y += 19) {
        std::uint32_t x = panel + 10 + (rng() % 8) * 16;  // indentation
        const std::uint32_t end = std::min<std::uint32_t>(
            width - 10, x + 80 + static_cast<std::uint32_t>(rng() % (width - panel)));
        while (x + 8 < end) {
            const std::uint32_t word = 2 + rng() % 10, ink = kInk[rng() % 5];
            for (std::uint32_t k = 0; k < word && x + 8 < end; ++k, x += 9) {
                const std::uint32_t shape = glyphs[rng() % glyphs.size()];
                for (std::uint32_t gy = 0; gy < 14; ++gy)
                    for (std::uint32_t gx = 0; gx < 7; ++gx)
                        if (shape >> ((gy / 2) * 4 + gx / 2) & 1)
                            put_rgb(px, rowBytes, x + gx, y + gy, ink);
            }
            x += 9;
        }
    }
    return px;
}

// A third screen: a desktop with a smooth photo-like wallpaper (not dithered) and a few large
// windows with toolbars of small icons and a white page of text.
inline Bytes screen_wallpaper(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes / 3;
    std::mt19937 rng(23);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double t = std::sin(x / 700.0) * std::cos(y / 450.0);
            const auto r = static_cast<std::uint32_t>(90 + 60 * t + (rng() & 3));
            const auto g = static_cast<std::uint32_t>(120 + 50 * t + y * 60 / height);
            const auto b = static_cast<std::uint32_t>(170 - 40 * t);
            put_rgb(px, rowBytes, x, y, r << 16 | g << 8 | b);
        }
    for (int windows = 0; windows < 6; ++windows) {
        const std::uint32_t w = width / 3 + rng() % (width / 3),
                            h = height / 3 + rng() % (height / 3);
        const std::uint32_t x0 = rng() % (width - w), y0 = rng() % (height - h);
        for (std::uint32_t y = y0; y < y0 + h; ++y)
            for (std::uint32_t x = x0; x < x0 + w; ++x)
                put_rgb(px, rowBytes, x, y,
                        y < y0 + 28   ? 0xE0E0E0
                        : y < y0 + 60 ? 0xF3F3F3
                                      : 0xFFFFFF);
        for (std::uint32_t x = x0 + 8; x + 24 < x0 + w && x < x0 + 600; x += 30) {
            const std::uint32_t icon = rng() & 0xFFFFFF;
            for (std::uint32_t y = y0 + 34; y < y0 + 54; ++y)
                for (std::uint32_t i = 0; i < 20; ++i)
                    put_rgb(px, rowBytes, x + i, y, (i + y) % 5 == 0 ? 0x404040 : icon);
        }
        for (std::uint32_t y = y0 + 80; y + 12 < y0 + h; y += 20)
            for (std::uint32_t x = x0 + 20; x + 30 < x0 + w; x += 1 + rng() % 60) {
                const std::uint32_t len = 8 + rng() % 40;
                for (std::uint32_t i = 0; i < len && x + i + 20 < x0 + w; ++i, ++x)
                    for (std::uint32_t gy = 0; gy < 11; ++gy)
                        if ((rng() & 3) == 0) put_rgb(px, rowBytes, x, y + gy, 0x202020);
            }
    }
    return px;
}

// Another photo-like picture, in colour: a smooth sky over textured ground, each channel with
// its own gradient and a little sensor noise.
inline Bytes photo_landscape(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes / 3;
    std::mt19937 rng(27);
    const auto clamp = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const double horizon = height * (0.45 + 0.05 * std::sin(y / 97.0));
        for (std::uint32_t x = 0; x < width; ++x) {
            const double n = static_cast<double>(rng() % 7) - 3;
            std::uint32_t r, g, b;
            if (y < horizon) {
                r = clamp(110 + 60.0 * y / height + n);
                g = clamp(150 + 40.0 * y / height + n);
                b = clamp(235 - 30.0 * y / height + n);
            } else {
                const double tex = 25 * std::sin(x / 7.0 + y / 11.0) * std::sin(y / 5.0 - x / 13.0);
                r = clamp(90 + tex + 2 * n);
                g = clamp(120 + tex * 0.8 + 2 * n);
                b = clamp(60 + tex * 0.5 + 2 * n);
            }
            put_rgb(px, rowBytes, x, y, r << 16 | g << 8 | b);
        }
    }
    return px;
}

// A third photo-like picture: a close-up of fine texture (cloth or foliage), every pixel
// different from its neighbours, in a slowly varying colour cast.
inline Bytes photo_texture(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    const std::uint32_t width = rowBytes / 3;
    std::mt19937 rng(29);
    const auto clamp = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const double weave =
                40 * std::sin(x * 0.9) * std::sin(y * 0.7) + 20 * std::sin((x + 2 * y) / 3.1);
            const double n = static_cast<double>(rng() % 15) - 7;
            const double cast = 30 * std::sin(x / 900.0 + y / 1300.0);
            put_rgb(px, rowBytes, x, y,
                    clamp(128 + weave + n + cast) << 16 | clamp(100 + weave * 0.9 + n) << 8 |
                        clamp(80 + weave * 0.7 + n - cast));
        }
    return px;
}

// Another map order for the ordered-map picture: its entries in bit-reversed order, so that
// neighbouring colours sit far apart in the map but in a regular pattern.
inline std::array<std::uint8_t, 256> bit_reversed_map_order() {
    std::array<std::uint8_t, 256> order{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= (i >> b & 1) << (7 - b);
        order[i] = static_cast<std::uint8_t>(r);
    }
    return order;
}

// A picture quantised with error diffusion to 32 colours of a luminance-ordered map: dithered
// everywhere, as a converter to few colours writes it.
inline Bytes diffused_map_picture(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes px(std::size_t{rowBytes} * height);
    std::vector<double> error(rowBytes + 2, 0.0), next(rowBytes + 2, 0.0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(next.begin(), next.end(), 0.0);
        for (std::uint32_t x = 0; x < rowBytes; ++x) {
            const double f = 128 + 80 * std::sin(x / 530.0 - y / 410.0) +
                             35 * std::sin(y / 170.0 + x / 260.0) + error[x + 1];
            const int level = std::clamp(static_cast<int>(std::lround(f / 255 * 31)), 0, 31);
            const double e = f - level * 255.0 / 31;
            error[x + 2] += e * 7 / 16;
            next[x] += e * 3 / 16;
            next[x + 1] += e * 5 / 16;
            next[x + 2] += e / 16;
            px[std::size_t{y} * rowBytes + x] = static_cast<std::uint8_t>(level * 8);
        }
        std::swap(error, next);
    }
    return px;
}

// Contents added after the PNG choice was settled, to check its signals on pictures it has never
// seen: a faxed page (small type, every scan line sent twice, a few specks) and a screen of twice
// the pixel density (a screen dump drawn at half the size, each pixel shown as two by two).
inline Bytes fax_page(std::uint32_t rowBytes, std::uint32_t height) {
    Bytes half(std::size_t{rowBytes} * (height / 2 + 1));
    const std::uint32_t width = rowBytes * 8;
    std::mt19937 rng(41);
    typeset(half, rowBytes, 2, 11, width / 14, width - width / 14, height / 24,
            height / 2 - height / 24, rng);
    Bytes px(std::size_t{rowBytes} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::copy_n(&half[std::size_t{y / 2} * rowBytes], rowBytes, &px[std::size_t{y} * rowBytes]);
    for (std::size_t specks = px.size() / 50000; specks > 0; --specks) {
        const std::uint32_t x = rng() % width, y = rng() % height;
        px[std::size_t{y} * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    return px;
}

inline Bytes screen_double_density(std::uint32_t rowBytes, std::uint32_t height) {
    const std::uint32_t width = rowBytes / 3, halfRow = width / 2 * 3;
    const Bytes half = screen_dump(halfRow, height / 2 + 1);
    Bytes px(std::size_t{rowBytes} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            std::copy_n(&half[std::size_t{y / 2} * halfRow + std::size_t{x / 2} * 3], 3,
                        &px[std::size_t{y} * rowBytes + std::size_t{x} * 3]);
    return px;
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
    RandomMap,
    // held out
    PageTwoColumns,
    PageForm,
    ScreenTerminal,
    ScreenWallpaper,
    PhotoLandscape,
    PhotoTexture,
    BitReversedMap,
    DiffusedMap,
    // checks
    FaxPage,
    ScreenDoubleDensity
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
        case Content::PageTwoColumns: return scanned_page_two_columns(rowBytes, height);
        case Content::PageForm: return scanned_form(rowBytes, height);
        case Content::ScreenTerminal: return screen_terminal(rowBytes, height);
        case Content::ScreenWallpaper: return screen_wallpaper(rowBytes, height);
        case Content::PhotoLandscape: return photo_landscape(rowBytes, height);
        case Content::PhotoTexture: return photo_texture(rowBytes, height);
        case Content::BitReversedMap: {
            raw = ordered_map_picture(rowBytes, height);
            const auto order = bit_reversed_map_order();
            for (std::uint8_t& v : raw) v = order[v];
            return raw;
        }
        case Content::DiffusedMap: return diffused_map_picture(rowBytes, height);
        case Content::FaxPage: return fax_page(rowBytes, height);
        case Content::ScreenDoubleDensity: return screen_double_density(rowBytes, height);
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
    if (depth == 8 && (content == Content::OrderedMap || content == Content::RandomMap ||
                       content == Content::BitReversedMap || content == Content::DiffusedMap)) {
        map = luminance_ramp_map();
        if (content == Content::RandomMap || content == Content::BitReversedMap) {
            const Bytes ramp = map;
            const auto order =
                content == Content::RandomMap ? random_map_order() : bit_reversed_map_order();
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
