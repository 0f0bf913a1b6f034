// rasconv's own code without the module: how stored rows become output pixels for every depth,
// colour map and output kind (a table of cases), and the PNG strip encoder, whose stream must
// inflate (Adler-32 checked by zlib) to rows that unfilter to exactly the rows given, whatever
// the filter (or the choice of it), the strip size, the level and the number of threads, and
// whose choice picks the filter that clearly wins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/kit/entries.h"
#include "rashost/colour_scan.h"
#include "rashost/conversion.h"
#include "rashost/pixels.h"
#include "rashost/png_strips.h"
#include "rashost/writers.h"
#include "tests/kit/memory.h"
#include "tests/kit/raster_file.h"

#if RASCONV_HAS_ZLIB
#include <zlib.h>

#include "rashost/png_alone.h"
#include "rashost/png_choice.h"
#include "rashost/png_deflate.h"
#endif

namespace rashost {
namespace {

using Bytes = std::vector<std::uint8_t>;
using raskit::kTypeStandard;

std::vector<Rgb> grey_ramp(unsigned n) {
    std::vector<Rgb> map;
    for (unsigned i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (n - 1));
        map.push_back({v, v, v});
    }
    return map;
}

struct Case {
    const char* name;
    std::uint32_t width, depth, type;
    std::vector<Rgb> map;
    Target target;
    Layout layout;
    unsigned bits;
    std::size_t paletteSize;
    Bytes stored;  // one stored row
    Bytes out;     // the output row expected
};

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{}, kWhite{255, 255, 255};

std::vector<Rgb> grey_levels_swapped() {
    auto m = grey_ramp(256);
    std::swap(m[1], m[200]);
    return m;
}

// One case a line: name, width, depth, type, colour map, target; the plan's layout, bits and
// palette size; one stored row and the output row expected.
std::vector<Case> cases() {
    using enum Target;
    using L = Layout;
    // clang-format off
    return {
        // Bilevel: 1 = black in the file; PNG grey has 0 = black; the unused bits are zero.
        {"mono to png",                       10, 1, kTypeStandard, {},                   Png,     L::Grey,    1, 0,   {0xF0, 0xFF},      {0x0F, 0x00}},
        {"mono to pnm",                       10, 1, kTypeStandard, {},                   Natural, L::Bilevel, 1, 0,   {0xF0, 0xFF},      {0xF0, 0xC0}},
        {"mono to pgm",                       3,  1, kTypeStandard, {},                   Grey,    L::Grey,    8, 0,   {0xA0, 0},         {0, 255, 0}},
        {"mono to ppm",                       2,  1, kTypeStandard, {},                   Colour,  L::Rgb,     8, 0,   {0x80, 0},         {0, 0, 0, 255, 255, 255}},
        // Depth 8 without a map is grey.
        {"grey to png",                       3,  8, kTypeStandard, {},                   Png,     L::Grey,    8, 0,   {1, 2, 3, 0},      {1, 2, 3}},
        {"grey to ppm",                       1,  8, kTypeStandard, {},                   Colour,  L::Rgb,     8, 0,   {7, 0},            {7, 7, 7}},
        // 24-bit: blue, green, red, except type 3.
        {"bgr to png",                        1, 24, kTypeStandard, {},                   Png,     L::Rgb,     8, 0,   {1, 2, 3, 0},      {3, 2, 1}},
        {"rgb type 3",                        1, 24, kTypeRgb,      {},                   Png,     L::Rgb,     8, 0,   {1, 2, 3, 0},      {1, 2, 3}},
        // Grey from colour is its luma (as ppmtopgm makes it); bilevel from grey or colour is
        // black below half brightness.
        {"bgr to pgm",                        2, 24, kTypeStandard, {},                   Grey,    L::Grey,    8, 0,   {0, 0, 255, 255, 0, 0}, {77, 29}},
        {"rgb to pbm",                        3, 24, kTypeRgb,      {},                   Bilevel, L::Bilevel, 1, 0,   {255, 255, 255, 0, 0, 0, 128, 128, 128}, {0x40}},
        {"bgr to pbm",                        2, 24, kTypeStandard, {},                   Bilevel, L::Bilevel, 1, 0,   {127, 127, 127, 0, 255, 0}, {0x80}},
        {"grey to pbm",                       4,  8, kTypeStandard, {},                   Bilevel, L::Bilevel, 1, 0,   {127, 128, 0, 255}, {0xA0}},
        {"colour map to pgm",                 3,  8, kTypeStandard, {kRed, kGreen},       Grey,    L::Grey,    8, 0,   {0, 1, 2},         {77, 149, 0}},
        {"colour map to pbm",                 3,  1, kTypeStandard, {kBlue, kWhite},      Bilevel, L::Bilevel, 1, 0,   {0x40},            {0xA0}},
        {"24-bit ignores a map",              1, 24, kTypeStandard, {kRed},               Png,     L::Rgb,     8, 0,   {1, 2, 3, 0},      {3, 2, 1}},
        // Colour maps become palettes, at the bit depth that fits the map.
        {"two colours at depth 8: black added, 2 bits", 4, 8, kTypeStandard, {kRed, kGreen}, Png, L::Indexed, 2, 3, {0, 1, 2, 255}, {0b00011010}},
        {"map holding black: indexes past it read black", 3, 8, kTypeStandard, {kRed, kBlack}, Png, L::Indexed, 1, 2, {0, 1, 9, 0}, {0b01100000}},
        {"four colours at depth 2",           4,  2, kTypeStandard, {kRed, kGreen, kBlue, kWhite}, Png, L::Indexed, 2, 4, {0b00011011, 0}, {0b00011011}},
        {"depth 4 with three colours",        2,  4, kTypeStandard, {kRed, kGreen, kBlack}, Png,   L::Indexed, 2, 3,   {0x2F, 0},         {0b10100000}},
        {"depth 1 with a colour map",         3,  1, kTypeStandard, {kBlue, kRed},        Png,     L::Indexed, 1, 2,   {0b10100000, 0},   {0b10100000}},
        {"256 colours",                       2,  8, kTypeStandard, std::vector<Rgb>(256, kRed), Png, L::Indexed, 8, 256, {5, 200},      {5, 200}},
        // A map that is the grey ramp of its bit depth is written as grey.
        {"16-level grey ramp at depth 4",     3,  4, kTypeStandard, grey_ramp(16),        Png,     L::Grey,    4, 0,   {0x0F, 0x70},      {0x0F, 0x70}},
        {"black and white map at depth 1",    9,  1, kTypeStandard, {kBlack, kWhite},     Png,     L::Grey,    1, 0,   {0x81, 0x80},      {0x81, 0x80}},
        {"256 grey levels out of order",      3,  8, kTypeStandard, grey_levels_swapped(), Png,    L::Grey,    8, 0,   {1, 200, 7, 0},    {200, 1, 7}},
        // netpbm keeps the kind: a grey map is grey, any other map colour.
        {"grey map to pnm",                   2,  8, kTypeStandard, grey_ramp(256),       Natural, L::Grey,    8, 0,   {9, 8},            {9, 8}},
        {"colour map to pnm",                 2,  8, kTypeStandard, {kRed, kGreen},       Natural, L::Rgb,     8, 0,   {1, 5},            {0, 255, 0, 0, 0, 0}},
        {"colour map to ppm at depth 4",      2,  4, kTypeStandard, {kRed, kGreen},       Colour,  L::Rgb,     8, 0,   {0x10, 0},         {0, 255, 0, 255, 0, 0}},
    };
    // clang-format on
}

TEST(PixelPlan, EveryDepthMapAndTarget) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        RasterImage image;
        image.width = c.width;
        image.height = 1;
        image.depth = c.depth;
        image.type = c.type;
        image.map = c.map;
        PixelPlan plan;
        std::string error;
        ASSERT_TRUE(plan_pixels(image, c.target, plan, error)) << error;
        EXPECT_EQ(plan.layout, c.layout);
        EXPECT_EQ(plan.bits, c.bits);
        EXPECT_EQ(plan.palette.size(), c.paletteSize);
        ASSERT_EQ(plan.row_bytes(), c.out.size());
        Bytes stored = c.stored;
        stored.resize(stored_row_bytes(c.width, c.depth));
        Bytes out(plan.row_bytes(), 0xEE);
        convert_row(plan, stored.data(), out.data());
        EXPECT_EQ(out, c.out);
    }
}

// A 24-bit image whose colours are known (at most 256) becomes an indexed or grey PNG; with
// more colours, or for netpbm, it stays colour.
TEST(PixelPlan, TwentyFourBitOfFewColours) {
    const struct {
        const char* name;
        std::uint32_t type;
        std::vector<Rgb> colours;
        Target target;
        Layout layout;
        unsigned bits;
        Bytes stored, out;
    } few[] = {
        // clang-format off
        {"three colours, blue green red", kTypeStandard, {kRed, kGreen, kBlue},    Target::Png,     Layout::Indexed, 2, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0},    {0b00011000}},
        {"three colours, type 3",         kTypeRgb,      {kRed, kGreen, kBlue},    Target::Png,     Layout::Indexed, 2, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0},    {0b10010000}},
        {"black and white",               kTypeStandard, {kBlack, kWhite},         Target::Png,     Layout::Grey,    1, {0, 0, 0, 255, 255, 255, 0, 0, 0, 0},    {0b01000000}},
        {"grey levels of 4 bits",         kTypeStandard, {Rgb{17, 17, 17}, kWhite}, Target::Png,    Layout::Grey,    4, {17, 17, 17, 255, 255, 255, 17, 17, 17, 0}, {0x1F, 0x10}},
        {"grey levels of 8 bits",         kTypeStandard, {Rgb{7, 7, 7}, kBlack},   Target::Png,     Layout::Grey,    8, {7, 7, 7, 0, 0, 0, 7, 7, 7, 0},          {7, 0, 7}},
        {"netpbm stays colour",           kTypeStandard, {kRed},                   Target::Natural, Layout::Rgb,     8, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0},    {255, 0, 0, 255, 0, 0, 255, 0, 0}},
        // clang-format on
    };
    for (const auto& f : few) {
        SCOPED_TRACE(f.name);
        RasterImage image;
        image.width = 3;
        image.height = 1;
        image.depth = 24;
        image.type = f.type;
        image.colours = f.colours;
        PixelPlan plan;
        std::string error;
        ASSERT_TRUE(plan_pixels(image, f.target, plan, error)) << error;
        EXPECT_EQ(plan.layout, f.layout);
        EXPECT_EQ(plan.bits, f.bits);
        Bytes out(plan.row_bytes(), 0xEE);
        convert_row(plan, f.stored.data(), out.data());
        EXPECT_EQ(out, f.out);
    }
}

TEST(PixelPlan, ColourTableStopsAtTheTwoHundredAndFiftySeventhColour) {
    ColourTable t;
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_TRUE(t.add(Rgb{static_cast<std::uint8_t>(i), 1, static_cast<std::uint8_t>(i)}));
    EXPECT_TRUE(t.add(Rgb{5, 1, 5}));  // one it holds
    EXPECT_FALSE(t.add(Rgb{5, 2, 5}));
    EXPECT_TRUE(t.overflowed());
    std::uint8_t index = 0;
    EXPECT_TRUE(t.find(ColourTable::key_of(Rgb{200, 1, 200}), index));
    EXPECT_EQ(index, 200);
    EXPECT_FALSE(t.find(ColourTable::key_of(Rgb{5, 2, 5}), index));
}

TEST(PixelPlan, PaletteKeepsTheMapAndAddsBlackLast) {
    RasterImage image;
    image.width = 4;
    image.height = 1;
    image.depth = 8;
    image.type = kTypeStandard;
    image.map = {kRed, kGreen};
    PixelPlan plan;
    std::string error;
    ASSERT_TRUE(plan_pixels(image, Target::Png, plan, error));
    EXPECT_EQ(plan.palette, (std::vector<Rgb>{kRed, kGreen, kBlack}));
}

TEST(PixelPlan, RefusesWhatTheTargetCannotHold) {
    const struct {
        std::uint32_t depth;
        std::vector<Rgb> map;
        Target target;
    } refused[] = {
        {16, {}, Target::Png}, {32, {}, Target::Natural}, {32, {}, Target::Grey},
        {4, {}, Target::Png},  {2, {}, Target::Natural},  {2, {}, Target::Bilevel},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.depth);
        PixelPlan plan;
        std::string error;
        RasterImage image;
        image.width = 4;
        image.height = 1;
        image.depth = r.depth;
        image.type = kTypeStandard;
        image.map = r.map;
        EXPECT_FALSE(plan_pixels(image, r.target, plan, error));
        EXPECT_FALSE(error.empty());
    }
}

#if RASCONV_HAS_ZLIB
Bytes unfilter(const Bytes& data, std::size_t rowBytes, unsigned bpp) {
    Bytes rows, above(rowBytes, 0);
    for (std::size_t at = 0; at < data.size(); at += rowBytes + 1) {
        const std::uint8_t type = data[at];
        Bytes row(data.begin() + static_cast<long>(at + 1),
                  data.begin() + static_cast<long>(at + 1 + rowBytes));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = above[i],
                      c = i >= bpp ? above[i - bpp] : 0;
            int pred = 0;
            if (type == 1) pred = a;
            if (type == 2) pred = b;
            if (type == 3) pred = (a + b) / 2;
            if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            row[i] = static_cast<std::uint8_t>(row[i] + pred);
        }
        rows.insert(rows.end(), row.begin(), row.end());
        above = row;
    }
    return rows;
}

// The zlib stream a strip encoder makes of `rows`.
Bytes encode(const Bytes& rows, std::size_t rowBytes, unsigned bpp, PngFilter filter,
             const PngSettings& s) {
    Bytes stream;
    StripEncoder e(rowBytes, bpp, filter, s, [&](const std::uint8_t* p, std::size_t n) {
        stream.insert(stream.end(), p, p + n);
        return true;
    });
    for (std::size_t r = 0; r < rows.size() / rowBytes; ++r)
        EXPECT_TRUE(e.add_row(rows.data() + r * rowBytes));
    EXPECT_TRUE(e.finish());
    return stream;
}

Bytes inflate_all(const Bytes& stream, std::size_t expected) {
    Bytes inflated(expected + 1);
    uLongf size = inflated.size();
    EXPECT_EQ(uncompress(inflated.data(), &size, stream.data(), stream.size()), Z_OK);
    inflated.resize(size);
    return inflated;
}

// Bands of rows that each want another filter (so the choice changes from strip to strip and a
// strip's dictionary holds rows of several filters), and a noisy band.
Bytes banded_rows(std::size_t rowBytes, std::size_t rowCount) {
    Bytes rows(rowBytes * rowCount);
    std::uint32_t seed = 1;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    for (std::size_t r = 0; r < rowCount; ++r) {
        std::uint8_t* row = &rows[r * rowBytes];
        const std::uint8_t* above = r > 0 ? row - rowBytes : nullptr;
        switch (r / 90 % 4) {
            case 0:  // ramps: sub
                for (std::size_t x = 0; x < rowBytes; ++x)
                    row[x] = static_cast<std::uint8_t>(r * 5 + x * (r % 7));
                break;
            case 1:  // the row above, a little changed: up
                for (std::size_t x = 0; x < rowBytes; ++x)
                    row[x] = static_cast<std::uint8_t>((above ? above[x] : 0) + (x % 13 == 0));
                break;
            case 2:  // four levels at random: none
                for (std::size_t x = 0; x < rowBytes; ++x)
                    row[x] = static_cast<std::uint8_t>((next() & 3) * 85);
                break;
            default:  // noise in a seventh of the bytes
                for (std::size_t x = 0; x < rowBytes; ++x)
                    row[x] = static_cast<std::uint8_t>(((r * rowBytes + x) % 7 == 0 ? next() : r) &
                                                       0xFF);
        }
    }
    return rows;
}

TEST(StripEncoder, AnyFilterStripSizeThreadCountAndLevelInflatesToTheRows) {
    const std::size_t rowBytes = 61, rowCount = 700;
    const Bytes rows = banded_rows(rowBytes, rowCount);
    for (PngFilter filter : {PngFilter::Auto, PngFilter::None, PngFilter::Sub, PngFilter::Up,
                             PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive}) {
        for (std::size_t strip : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
            for (int level : {0, 1, 6, 8, 9}) {
                Bytes single;
                for (unsigned jobs : {1u, 4u}) {
                    SCOPED_TRACE(testing::Message()
                                 << "filter " << static_cast<int>(filter) << " jobs " << jobs
                                 << " strip " << strip << " level " << level);
                    PngSettings s;
                    s.level = level;
                    s.jobs = jobs;
                    s.stripBytes = strip;
                    const Bytes stream = encode(rows, rowBytes, 3, filter, s);
                    const Bytes inflated = inflate_all(stream, (rowBytes + 1) * rowCount);
                    ASSERT_EQ(inflated.size(), (rowBytes + 1) * rowCount);
                    EXPECT_EQ(unfilter(inflated, rowBytes, 3), rows);
                    // The same stream whatever the number of threads.
                    if (jobs == 1)
                        single = stream;
                    else
                        EXPECT_EQ(stream, single);
                }
            }
        }
    }
}

// Images each built so that one filter is clearly best: the choice must pick it for every row.
TEST(StripEncoder, TheChoicePicksTheFilterThatClearlyWins) {
    const std::size_t width = 200, height = 120;
    const auto pixel = [](std::uint32_t& seed) {
        seed = seed * 1103515245 + 12345;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    struct Case {
        PngFilter wins;
        unsigned bpp;
    };
    for (const Case& c :
         {Case{PngFilter::None, 1}, Case{PngFilter::Sub, 1}, Case{PngFilter::Up, 1},
          Case{PngFilter::Average, 3}, Case{PngFilter::Paeth, 3}, Case{PngFilter::Adaptive, 1}}) {
        const std::size_t rowBytes = width * c.bpp;
        Bytes rows(rowBytes * height);
        std::uint32_t seed = 7;
        Bytes pattern(rowBytes);
        for (std::uint8_t& v : pattern) v = pixel(seed);
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* row = &rows[y * rowBytes];
            const std::uint8_t* above = y > 0 ? row - rowBytes : nullptr;
            const std::uint8_t slope = pixel(seed), start = pixel(seed);
            for (std::size_t x = 0; x < rowBytes; ++x) {
                const int a = x >= c.bpp ? row[x - c.bpp] : 0, b = above ? above[x] : 0,
                          d = above && x >= c.bpp ? above[x - c.bpp] : 0;
                int v = 0;
                switch (c.wins) {
                    case PngFilter::None: v = (pixel(seed) & 3) * 85; break;  // four levels
                    case PngFilter::Sub: v = start + slope * x; break;        // ramps
                    case PngFilter::Up: v = pattern[x] + y; break;            // a pattern, brighter
                    case PngFilter::Average:
                        v = x < c.bpp || y == 0 ? pixel(seed) : (a + b) / 2 + 1;
                        break;
                    case PngFilter::Paeth: {
                        if (x < c.bpp || y == 0) {
                            v = pixel(seed);
                            break;
                        }
                        const int p = a + b - d, pa = std::abs(p - a), pb = std::abs(p - b),
                                  pc = std::abs(p - d);
                        v = (pa <= pb && pa <= pc ? a : pb <= pc ? b : d) + 1;
                        break;
                    }
                    default:  // bands of three ramps and of three patterns, changing apart
                        v = y / 3 % 2 == 0 ? start + (slope & 7) * x : pattern[x] + y * (x % 2);
                }
                row[x] = static_cast<std::uint8_t>(v);
            }
        }
        for (int level : {6, 8, 9}) {
            SCOPED_TRACE(testing::Message()
                         << "filter " << static_cast<int>(c.wins) << " level " << level);
            PngSettings s;
            s.level = level;
            const Bytes inflated = inflate_all(encode(rows, rowBytes, c.bpp, PngFilter::Auto, s),
                                               (rowBytes + 1) * height);
            Bytes expected((rowBytes + 1) * height);
            Bytes zeros(rowBytes, 0);
            for (std::size_t y = 0; y < height; ++y)
                filter_row(c.wins, &rows[y * rowBytes],
                           y > 0 ? &rows[(y - 1) * rowBytes] : zeros.data(), rowBytes, c.bpp,
                           &expected[y * (rowBytes + 1)]);
            EXPECT_EQ(inflated, expected);
        }
    }
}

// Rows of a ruled form in large type, drawn four pixels to a font pixel: blank stretches and
// strokes, each row shown four times, and a rule now and then; with `specks`, one byte of every
// row changed, so that no row repeats the one above.
Bytes repeated_rows(std::size_t rowBytes, std::size_t rowCount, bool specks) {
    Bytes rows(rowBytes * rowCount);
    std::uint32_t seed = 3;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    for (std::size_t r = 0; r < rowCount; ++r) {
        std::uint8_t* row = &rows[r * rowBytes];
        if (r % 4 != 0) {
            std::memcpy(row, row - rowBytes, rowBytes);
        } else {
            for (std::size_t x = 0; x < rowBytes;) {
                const std::size_t run = 3 + next() % 40;
                const std::uint8_t ink = next() % 4 == 0 ? 0xFF : 0;
                for (std::size_t k = 0; k < run && x < rowBytes; ++k) row[x++] = ink;
            }
            if (r % 40 == 0) std::memset(row, 0xFF, rowBytes);  // a rule
        }
        if (specks) row[r % rowBytes] ^= 0x10;
    }
    return rows;
}

// Dense rows of matches take libdeflate's level 4, or 5 where a filter wins: rows of 4-byte words
// drawn from a few hundred, as they stand (no filter keeps their repeats) and each row on a ramp
// of its own (Sub takes the ramp away, leaving the words' differences to repeat).
TEST(StripChoice, DenseRowsOfMatchesTakeTheLevelTheirFilterWants) {
    const std::size_t rowBytes = 1600, rowCount = 200;
    std::uint32_t seed = 5;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    Bytes words(256 * 4);
    for (std::uint8_t& b : words) b = static_cast<std::uint8_t>(next());
    for (bool ramp : {false, true}) {
        SCOPED_TRACE(testing::Message() << "ramp " << ramp);
        Bytes raw(rowBytes, 0);  // the row above the first
        for (std::size_t r = 0; r < rowCount; ++r) {
            const std::size_t slope = ramp ? 1 + next() % 7 : 0;
            for (std::size_t x = 0; x < rowBytes; x += 4) {
                const std::uint8_t* word = &words[next() % 256 * 4];
                for (std::size_t k = 0; k < 4; ++k)
                    raw.push_back(static_cast<std::uint8_t>(word[k] + slope * (x + k)));
            }
        }
        ChoiceWorkspace work(8);
        const StripPlan plan =
            choose_strip({raw.data(), 0, rowCount}, {rowBytes, 1, PngFilter::Auto, 8}, work);
#if RASHOST_HAS_LIBDEFLATE
        EXPECT_EQ(plan.engine, DeflateEngine::Libdeflate);
        EXPECT_EQ(plan.level, ramp ? 5 : 4);
#endif
        EXPECT_EQ(plan.filter == PngFilter::None, !ramp);
    }
}

// Rows that repeat the row above are compressed with zlib reaching a row back, at the usual
// levels only, on rows no longer than the chains it follows, and not where a speck in every row
// leaves no repeat.
TEST(StripChoice, RowsRepeatingTheRowAboveTakeTheSearchThatReachesARowBack) {
    // Usual: no search a row back; RowBack: zlib's alone; Both: libdeflate's thorough level and
    // zlib's search a row back, the smaller kept (level 9, where the build has libdeflate).
    enum class Search { Usual, RowBack, Both };
#if RASHOST_HAS_LIBDEFLATE
    constexpr Search kThorough = Search::Both;
#else
    constexpr Search kThorough = Search::Usual;
#endif
    const struct {
        bool specks;
        int level;
        std::size_t rowBytes;
        Search search;
    } cases[] = {{false, 8, 1250, Search::RowBack}, {false, 6, 1250, Search::RowBack},
                 {false, 8, 300, Search::RowBack},  {false, 9, 1250, kThorough},
                 {false, 3, 1250, Search::Usual},   {false, 8, 5000, Search::Usual},
                 {false, 9, 5000, Search::Usual},   {true, 8, 1250, Search::Usual},
                 {true, 6, 1250, Search::Usual},    {true, 9, 1250, Search::Usual}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "specks " << c.specks << " level " << c.level << " row " << c.rowBytes);
        const std::size_t rowBytes = c.rowBytes, rowCount = 250000 / rowBytes;
        Bytes raw(rowBytes, 0);  // the row above the first: zeros, as at the top of an image
        const Bytes rows = repeated_rows(rowBytes, rowCount, c.specks);
        raw.insert(raw.end(), rows.begin(), rows.end());
        ChoiceWorkspace work(c.level);
        const StripPlan plan =
            choose_strip({raw.data(), 0, rowCount}, {rowBytes, 1, PngFilter::Auto, c.level}, work);
        if (!c.specks) {
            EXPECT_EQ(plan.filter, PngFilter::None);
        }
        const int rowBack = static_cast<int>(std::max<std::size_t>(rowBytes + 1, 1024));
        switch (c.search) {
            case Search::Usual: EXPECT_EQ(plan.reach, 0); break;
            case Search::RowBack:
                EXPECT_EQ(plan.engine, DeflateEngine::Zlib);
                EXPECT_EQ(plan.strategies[0], Z_FILTERED);
                EXPECT_EQ(plan.reach, rowBack);
                break;
            case Search::Both:
                EXPECT_EQ(plan.engine, DeflateEngine::Libdeflate);
                EXPECT_EQ(plan.reach, rowBack);
                break;
        }
    }
}

TEST(StripEncoder, RowsRepeatingTheRowAboveInflateToTheRowsForAnyThreadCount) {
    const std::size_t rowBytes = 1250, rowCount = 900;
    for (bool specks : {false, true}) {
        const Bytes rows = repeated_rows(rowBytes, rowCount, specks);
        for (std::size_t strip : {std::size_t{50000}, std::size_t{256} << 10}) {
            for (int level : {6, 8, 9}) {
                Bytes single;
                for (unsigned jobs : {1u, 3u}) {
                    SCOPED_TRACE(testing::Message() << "specks " << specks << " strip " << strip
                                                    << " level " << level << " jobs " << jobs);
                    PngSettings s;
                    s.level = level;
                    s.jobs = jobs;
                    s.stripBytes = strip;
                    const Bytes stream = encode(rows, rowBytes, 1, PngFilter::Auto, s);
                    EXPECT_EQ(unfilter(inflate_all(stream, (rowBytes + 1) * rowCount), rowBytes, 1),
                              rows);
                    if (jobs == 1)
                        single = stream;
                    else
                        EXPECT_EQ(stream, single);
                }
            }
        }
    }
}

// ---- Raw deflate streams joined into one ---------------------------------------------------

// Pieces of every kind a strip's stream may end with: a stored, a fixed-code and a dynamic-code
// last block (zlib's level 0, Z_FIXED and its default), and libdeflate's output where the build
// has it (at a low and its top level), on data of many lengths, so that the last end-of-block
// code ends at every bit of a byte; the empty piece too.
struct Piece {
    Bytes raw, stream;
};

Bytes raw_deflate(const Bytes& raw, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<Piece> pieces_of_every_kind() {
    std::vector<Piece> pieces;
    std::uint32_t seed = 7;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    for (std::size_t n : {0,  1,   2,   3,   5,   8,   13,   21,   34,    55,
                          89, 144, 233, 377, 610, 987, 1597, 4181, 10946, 70000}) {
        Bytes raw(n);
        for (std::size_t i = 0; i < n; ++i)  // text-like: repeats and some noise
            raw[i] = static_cast<std::uint8_t>(i % 97 < 60 ? "the strip, the row "[i % 19]
                                                           : next() & 0xFF);
        for (auto [level, strategy] : {std::pair{0, Z_DEFAULT_STRATEGY},
                                       {6, Z_FIXED},
                                       {6, Z_DEFAULT_STRATEGY},
                                       {9, Z_HUFFMAN_ONLY}})
            pieces.push_back({raw, raw_deflate(raw, level, strategy)});
#if RASHOST_HAS_LIBDEFLATE
        for (int level : {1, 12}) {
            FastDeflater fast(level);
            Bytes out;
            std::size_t produced;
            EXPECT_TRUE(fast.run(raw.data(), raw.size(), true, out, produced));
            out.resize(produced);
            pieces.push_back({raw, out});
        }
#endif
    }
    return pieces;
}

TEST(JoinedDeflate, EveryPieceJoinedBeforeEveryOtherInflatesWithItsAdler) {
    const std::vector<Piece> pieces = pieces_of_every_kind();
    std::set<std::size_t> endBits;
    std::set<unsigned> lastTypes;
    for (const Piece& p : pieces) {
        FinalBlock last;
        ASSERT_TRUE(find_final_block(p.stream.data(), p.stream.size(), p.raw.size(), last));
        endBits.insert(last.endBit % 8);
        const auto bit = [&p](std::size_t at) { return p.stream[at / 8] >> (at % 8) & 1u; };
        lastTypes.insert(bit(last.headerBit + 1) | bit(last.headerBit + 2) << 1);
    }
    EXPECT_EQ(endBits.size(), 8u) << "the last block's end falls on every bit of a byte";
    EXPECT_EQ(lastTypes, (std::set<unsigned>{0, 1, 2})) << "stored, fixed and dynamic last blocks";
    // Each piece continued, then another whole one after it, behind a zlib header and followed
    // by the Adler-32 of both: the way strips are joined.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& first = pieces[i];
        const Piece& second = pieces[(i * 7 + 3) % pieces.size()];
        Bytes head = first.stream;
        std::size_t produced = head.size();
        ASSERT_TRUE(continue_deflate(head, produced, first.raw.size())) << i;
        head.resize(produced);
        Bytes stream = {0x78, 0x9C};
        stream.insert(stream.end(), head.begin(), head.end());
        stream.insert(stream.end(), second.stream.begin(), second.stream.end());
        Bytes raw = first.raw;
        raw.insert(raw.end(), second.raw.begin(), second.raw.end());
        const uLong adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
        for (int shift : {24, 16, 8, 0})
            stream.push_back(static_cast<std::uint8_t>(adler >> shift));
        EXPECT_EQ(inflate_all(stream, raw.size()), raw) << i;
    }
}

TEST(JoinedDeflate, AStreamCutShortOrOfAnotherSizeIsNotContinued) {
    const Bytes raw(5000, 'a');
    const Bytes whole = raw_deflate(raw, 6, Z_DEFAULT_STRATEGY);
    Bytes cut(whole.begin(), whole.end() - 1);
    std::size_t produced = cut.size();
    EXPECT_FALSE(continue_deflate(cut, produced, raw.size()));
    EXPECT_EQ(produced, whole.size() - 1);
    Bytes same = whole;
    produced = same.size();
    EXPECT_FALSE(continue_deflate(same, produced, raw.size() + 1));
    EXPECT_EQ(same, whole);
    Bytes trailing = whole;
    trailing.push_back(0);
    produced = trailing.size();
    EXPECT_FALSE(continue_deflate(trailing, produced, raw.size()));
}

// ---- The bytes-alone coder ---------------------------------------------------------------

// The zlib stream of raw deflate pieces joined as strips are: a header, the pieces in order, the
// Adler-32 of what they hold together.
Bytes zlib_stream(const std::vector<Bytes>& pieces, const Bytes& raw) {
    Bytes stream = {0x78, 0xDA};
    for (const Bytes& p : pieces) stream.insert(stream.end(), p.begin(), p.end());
    const uLong adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
    for (int shift : {24, 16, 8, 0}) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    return stream;
}

// Filtered rows of several kinds: noise (literals only), runs longer than one run token and
// across rows, one byte value alone, a few values in skewed shares, and runs of two (too short
// for a run token).
Bytes alone_content(int kind, std::size_t n) {
    Bytes bytes(n);
    std::uint32_t seed = static_cast<std::uint32_t>(kind) * 977 + 1;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0: bytes[i] = static_cast<std::uint8_t>(next()); break;
            case 1: bytes[i] = static_cast<std::uint8_t>(i / 700 % 3 == 0 ? next() & 1 : 9); break;
            case 2: bytes[i] = 0; break;
            case 3: bytes[i] = static_cast<std::uint8_t>(next() % 16 < 13 ? 0 : next() % 5); break;
            default: bytes[i] = static_cast<std::uint8_t>(i / 2 * 37);
        }
    }
    return bytes;
}

TEST(AloneCoder, EveryStripInflatesWithItsAdlerJoinedBeforeAndAfterAnother) {
    struct Case {
        std::size_t stride, rows, blockPieces;
    };
    std::set<bool> manyBlocks;
    for (const Case& c : {Case{1, 0, 32}, Case{9, 1, 32}, Case{1, 1, 32}, Case{301, 40, 32},
                          Case{301, 40, 1}, Case{2, 3000, 2}, Case{4001, 20, 3}}) {
        for (int kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(testing::Message() << "stride " << c.stride << " rows " << c.rows
                                            << " pieces " << c.blockPieces << " kind " << kind);
            AloneCoder coder({2, c.blockPieces});
            const Bytes first = alone_content(kind, c.stride * c.rows),
                        second = alone_content(4 - kind, c.stride * (c.rows + 1));
            Bytes head, tail;
            std::size_t headBytes = 0, tailBytes = 0;
            coder.write(first.data(), first.size(), c.stride, false, head, headBytes);
            coder.write(second.data(), second.size(), c.stride, true, tail, tailBytes);
            head.resize(headBytes);
            tail.resize(tailBytes);
            // The strip that is not last ends with an empty stored block on a byte boundary.
            ASSERT_GE(head.size(), 4u);
            EXPECT_EQ(Bytes(head.end() - 4, head.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
            FinalBlock last;
            ASSERT_TRUE(find_final_block(tail.data(), tail.size(), second.size(), last));
            manyBlocks.insert(last.headerBit > 0);
            Bytes raw = first;
            raw.insert(raw.end(), second.begin(), second.end());
            EXPECT_EQ(inflate_all(zlib_stream({head, tail}, raw), raw.size()), raw);
            EXPECT_EQ(inflate_all(zlib_stream({tail}, second), second.size()), second);
        }
    }
    EXPECT_EQ(manyBlocks, (std::set<bool>{false, true})) << "strips of one block and of several";
}

TEST(AloneCoder, CodeLengthsStayWithinTheLimitAndMakeACompleteCode) {
    // Counts growing as Fibonacci numbers make an unlimited Huffman code as deep as they are many.
    std::vector<std::uint32_t> fibonacci(40);
    fibonacci[0] = fibonacci[1] = 1;
    for (std::size_t i = 2; i < fibonacci.size(); ++i)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    for (unsigned limit : {7u, 15u}) {
        std::vector<std::uint8_t> lengths(fibonacci.size());
        huffman_lengths(fibonacci.data(), fibonacci.size(), limit, lengths.data());
        double kraft = 0;
        for (std::uint8_t len : lengths) {
            EXPECT_GE(len, 1u);
            EXPECT_LE(len, limit);
            kraft += std::ldexp(1.0, -len);
        }
        EXPECT_EQ(kraft, 1.0) << limit;
        EXPECT_LE(lengths.back(), lengths.front()) << "the most counted has the shortest code";
    }
    const std::uint32_t one[3] = {0, 5, 0}, two[3] = {4, 0, 1};
    std::uint8_t lengths[3];
    huffman_lengths(one, 3, 15, lengths);
    EXPECT_EQ(std::vector<int>(lengths, lengths + 3), (std::vector<int>{0, 1, 0}));
    huffman_lengths(two, 3, 15, lengths);
    EXPECT_EQ(std::vector<int>(lengths, lengths + 3), (std::vector<int>{1, 0, 1}));
}

// Bands of rows that each one filter codes smallest as bytes alone (two levels at random: none;
// a walk along the row: sub; a pattern one brighter each row: up). Whatever filter the choice
// starts from, its rows code no larger than with any one filter for all; from a start by the
// sum of absolute values, each band's rows take their band's filter.
TEST(AloneCoder, EachRowTakesTheFilterItsBytesCodeSmallestWith) {
    const std::size_t rowBytes = 300, bpp = 3, band = 12;
    const PngFilter wins[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up};
    Bytes raw((1 + band * 3) * rowBytes, 0);
    std::uint32_t seed = 3;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    Bytes pattern(rowBytes);
    for (std::uint8_t& v : pattern) v = static_cast<std::uint8_t>(next());
    for (std::size_t r = 0; r < band * 3; ++r) {
        std::uint8_t* row = &raw[(1 + r) * rowBytes];
        const std::uint8_t start = static_cast<std::uint8_t>(next());
        for (std::size_t x = 0; x < rowBytes; ++x) {
            switch (r / band) {
                case 0: row[x] = static_cast<std::uint8_t>((next() & 1) * 200); break;
                case 1:  // a walk along the row, each channel its own
                    row[x] =
                        static_cast<std::uint8_t>(x < bpp ? start : row[x - bpp] + (next() & 1));
                    break;
                default: row[x] = static_cast<std::uint8_t>(pattern[x] + r); break;
            }
        }
    }
    const auto coded_size = [&](const std::vector<PngFilter>& filters) {
        Bytes filtered((rowBytes + 1) * band * 3), out;
        for (std::size_t r = 0; r < band * 3; ++r)
            filter_rows(raw.data(), rowBytes, bpp, 1 + r, 1, filters[r],
                        &filtered[r * (rowBytes + 1)]);
        std::size_t produced = 0;
        AloneCoder().write(filtered.data(), filtered.size(), rowBytes + 1, true, out, produced);
        return produced;
    };
    std::size_t leastSingle = ~std::size_t{0};
    for (PngFilter f :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth})
        leastSingle = std::min(leastSingle, coded_size(std::vector<PngFilter>(band * 3, f)));
    for (PngFilter start : kChoiceFilters) {
        SCOPED_TRACE(testing::Message() << "start " << static_cast<int>(start));
        AloneCoder coder;
        std::vector<PngFilter> filters;
        coder.choose_rows({raw.data(), 0, band * 3}, rowBytes, bpp, start, filters);
        ASSERT_EQ(filters.size(), band * 3);
        EXPECT_LT(coded_size(filters), leastSingle);
        if (start != PngFilter::Adaptive) continue;
        for (std::size_t r = 0; r < band * 3; ++r) {
            if (r % band == 0) continue;  // a band's first row: the row above is of another
            EXPECT_EQ(filters[r], wins[r / band]) << "row " << r;
        }
    }
}

// Noise a little above the row before: a strip the choice codes as bytes alone; at level 9 the
// bytes-alone coder writes it, whatever the strip's size (one row, many) and the threads.
TEST(StripEncoder, BytesAloneAtLevelNineInflatesToTheRowsForAnyStripsAndThreads) {
    const std::size_t rowBytes = 257, rowCount = 300;
    Bytes rows(rowBytes * rowCount);
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        seed = seed * 1103515245 + 12345;
        const int above = i >= rowBytes ? rows[i - rowBytes] : 128;
        rows[i] = static_cast<std::uint8_t>(above + static_cast<int>(seed >> 16) % 5 - 2);
    }
    for (std::size_t strip : {std::size_t{1}, std::size_t{5000}, std::size_t{1} << 20}) {
        Bytes single;
        for (unsigned jobs : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "strip " << strip << " jobs " << jobs);
            PngSettings s;
            s.level = 9;
            s.jobs = jobs;
            s.stripBytes = strip;
            const Bytes stream = encode(rows, rowBytes, 1, PngFilter::Auto, s);
            const Bytes inflated = inflate_all(stream, (rowBytes + 1) * rowCount);
            ASSERT_EQ(inflated.size(), (rowBytes + 1) * rowCount);
            EXPECT_EQ(unfilter(inflated, rowBytes, 1), rows);
            if (jobs == 1)
                single = stream;
            else
                EXPECT_EQ(stream, single);
        }
    }
}

// Where zlib's inflate, stopping at each block boundary, finds the last block of a stream, and
// whether it is one whole stream of `rawBytes` bytes: what find_final_block() must agree with.
bool inflated_final_block(const Bytes& stream, std::size_t rawBytes, FinalBlock& found) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    Bytes window(1 << 15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::size_t blockStart = 0, inflated = 0;
    bool whole = false;
    for (;;) {
        z.next_out = window.data();
        z.avail_out = static_cast<uInt>(window.size());
        const int r = inflate(&z, Z_BLOCK);
        inflated += window.size() - z.avail_out;
        if (r != Z_OK && r != Z_BUF_ERROR) break;
        const bool boundary = (z.data_type & 128) != 0;
        const std::size_t bit = (stream.size() - z.avail_in) * 8 - (z.data_type & 7);
        if (boundary && (z.data_type & 64) != 0) {
            found = {blockStart, bit};
            whole = z.avail_in == 0 && inflated == rawBytes;
            break;
        }
        if (boundary) blockStart = bit;
        if (r == Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    return whole;
}

// Streams of many blocks: zlib's with a flush of each kind between pieces (an empty stored or
// fixed-code block, a block ended mid-byte), libdeflate's on data long enough for several
// blocks, and codes longer than ten bits (bytes of very unequal frequencies).
std::vector<Piece> pieces_of_many_blocks() {
    std::vector<Piece> pieces;
    std::uint32_t seed = 11;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    Bytes skewed(300000);
    for (std::uint8_t& b : skewed) {  // a geometric spread: byte k about twice as rare as k - 1
        unsigned k = 0;
        for (std::uint32_t r = next(); (r & 1) != 0 && k < 40; r >>= 1) ++k;
        b = static_cast<std::uint8_t>(k * 3 + (next() % 3 == 0 ? next() % 200 : 0));
    }
    for (int flush : {Z_BLOCK, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes out(deflateBound(&z, 70000) + 1000);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        for (std::size_t at = 0; at < 70000; at += 7001) {
            z.next_in = skewed.data() + at;
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(7001, 70000 - at));
            EXPECT_NE(deflate(&z, at + 7001 >= 70000 ? Z_FINISH : flush), Z_STREAM_ERROR);
        }
        out.resize(z.total_out);
        deflateEnd(&z);
        pieces.push_back({Bytes(skewed.begin(), skewed.begin() + 70000), out});
    }
    pieces.push_back({skewed, raw_deflate(skewed, 9, Z_DEFAULT_STRATEGY)});
#if RASHOST_HAS_LIBDEFLATE
    for (int level : {1, 4, 6, 12}) {
        FastDeflater fast(level);
        Bytes out;
        std::size_t produced;
        EXPECT_TRUE(fast.run(skewed.data(), skewed.size(), true, out, produced));
        out.resize(produced);
        pieces.push_back({skewed, out});
    }
#endif
    return pieces;
}

TEST(JoinedDeflate, TheLastBlockIsFoundWhereInflatingFindsItInStreamsOfManyBlocks) {
    std::vector<Piece> pieces = pieces_of_many_blocks();
    const std::vector<Piece> small = pieces_of_every_kind();
    pieces.insert(pieces.end(), small.begin(), small.end());
    std::size_t manyBlocks = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        FinalBlock expected, found;
        ASSERT_TRUE(inflated_final_block(p.stream, p.raw.size(), expected)) << i;
        ASSERT_TRUE(find_final_block(p.stream.data(), p.stream.size(), p.raw.size(), found)) << i;
        EXPECT_EQ(found.headerBit, expected.headerBit) << i;
        EXPECT_EQ(found.endBit, expected.endBit) << i;
        manyBlocks += expected.headerBit > 0;
    }
    EXPECT_GE(manyBlocks, 9u) << "every stream of pieces_of_many_blocks() has several blocks";
}

// Streams written by zlib and libdeflate (one block or many, every kind of last block, its end
// at every bit of a byte): the last block's end told from the stream's end is where reading its
// codes finds it, and the stream so continued inflates with another after it.
TEST(JoinedDeflate, TheLastBlockEndToldFromTheStreamEndIsWhereReadingFindsIt) {
    std::vector<Piece> pieces = pieces_of_every_kind();
    const std::vector<Piece> many = pieces_of_many_blocks();
    pieces.insert(pieces.end(), many.begin(), many.end());
    std::size_t toldFromEnd = 0, dynamicLast = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        FinalBlock expected, found;
        ASSERT_TRUE(find_final_block(p.stream.data(), p.stream.size(), p.raw.size(), expected));
        ASSERT_TRUE(
            find_final_block_from_end(p.stream.data(), p.stream.size(), p.raw.size(), found))
            << i;
        EXPECT_EQ(found.headerBit, expected.headerBit) << i;
        EXPECT_EQ(found.endBit, expected.endBit) << i;
        const auto bit = [&p](std::size_t at) { return p.stream[at / 8] >> (at % 8) & 1u; };
        dynamicLast += bit(expected.headerBit + 1) == 0 && bit(expected.headerBit + 2) == 1;
        // Only a last block whose codes were not read lets a wrong size through.
        toldFromEnd +=
            find_final_block_from_end(p.stream.data(), p.stream.size(), p.raw.size() + 1, found);
        Bytes head = p.stream;
        std::size_t produced = head.size();
        ASSERT_TRUE(continue_deflate(head, produced, p.raw.size(), true)) << i;
        head.resize(produced);
        const Piece& second = pieces[(i * 5 + 1) % pieces.size()];
        Bytes stream = {0x78, 0x9C};
        stream.insert(stream.end(), head.begin(), head.end());
        stream.insert(stream.end(), second.stream.begin(), second.stream.end());
        Bytes raw = p.raw;
        raw.insert(raw.end(), second.raw.begin(), second.raw.end());
        const uLong adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
        for (int shift : {24, 16, 8, 0})
            stream.push_back(static_cast<std::uint8_t>(adler >> shift));
        EXPECT_EQ(inflate_all(stream, raw.size()), raw) << i;
    }
    EXPECT_GT(toldFromEnd * 4, dynamicLast * 3) << "most dynamic last blocks are told from the end";
    EXPECT_LE(toldFromEnd, dynamicLast) << "only those of dynamic codes";
}

// Streams with bits flipped and bytes cut off or added, in every part of every block kind: the
// walk takes exactly those zlib's inflate takes for whole streams of that size, and finds the
// same last block in them.
TEST(JoinedDeflate, ADamagedStreamIsTakenExactlyWhenInflatingTakesIt) {
    std::vector<Piece> pieces = pieces_of_every_kind();
    const std::vector<Piece> many = pieces_of_many_blocks();
    pieces.insert(pieces.end(), many.begin(), many.begin() + 5);
    std::uint32_t seed = 5;
    const auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 8; };
    std::size_t taken = 0, refused = 0;
    for (const Piece& p : pieces) {
        if (p.stream.empty()) continue;
        for (int round = 0; round < 240; ++round) {
            Bytes damaged = p.stream;
            std::size_t rawBytes = p.raw.size();
            switch (round % 6) {
                case 0: damaged.pop_back(); break;
                case 1: damaged.push_back(static_cast<std::uint8_t>(next())); break;
                case 2:
                    rawBytes += round % 12 == 2 ? 1 : -std::min<std::size_t>(rawBytes, 1);
                    break;
                default:  // one to three bits flipped, mostly near the start (the block headers)
                    for (int k = 0; k <= round % 3; ++k) {
                        const std::size_t span =
                            round % 2 == 0 ? damaged.size() * 8
                                           : std::min<std::size_t>(damaged.size() * 8, 600);
                        const std::size_t bit = next() % span;
                        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                    }
            }
            FinalBlock expected, found;
            const bool whole = inflated_final_block(damaged, rawBytes, expected);
            ASSERT_EQ(find_final_block(damaged.data(), damaged.size(), rawBytes, found), whole)
                << "piece of " << p.raw.size() << " bytes, round " << round;
            if (whole) {
                EXPECT_EQ(found.headerBit, expected.headerBit);
                EXPECT_EQ(found.endBit, expected.endBit);
            }
            ++(whole ? taken : refused);
        }
    }
    EXPECT_GT(taken, 100u);
    EXPECT_GT(refused, 1000u);
}

// Deflate's bits written by hand: values low bit first, Huffman codes high bit first.
struct BitWriter {
    Bytes out;
    std::size_t bits = 0;
    void put(unsigned value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++bits) {
            if (bits % 8 == 0) out.push_back(0);
            out.back() |= static_cast<std::uint8_t>((value >> i & 1u) << (bits % 8));
        }
    }
    void code(unsigned value, unsigned length) {
        for (unsigned i = length; i-- > 0;) put(value >> i & 1u, 1);
    }
};

// Codes no compressor writes but an inflater must judge: fixed-code symbols past the last
// length and distance (286, 287; 30, 31), and a dynamic block whose only distance code is one
// bit long (an incomplete code inflaters take) with that code used, or the bit it leaves unused,
// or two bits long (an incomplete code they refuse).
TEST(JoinedDeflate, CodesOutsideTheAlphabetOrAnIncompleteCodeAreJudgedAsInflatingJudgesThem) {
    struct Case {
        const char* what;
        Bytes stream;
    };
    std::vector<Case> cases;
    const auto fixed = [](unsigned length, unsigned distance) {
        BitWriter w;
        w.put(1, 1);  // final
        w.put(1, 2);  // fixed codes
        w.code(0x30 + 'a', 8);
        if (length < 280) {
            w.code(length - 256, 7);
        } else {
            w.code(0xC0 + length - 280, 8);
        }
        w.code(distance, 5);
        w.code(0, 7);  // end of block
        return w.out;
    };
    cases.push_back({"fixed, a match of 3 at 1", fixed(257, 0)});
    cases.push_back({"fixed, length symbol 286", fixed(286, 0)});
    cases.push_back({"fixed, length symbol 287", fixed(287, 0)});
    cases.push_back({"fixed, distance symbol 30", fixed(257, 30)});
    cases.push_back({"fixed, distance symbol 31", fixed(257, 31)});
    const auto dynamic = [](unsigned distanceLength, unsigned distanceCode) {
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);   // dynamic codes
        w.put(1, 5);   // 258 literal/length codes: 'a' (1 bit), end (2), length 3 (2)
        w.put(0, 5);   // one distance code
        w.put(14, 4);  // 18 code length codes, in their order up to that of length 1
        for (unsigned len : {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) w.put(len, 3);
        // Code length codes: 1 -> 00, 2 -> 01, 17 -> 10, 18 -> 11.
        w.code(3, 2), w.put(97 - 11, 7);                     // 97 zeros
        w.code(0, 2);                                        // 'a': 1
        w.code(3, 2), w.put(138 - 11, 7);                    // 138 zeros
        w.code(3, 2), w.put(20 - 11, 7);                     // 20 zeros
        w.code(1, 2), w.code(1, 2);                          // end of block, length 3: 2
        w.code(distanceLength - 1, 2);                       // distance 1: 1 or 2 bits, alone
        w.code(0, 1);                                        // 'a'
        w.code(3, 2), w.code(distanceCode, distanceLength);  // a match of 3 at 1
        w.code(2, 2);                                        // end of block
        return w.out;
    };
    cases.push_back({"dynamic, its only distance code", dynamic(1, 0)});
    cases.push_back({"dynamic, the bit no distance code has", dynamic(1, 1)});
    cases.push_back({"dynamic, an only distance code of two bits", dynamic(2, 0)});
    std::set<bool> verdicts;
    for (const Case& c : cases) {
        FinalBlock expected, found;
        const bool whole = inflated_final_block(c.stream, 4, expected);
        EXPECT_EQ(find_final_block(c.stream.data(), c.stream.size(), 4, found), whole) << c.what;
        if (whole) {
            EXPECT_EQ(found.endBit, expected.endBit) << c.what;
        }
        verdicts.insert(whole);
    }
    EXPECT_EQ(verdicts.size(), 2u) << "some cases are taken, some refused";
}

// A last block whose end-of-block code is all zeros fits before any of the zeros that follow it:
// its end is not told from the stream's end, its codes are read.
TEST(JoinedDeflate, ALastBlockEndThatFitsInMorePlacesIsRead) {
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);   // dynamic codes
    w.put(1, 5);   // 258 literal/length codes: end (1 bit: 0), 'a' (10), length 3 (11)
    w.put(0, 5);   // one distance code
    w.put(14, 4);  // 18 code length codes, in their order up to that of length 1
    for (unsigned len : {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) w.put(len, 3);
    // Code length codes: 1 -> 00, 2 -> 01, 17 -> 10, 18 -> 11.
    w.code(3, 2), w.put(97 - 11, 7);   // 97 zeros
    w.code(1, 2);                      // 'a': 2
    w.code(3, 2), w.put(138 - 11, 7);  // 138 zeros
    w.code(3, 2), w.put(20 - 11, 7);   // 20 zeros
    w.code(0, 2), w.code(1, 2);        // end of block: 1, length 3: 2
    w.code(0, 2);                      // distance 1: 1, alone
    w.code(2, 2);                      // 'a'
    w.code(3, 2), w.code(0, 1);        // a match of 3 at 1
    w.code(0, 1);                      // end of block
    const Bytes& stream = w.out;
    FinalBlock expected, found;
    ASSERT_TRUE(find_final_block(stream.data(), stream.size(), 4, expected));
    ASSERT_TRUE(find_final_block_from_end(stream.data(), stream.size(), 4, found));
    EXPECT_EQ(found.endBit, expected.endBit);
    EXPECT_EQ(found.endBit, w.bits);
    EXPECT_FALSE(find_final_block_from_end(stream.data(), stream.size(), 5, found))
        << "the codes were read, and counted";
}

TEST(StripEncoder, NoRowsIsAnEmptyStream) {
    Bytes stream;
    PngSettings s;
    StripEncoder e(5, 1, PngFilter::None, s, [&](const std::uint8_t* p, std::size_t n) {
        stream.insert(stream.end(), p, p + n);
        return true;
    });
    ASSERT_TRUE(e.finish());
    Bytes out(4);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(size, 0u);
}
#endif

// ---- The conversion, through the module linked in -------------------------------------------

// A file in memory whose bytes are replaced by another version of it at the point between
// rasconv's two readings (where the conversion forgets the first reading's lost position),
// and which may say it changed.
class ChangingInput : public MemoryInput {
public:
    ChangingInput(const Bytes& first, const Bytes& second, bool saysChanged)
        : MemoryInput(first.data(), first.size()), second_(second), saysChanged_(saysChanged) {}
    void forget_lost_position() override {
        set_bytes(second_.data(), second_.size());
        replaced_ = true;
    }
    bool changed() const override { return saysChanged_ && replaced_; }

private:
    const Bytes& second_;
    bool saysChanged_, replaced_ = false;
};

struct Converted {
    Outcome outcome;
    Bytes out;
    std::vector<std::string> warnings;
};

Converted convert(RasterInput& input, FileKind kind, long stopEvery = 0, Trace trace = {}) {
    static const raskit::Entries vw = raskit::linked_entries();
    Converted c;
    MemorySink sink;
    RunOptions o;
    o.name = "in";
    o.outName = "out";
    o.kind = kind;
    o.stopEvery = stopEvery;
    o.trace = trace;
    o.open_writer = [&](const PixelPlan& plan, std::uint32_t height, std::string&) {
        return make_writer(sink, kind, plan, height, PngSettings{});
    };
    c.outcome = run(vw, RAS_FILTER_ID, input, o, c.warnings);
    c.out = sink.bytes;
    return c;
}

Converted convert(const Bytes& file, FileKind kind, long stopEvery = 0) {
    MemoryInput input(file.data(), file.size());
    return convert(input, kind, stopEvery);
}

// A Sun Raster file: the header's fields, the colour map, the pixel data.
Bytes raster(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t type,
             const Bytes& map, const Bytes& pixels) {
    testkit::RasterFile f;
    f.width = width;
    f.height = height;
    f.depth = depth;
    f.type = type;
    f.maptype = map.empty() ? 0 : 1;
    f.map = map;
    f.pixels = pixels;
    return f.bytes();
}

// Every output kind of one small file.
TEST(Conversion, WritesEveryKind) {
    // 3 x 2, depth 8, two-entry colour map, rows 01 00 01 pad, 00 01 01 pad.
    const Bytes file =
        raster(3, 2, 8, kTypeStandard, {10, 20, 30, 40, 50, 60}, {1, 0, 1, 0, 0, 1, 1, 0});
    const struct {
        FileKind kind;
        const char* start;
    } kinds[] = {{FileKind::Ppm, "P6\n3 2\n255\n"},
                 {FileKind::Pnm, "P6\n3 2\n255\n"},
                 {FileKind::Pam, "P7\nWIDTH 3\n"},
                 {FileKind::Png, "\x89PNG"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(extension_of(k.kind));
        if (k.kind == FileKind::Png && !png_supported()) continue;
        const Converted c = convert(file, k.kind);
        ASSERT_EQ(c.outcome.failure, Failure::None) << c.outcome.message;
        ASSERT_GE(c.out.size(), std::strlen(k.start));
        EXPECT_EQ(std::memcmp(c.out.data(), k.start, std::strlen(k.start)), 0);
    }
    const Converted ppm = convert(file, FileKind::Ppm);
    EXPECT_EQ(Bytes(ppm.out.end() - 18, ppm.out.end()),
              (Bytes{20, 40, 60, 10, 30, 50, 20, 40, 60, 10, 30, 50, 20, 40, 60, 20, 40, 60}));
    // PBM: both colours are darker than half brightness.
    const Converted pbm = convert(file, FileKind::Pbm);
    EXPECT_EQ(pbm.out, (Bytes{'P', '4', '\n', '3', ' ', '2', '\n', 0xE0, 0xE0}));
}

// How a host fed the file in pieces drives a conversion (the example conversion.h points to):
// the section starts once the header and colour map are in, each read() stops before a row
// whose input has not arrived, and end() completes what the data lacks. The rows are those of
// one whole reading, whatever the size of the pieces.
TEST(Conversion, DrivenInPiecesAsAnIncrementalHostDoes) {
    static const raskit::Entries entries = raskit::linked_entries();
    const Bytes file =
        raster(3, 4, 8, kTypeStandard, {}, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0});
    const std::size_t rowStart = kHeaderBytes, rowBytes = 4;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, file.size()}) {
        SCOPED_TRACE(piece);
        std::size_t arrived = 0;
        MemoryInput input(file.data(), 0);
        Conversion c(entries, input, RAS_FILTER_ID);
        MemorySink sink;
        PixelPlan plan;
        std::unique_ptr<ImageWriter> writer;
        std::unique_ptr<PixelRows> rows;
        // The next row is here: the module may be called for it.
        const auto next_row_here = [&] { return arrived >= rowStart + (c.rows() + 1) * rowBytes; };
        for (bool reading = true; reading;) {
            arrived = std::min(arrived + piece, file.size());
            input.set_bytes(file.data(), arrived);  // the view grows as the file arrives
            if (writer == nullptr && arrived >= rowStart) {
                ASSERT_TRUE(c.start("in").ok());  // header(), palette() and image() known
                RasterImage image;
                std::string error;
                ASSERT_TRUE(c.image(image).ok());
                ASSERT_TRUE(plan_pixels(image, Target::Grey, plan, error)) << error;
                writer = make_writer(sink, FileKind::Pgm, plan, image.height, PngSettings{});
                rows = std::make_unique<PixelRows>(plan, *writer);
                c.set_output(rows.get());
                c.stop = [&](std::uint64_t) { return !next_row_here(); };
            }
            if (writer == nullptr) continue;
            while (reading && next_row_here()) reading = c.read();
            // All of it is here: the module reads on to the end of the data.
            if (reading && arrived == file.size()) reading = c.read();
        }
        std::vector<std::string> warnings;
        EXPECT_TRUE(c.end(warnings).ok());
        ASSERT_TRUE(writer->finish());
        EXPECT_EQ(sink.bytes, convert(file, FileKind::Pgm).out);
    }
}

// Each way a conversion can fail ends with the library's own failure kind, whatever host maps
// it.
TEST(Conversion, FailureKinds) {
    const Bytes grey = raster(3, 2, 8, kTypeStandard, {}, {1, 2, 3, 0, 4, 5, 6, 0});
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = grey;
        b[at] = value;
        return b;
    };
    const struct {
        const char* name;
        Bytes file;
        FileKind kind;
        int failAllocAt;  // the module's nth allocation fails
        Failure failure;
    } cases[] = {
        {"whole", grey, FileKind::Pgm, 0, Failure::None},
        {"not Sun Raster", with(0, 0x58), FileKind::Pgm, 0, Failure::Unreadable},
        {"header cut short", Bytes(grey.begin(), grey.begin() + 20), FileKind::Pgm, 0,
         Failure::Unreadable},
        {"width 0", with(7, 0), FileKind::Pgm, 0, Failure::Unreadable},
        {"depth 16", with(15, 16), FileKind::Pgm, 0, Failure::Unsupported},
        {"row past the module's limit", with(5, 0x02), FileKind::Pgm, 0, Failure::Unsupported},
        {"grey into a bilevel PBM is fine", grey, FileKind::Pbm, 0, Failure::None},
        {"no memory for the instance", grey, FileKind::Pgm, 1, Failure::NoMemory},
        {"data cut short", Bytes(grey.begin(), grey.end() - 3), FileKind::Pgm, 0, Failure::Cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::HostMemory memory;
        memory.fail_alloc_at(c.failAllocAt);
        EXPECT_EQ(convert(c.file, c.kind).outcome.failure, c.failure);
    }
}

// A cut file: the rows present, the missing bytes of the cut row and the missing rows blank,
// whatever the stops; the row past the data never shows an earlier row's bytes.
TEST(Conversion, CutRowsAreBlank) {
    const struct {
        const char* name;
        Bytes file;
        Bytes pixels;  // the PGM's samples
        const char* warning;
    } cuts[] = {
        {"a plain row cut after two of its four bytes",
         raster(4, 3, 8, kTypeStandard, {},
                {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x33, 0x33}),
         {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0, 0},
         "in is truncated: 2 whole rows of 3; the rest is left blank"},
        {"a byte-run row cut after three bytes, a row missing",
         raster(4, 3, 8, kTypeByteRun, {}, {0x80, 0x03, 0x44, 0x80, 0x02, 0x55}),
         {0x44, 0x44, 0x44, 0x44, 0x55, 0x55, 0x55, 0, 0, 0, 0, 0},
         "in is truncated: 1 whole rows of 3; the rest is left blank"},
    };
    for (const auto& cut : cuts) {
        for (long stopEvery : {0L, 1L, 2L}) {
            SCOPED_TRACE(testing::Message() << cut.name << ", stop every " << stopEvery);
            const Converted c = convert(cut.file, FileKind::Pgm, stopEvery);
            EXPECT_EQ(c.outcome.failure, Failure::Cut);
            EXPECT_EQ(c.outcome.message, "");
            EXPECT_EQ(c.warnings, std::vector<std::string>{cut.warning});
            ASSERT_GE(c.out.size(), cut.pixels.size());
            EXPECT_EQ(Bytes(c.out.end() - static_cast<long>(cut.pixels.size()), c.out.end()),
                      cut.pixels);
        }
    }
}

// An input that keeps only what the module has yet to read (a file arriving in pieces) cannot
// tell how much of the cut row the data holds: the cut row comes blank whole, told apart from
// the whole rows, and the missing rows blank after it.
TEST(Conversion, CutRowOfAnInputThatDroppedItsDataIsBlankWhole) {
    class Window final : public MemoryInput {
    public:
        using MemoryInput::MemoryInput;
        std::size_t read_at(std::uint64_t at, std::uint8_t* to, std::size_t count) override {
            return at < from ? 0 : MemoryInput::read_at(at, to, count);
        }
        std::uint64_t kept_from() const override { return from; }
        std::uint64_t from = 0;
    };
    class Rows final : public RowOutput {
    public:
        bool row(const std::uint8_t* stored, std::uint32_t y) override {
            got.push_back("row " + std::to_string(y) + ": " + hex(stored));
            return true;
        }
        bool cut_row(const std::uint8_t* stored, std::uint32_t y) override {
            got.push_back("cut " + std::to_string(y) + ": " + hex(stored));
            return true;
        }
        static std::string hex(const std::uint8_t* b) {
            char s[9];
            std::snprintf(s, sizeof s, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
            return s;
        }
        std::vector<std::string> got;
    };
    const Bytes file = raster(4, 3, 8, kTypeByteRun, {}, {0x80, 0x03, 0x44, 0x80, 0x02, 0x55});
    Window input(file.data(), file.size());
    Rows rows;
    const raskit::Entries vw = raskit::linked_entries();
    Conversion c(vw, input, RAS_FILTER_ID);
    ASSERT_TRUE(c.start("in").ok());
    c.set_output(&rows);
    while (c.read()) {
    }
    input.from = file.size();  // everything read is gone
    std::vector<std::string> warnings;
    EXPECT_EQ(c.end(warnings).failure, Failure::Cut);
    EXPECT_EQ(rows.got,
              (std::vector<std::string>{"row 0: 44444444", "cut 1: 00000000", "row 2: 00000000"}));
}

// The first reading of a 24-bit image sees the rows the conversion writes: a cut row's stale
// tail is not one of its colours, and the blank that replaces it is.
TEST(Conversion, ColourReadingSeesTheBlankedCutRow) {
    const Bytes file = raster(2, 2, 24, kTypeStandard, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    MemoryInput input(file.data(), file.size());
    const std::vector<Rgb> colours =
        scan_colours(raskit::linked_entries(), RAS_FILTER_ID, input, "in");
    EXPECT_EQ(colours, (std::vector<Rgb>{{3, 2, 1}, {6, 5, 4}, {9, 8, 7}, {0, 0, 10}}));
}

// 24-bit rows equal to the row before are written as that row, whether the pixels are the
// colours themselves (PPM) or come from the colour table (PGM of a picture of greys): rows
// A A B A A, a repeat after a different row and a repeat at the end.
TEST(Conversion, RepeatedTwentyFourBitRowsAreWrittenAsTheRowBefore) {
    const Bytes a = {10, 10, 10, 50, 50, 50, 90, 90, 90}, b = {90, 90, 90, 10, 10, 10, 50, 50, 50};
    Bytes pixels, grey;
    for (const Bytes* row : {&a, &a, &b, &a, &a}) {
        pixels.insert(pixels.end(), row->begin(), row->end());
        pixels.push_back(0);  // each row padded to an even length
        for (std::size_t x = 0; x < 3; ++x) grey.push_back((*row)[x * 3]);
    }
    const Bytes file = raster(3, 5, 24, kTypeStandard, {}, pixels);
    const Converted ppm = convert(file, FileKind::Ppm);
    ASSERT_EQ(ppm.outcome.failure, Failure::None) << ppm.outcome.message;
    Bytes rgb;
    for (std::uint8_t v : grey) rgb.insert(rgb.end(), {v, v, v});
    EXPECT_EQ(Bytes(ppm.out.end() - static_cast<std::ptrdiff_t>(rgb.size()), ppm.out.end()), rgb);
    const Converted pgm = convert(file, FileKind::Pgm);
    ASSERT_EQ(pgm.outcome.failure, Failure::None) << pgm.outcome.message;
    EXPECT_EQ(Bytes(pgm.out.end() - static_cast<std::ptrdiff_t>(grey.size()), pgm.out.end()), grey);
}

// A file that is not the same at the second reading is an error, never a pixel of index 0:
// whether a colour the first reading never saw turns up, or the file says it changed.
TEST(Conversion, InputChangedBetweenTheReadings) {
    const Bytes first = raster(2, 1, 24, kTypeStandard, {}, {1, 2, 3, 4, 5, 6});
    const Bytes second = raster(2, 1, 24, kTypeStandard, {}, {1, 2, 3, 9, 9, 9});
    if (!png_supported()) GTEST_SKIP() << "no PNG in this build";
    for (const bool saysChanged : {false, true}) {
        SCOPED_TRACE(saysChanged ? "the file says it changed" : "only its bytes changed");
        ChangingInput input(first, saysChanged ? first : second, saysChanged);
        const Converted c = convert(input, FileKind::Png);
        EXPECT_EQ(c.outcome.failure, Failure::Changed);
        EXPECT_EQ(c.outcome.message, "in: input changed while being read");
    }
    ChangingInput same(first, first, false);
    EXPECT_EQ(convert(same, FileKind::Png).outcome.failure, Failure::None);
}

// ---- Reads answered from a view of the file ----------------------------------------------------

// An input that shows `window` bytes of the file around the last read_at() as its view, from a
// multiple of `window`, as rasconv's mapped window does; it counts the reads that reach
// read_at(), and a raised `faulted` makes read_at() answer nothing, as a cut file does.
class ViewedInput final : public RasterInput {
public:
    ViewedInput(const Bytes& file, std::uint64_t window) : file_(file), window_(window) {}
    std::uint64_t size() const override { return file_.size(); }
    std::size_t read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) override {
        ++calls;
        if (faulted || position >= file_.size()) return 0;
        const std::uint64_t start = position / window_ * window_;
        set_view(file_.data() + start, start, std::min<std::uint64_t>(window_, size() - start),
                 &faulted);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size() - position));
        std::memcpy(to, file_.data() + position, n);
        return n;
    }
    void drop_view() { clear_view(); }

    volatile std::sig_atomic_t faulted = 0;
    int calls = 0;

private:
    const Bytes& file_;
    const std::uint64_t window_;
};

// Trace lines written to memory.
class TraceText {
public:
    TraceText() : file_(open_memstream(&text_, &size_)) {}
    TraceText(const TraceText&) = delete;
    TraceText& operator=(const TraceText&) = delete;
    ~TraceText() {
        std::fclose(file_);
        std::free(text_);
    }
    Trace trace() const { return Trace(file_); }
    std::string text() const {
        std::fflush(file_);
        return std::string(text_, size_);
    }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Pseudo-random bytes from `alphabet`, the same every run.
Bytes bytes_from(const Bytes& alphabet, std::size_t n) {
    Bytes b(n);
    std::uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = alphabet[(x >> 16) % alphabet.size()];
    }
    return b;
}

Bytes all_byte_values() {
    Bytes b(256);
    for (unsigned i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// Whatever the view's size and place, and wherever the module stops, the conversion writes
// what it writes from read_at() alone, and a trace shows the same calls.
TEST(ViewedInput, AnyWindowGivesTheSameOutputAndTraceAsReadAtAlone) {
    const Bytes files[] = {
        raster(37, 23, 24, kTypeStandard, {}, bytes_from(all_byte_values(), 112 * 23)),
        raster(333, 9, 1, kTypeStandard, {}, bytes_from(all_byte_values(), 42 * 9)),
        raster(50, 40, 8, kTypeByteRun, {}, bytes_from({0x80, 0x80, 0, 1, 2, 7, 0x41}, 1900)),
    };
    for (const Bytes& file : files) {
        for (const long stopEvery : {0L, 1L, 3L}) {
            const Converted expected = convert(file, FileKind::Pam, stopEvery);
            ASSERT_EQ(expected.outcome.failure, Failure::None);
            for (const std::uint64_t window : {1u, 100u, 127u, 128u, 129u, 1000u, 1u << 20}) {
                SCOPED_TRACE(std::to_string(file.size()) + " bytes, stop every " +
                             std::to_string(stopEvery) + ", window " + std::to_string(window));
                ViewedInput input(file, window);
                const Converted c = convert(input, FileKind::Pam, stopEvery);
                EXPECT_EQ(c.outcome.failure, Failure::None);
                EXPECT_EQ(c.out, expected.out);
            }
        }
        const TraceText traced, tracedWithView;
        MemoryInput plain(file.data(), file.size());
        convert(plain, FileKind::Pam, 2, traced.trace());
        ViewedInput viewed(file, 1u << 20);
        convert(viewed, FileKind::Pam, 2, tracedWithView.trace());
        EXPECT_NE(traced.text().find("Read 128 -> 128"), std::string::npos);
        EXPECT_EQ(tracedWithView.text(), traced.text());
    }
}

// The view answers the module's reads: with the whole file in view, read_at() is asked only
// for the first Read and the ones at the file's end.
TEST(ViewedInput, ReadsInsideTheViewDoNotReachReadAt) {
    const Bytes file =
        raster(400, 100, 24, kTypeStandard, {}, bytes_from(all_byte_values(), 120000));
    ViewedInput input(file, 1u << 20);
    EXPECT_EQ(convert(input, FileKind::Pam).outcome.failure, Failure::None);
    EXPECT_LE(input.calls, 3);
}

// A Read that met a fault in the view is answered by read_at(), which gives nothing from then on;
// a Read past the view, or with no view, goes there too.
TEST(ViewedInput, AFaultedOrMissingViewLeavesTheReadToReadAt) {
    const Bytes file = bytes_from(all_byte_values(), 1000);
    ViewedInput input(file, 512);
    HostStream* s = input.stream();
    std::uint8_t buffer[128];
    std::uint32_t got = 0;
    ASSERT_EQ(s->Read(s, buffer, 128, &got), 0);  // maps [0, 512)
    EXPECT_EQ(got, 128u);
    EXPECT_EQ(input.calls, 1);
    ASSERT_EQ(s->Read(s, buffer, 128, &got), 0);  // [128, 256): from the view
    EXPECT_EQ(got, 128u);
    EXPECT_EQ(input.calls, 1);
    EXPECT_EQ(Bytes(buffer, buffer + 128), Bytes(file.begin() + 128, file.begin() + 256));
    ASSERT_EQ(s->Read(s, buffer, 100, &got), 0);  // a Read of another size: from the view too
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(input.calls, 1);
    ASSERT_EQ(s->Read(s, buffer, 128, &got), 0);  // [356, 484)
    ASSERT_EQ(s->Read(s, buffer, 128, &got), 0);  // [484, 612): past the view's end
    EXPECT_EQ(got, 128u);
    EXPECT_EQ(input.calls, 2);
    EXPECT_EQ(Bytes(buffer, buffer + 128), Bytes(file.begin() + 484, file.begin() + 612));
    input.drop_view();
    ASSERT_EQ(s->Read(s, buffer, 128, &got), 0);  // no view: read_at(), which shows [512, 1000)
    EXPECT_EQ(input.calls, 3);
    EXPECT_EQ(Bytes(buffer, buffer + 128), Bytes(file.begin() + 612, file.begin() + 740));
    input.faulted = 1;
    ASSERT_EQ(s->Read(s, buffer, 128, &got), 0);  // inside the view, but the copy met a fault
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(input.calls, 4);
    EXPECT_EQ(input.position(), 740u);
}

}  // namespace
}  // namespace rashost
