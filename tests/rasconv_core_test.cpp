// rasconv's own code without the module: how stored rows become output pixels for every depth,
// colour map and output kind (a table of cases), and the PNG strip encoder, whose stream must
// inflate (Adler-32 checked by zlib) to rows that unfilter to exactly the rows given, whatever
// the filter, the strip size and the number of threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/convert_memory.h"
#include "tools/pixels.h"
#include "tools/png_strips.h"
#include "tools/writers.h"

#if RASCONV_HAS_ZLIB
#include <zlib.h>
#endif

namespace rasconv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Level i is i * 255 / (n - 1), so the ends are exactly 0 and 255. With 16 entries the step is 17
// and with 256 it is 1. At least two entries are needed, since n = 1 would divide by zero.
std::vector<Rgb> grey_ramp(unsigned n) {
    std::vector<Rgb> map;
    for (unsigned i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (n - 1));
        map.push_back({v, v, v});
    }
    return map;
}

// One row of input with the plan and the output row it must give. An empty map means the image has
// no colour map, and a paletteSize of 0 goes with the grey, bilevel and RGB layouts.
struct Case {
    const char* name;
    std::uint32_t width, depth, type;
    std::vector<Rgb> map;
    Target target;
    Layout layout;
    unsigned bits;
    std::size_t paletteSize;
    // This may leave out trailing padding, because the test resizes it to the full stored length
    // before converting.
    Bytes stored;  // one stored row
    Bytes out;     // the output row expected
};

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{}, kWhite{255, 255, 255};

// The expected bytes are worked out by hand, with pixels packed from the high bit down. In the
// first case ten pixels 1111000011 are inverted to 0000111100 and padded with zeros to 0x0F 0x00.
// In "two colours at depth 8" the map has entries 0 and 1 and black becomes entry 2, so the stored
// indexes 0, 1, 2, 255 turn into 0, 1, 2, 2, packed as 00 01 10 10. Where the map already has
// black, as in the case after it, index 9 takes that entry and nothing is added.
std::vector<Case> cases() {
    return {
        // Bilevel: 1 = black in the file; PNG grey has 0 = black; the unused bits are zero.
        {"mono to png", 10, 1, 1, {}, Target::Png, Layout::Grey, 1, 0, {0xF0, 0xFF}, {0x0F, 0x00}},
        {"mono to pnm",
         10,
         1,
         1,
         {},
         Target::Natural,
         Layout::Bilevel,
         1,
         0,
         {0xF0, 0xFF},
         {0xF0, 0xC0}},
        {"mono to pgm", 3, 1, 1, {}, Target::Grey, Layout::Grey, 8, 0, {0xA0, 0}, {0, 255, 0}},
        {"mono to ppm",
         2,
         1,
         1,
         {},
         Target::Colour,
         Layout::Rgb,
         8,
         0,
         {0x80, 0},
         {0, 0, 0, 255, 255, 255}},
        // Depth 8 without a map is grey.
        {"grey to png", 3, 8, 1, {}, Target::Png, Layout::Grey, 8, 0, {1, 2, 3, 0}, {1, 2, 3}},
        {"grey to ppm", 1, 8, 1, {}, Target::Colour, Layout::Rgb, 8, 0, {7, 0}, {7, 7, 7}},
        // 24-bit: blue, green, red, except type 3.
        {"bgr to png", 1, 24, 1, {}, Target::Png, Layout::Rgb, 8, 0, {1, 2, 3, 0}, {3, 2, 1}},
        {"rgb type 3", 1, 24, 3, {}, Target::Png, Layout::Rgb, 8, 0, {1, 2, 3, 0}, {1, 2, 3}},
        {"24-bit ignores a map",
         1,
         24,
         1,
         {kRed},
         Target::Png,
         Layout::Rgb,
         8,
         0,
         {1, 2, 3, 0},
         {3, 2, 1}},
        // Colour maps become palettes, at the bit depth that fits the map.
        {"two colours at depth 8: black added, 2 bits",
         4,
         8,
         1,
         {kRed, kGreen},
         Target::Png,
         Layout::Indexed,
         2,
         3,
         {0, 1, 2, 255},
         {0b00011010}},
        {"map holding black: indexes past it read black",
         3,
         8,
         1,
         {kRed, kBlack},
         Target::Png,
         Layout::Indexed,
         1,
         2,
         {0, 1, 9, 0},
         {0b01100000}},
        {"four colours at depth 2",
         4,
         2,
         1,
         {kRed, kGreen, kBlue, kWhite},
         Target::Png,
         Layout::Indexed,
         2,
         4,
         {0b00011011, 0},
         {0b00011011}},
        {"depth 4 with three colours",
         2,
         4,
         1,
         {kRed, kGreen, kBlack},
         Target::Png,
         Layout::Indexed,
         2,
         3,
         {0x2F, 0},
         {0b10100000}},
        {"depth 1 with a colour map",
         3,
         1,
         1,
         {kBlue, kRed},
         Target::Png,
         Layout::Indexed,
         1,
         2,
         {0b10100000, 0},
         {0b10100000}},
        {"256 colours",
         2,
         8,
         1,
         std::vector<Rgb>(256, kRed),
         Target::Png,
         Layout::Indexed,
         8,
         256,
         {5, 200},
         {5, 200}},
        // A map that is the grey ramp of its bit depth is written as grey.
        {"16-level grey ramp at depth 4",
         3,
         4,
         1,
         grey_ramp(16),
         Target::Png,
         Layout::Grey,
         4,
         0,
         {0x0F, 0x70},
         {0x0F, 0x70}},
        {"black and white map at depth 1",
         9,
         1,
         1,
         {kBlack, kWhite},
         Target::Png,
         Layout::Grey,
         1,
         0,
         {0x81, 0x80},
         {0x81, 0x80}},
        {"256 grey levels out of order",
         3,
         8,
         1,
         [] {
             auto m = grey_ramp(256);
             // Every grey level is still present but an index no longer equals its level, so each
             // byte must go through the map: stored 1 gives 200, stored 200 gives 1, and 7 is
             // unchanged.
             std::swap(m[1], m[200]);
             return m;
         }(),
         Target::Png,
         Layout::Grey,
         8,
         0,
         {1, 200, 7, 0},
         {200, 1, 7}},
        // netpbm keeps the kind: a grey map is grey, any other map colour.
        {"grey map to pnm",
         2,
         8,
         1,
         grey_ramp(256),
         Target::Natural,
         Layout::Grey,
         8,
         0,
         {9, 8},
         {9, 8}},
        {"colour map to pnm",
         2,
         8,
         1,
         {kRed, kGreen},
         Target::Natural,
         Layout::Rgb,
         8,
         0,
         {1, 5},
         {0, 255, 0, 0, 0, 0}},
        {"colour map to ppm at depth 4",
         2,
         4,
         1,
         {kRed, kGreen},
         Target::Colour,
         Layout::Rgb,
         8,
         0,
         {0x10, 0},
         {0, 255, 0, 255, 0, 0}},
    };
}

// The image is filled in by hand with a single row, so no file reader is involved. plan_pixels
// chooses the layout, bit depth and palette, then convert_row applies that plan to the stored
// bytes.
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
        // This has to stop the test on a mismatch, since the output buffer below is sized from the
        // plan and compared whole with the expected row.
        ASSERT_EQ(plan.row_bytes(), c.out.size());
        Bytes stored = c.stored;
        // The table's short rows are filled with zeros up to the stored length for this width and
        // depth, so that convert_row has a complete row to read.
        stored.resize(stored_row_bytes(c.width, c.depth));
        // The 0xEE filling makes a byte that convert_row leaves unwritten, or unused low bits that
        // it does not clear, show up as a difference.
        Bytes out(plan.row_bytes(), 0xEE);
        convert_row(plan, stored.data(), out.data());
        EXPECT_EQ(out, c.out);
    }
}

// A 24-bit image whose colours are known (at most 256) becomes an indexed or grey PNG; with
// more colours, or for netpbm, it stays colour.
TEST(PixelPlan, TwentyFourBitOfFewColours) {
    // Pixel values follow the order of the colours list, whatever the order in the row. Stored 0 0
    // 255 is red in type 1, so the first row is red, green, blue: indexes 0, 1, 2, packed as 00 01
    // 10. The same bytes in type 3 are blue, green, red: 10 01 00. Greys take the smallest depth
    // whose ramp holds them all: 17 and 255 are multiples of 17 and fit 4 bits as 1 and 15, while
    // 7 is not and needs 8.
    const struct {
        const char* name;
        std::uint32_t type;
        std::vector<Rgb> colours;
        Target target;
        Layout layout;
        unsigned bits;
        Bytes stored, out;
    } few[] = {
        {"three colours, blue green red",
         1,
         {kRed, kGreen, kBlue},
         Target::Png,
         Layout::Indexed,
         2,
         {0, 0, 255, 0, 255, 0, 255, 0, 0, 0},
         {0b00011000}},
        {"three colours, type 3",
         3,
         {kRed, kGreen, kBlue},
         Target::Png,
         Layout::Indexed,
         2,
         {0, 0, 255, 0, 255, 0, 255, 0, 0, 0},
         {0b10010000}},
        {"black and white",
         1,
         {kBlack, kWhite},
         Target::Png,
         Layout::Grey,
         1,
         {0, 0, 0, 255, 255, 255, 0, 0, 0, 0},
         {0b01000000}},
        {"grey levels of 4 bits",
         1,
         {Rgb{17, 17, 17}, kWhite},
         Target::Png,
         Layout::Grey,
         4,
         {17, 17, 17, 255, 255, 255, 17, 17, 17, 0},
         {0x1F, 0x10}},
        {"grey levels of 8 bits",
         1,
         {Rgb{7, 7, 7}, kBlack},
         Target::Png,
         Layout::Grey,
         8,
         {7, 7, 7, 0, 0, 0, 7, 7, 7, 0},
         {7, 0, 7}},
        {"netpbm stays colour",
         1,
         {kRed},
         Target::Natural,
         Layout::Rgb,
         8,
         {0, 0, 255, 0, 0, 255, 0, 0, 255, 0},
         {255, 0, 0, 255, 0, 0, 255, 0, 0}},
    };
    for (const auto& f : few) {
        SCOPED_TRACE(f.name);
        RasterImage image;
        image.width = 3;
        image.height = 1;
        image.depth = 24;
        image.type = f.type;
        // The list of colours is supplied directly here and the map stays empty, so only the
        // planning and conversion are under test, not the counting of colours.
        image.colours = f.colours;
        PixelPlan plan;
        std::string error;
        ASSERT_TRUE(plan_pixels(image, f.target, plan, error)) << error;
        EXPECT_EQ(plan.layout, f.layout);
        EXPECT_EQ(plan.bits, f.bits);
        Bytes out(plan.row_bytes(), 0xEE);
        // No padding is added as in the table test above: each stored row already has its nine
        // pixel bytes and one pad byte.
        convert_row(plan, f.stored.data(), out.data());
        EXPECT_EQ(out, f.out);
    }
}

// The 256 colours differ in red and blue and share green 1, which fills the table exactly. A
// colour already held must still be accepted when the table is full; only a new one overflows it.
TEST(PixelPlan, ColourTableStopsAtTheTwoHundredAndFiftySeventhColour) {
    ColourTable t;
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_TRUE(t.add(Rgb{static_cast<std::uint8_t>(i), 1, static_cast<std::uint8_t>(i)}));
    EXPECT_TRUE(t.add(Rgb{5, 1, 5}));  // one it holds
    EXPECT_FALSE(t.add(Rgb{5, 2, 5}));
    EXPECT_TRUE(t.overflowed());
    // Indexes follow the order of insertion, so the colour added at i = 200 has index 200, and
    // lookups must still work after the overflow.
    EXPECT_EQ(t.index_of(ColourTable::key_of(Rgb{200, 1, 200})), 200);
}

// The order matters because stored indexes are used as palette indexes: moving red or green would
// recolour the image. Black goes to index 2, the first one past the map. The table of cases checks
// only the palette's size.
TEST(PixelPlan, PaletteKeepsTheMapAndAddsBlackLast) {
    RasterImage image;
    image.width = 4;
    image.height = 1;
    image.depth = 8;
    image.type = 1;
    image.map = {kRed, kGreen};
    PixelPlan plan;
    std::string error;
    ASSERT_TRUE(plan_pixels(image, Target::Png, plan, error));
    EXPECT_EQ(plan.palette, (std::vector<Rgb>{kRed, kGreen, kBlack}));
}

// Colour cannot become grey or bilevel, nor can 8-bit grey become bilevel. Depths 16 and 32 are
// refused, and so are depths 2 and 4 when there is no map to give their indexes a colour. Each
// refusal must also set a message.
TEST(PixelPlan, RefusesWhatTheTargetCannotHold) {
    const struct {
        std::uint32_t depth;
        std::vector<Rgb> map;
        Target target;
    } refused[] = {
        {24, {}, Target::Grey},   {24, {}, Target::Bilevel},
        {8, {}, Target::Bilevel}, {8, {kRed, kGreen}, Target::Grey},
        {16, {}, Target::Png},    {32, {}, Target::Natural},
        {4, {}, Target::Png},     {2, {}, Target::Natural},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.depth);
        PixelPlan plan;
        std::string error;
        RasterImage image;
        image.width = 4;
        image.height = 1;
        image.depth = r.depth;
        image.type = 1;
        image.map = r.map;
        EXPECT_FALSE(plan_pixels(image, r.target, plan, error));
        EXPECT_FALSE(error.empty());
    }
}

#if RASCONV_HAS_ZLIB
// Undoes PNG filtering, independently of the encoder. The data is a run of records, each a filter
// type byte and rowBytes filtered bytes, and its size must be a whole multiple of rowBytes + 1 or
// the last copy would run past the end. bpp is the distance in bytes to the same sample of the
// pixel on the left.
Bytes unfilter(const Bytes& data, std::size_t rowBytes, unsigned bpp) {
    Bytes rows, above(rowBytes, 0);
    for (std::size_t at = 0; at < data.size(); at += rowBytes + 1) {
        const std::uint8_t type = data[at];
        Bytes row(data.begin() + static_cast<long>(at + 1),
                  data.begin() + static_cast<long>(at + 1 + rowBytes));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // row is rebuilt in place from left to right, so a is already an unfiltered byte.
            // Neighbours left of the row or above the first one count as zero.
            const int a = i >= bpp ? row[i - bpp] : 0, b = above[i],
                      c = i >= bpp ? above[i - bpp] : 0;
            int pred = 0;
            if (type == 1) pred = a;
            if (type == 2) pred = b;
            if (type == 3) pred = (a + b) / 2;
            if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                // Ties go to a, then b, then c, and the order is part of the filter. With a = 3, b
                // = 0, c = 1, p is 2 and the distances are 1, 2, 1, so a is chosen and not c.
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The sum wraps modulo 256, as the filter's subtraction did: 250 + 10 gives 4.
            row[i] = static_cast<std::uint8_t>(row[i] + pred);
        }
        rows.insert(rows.end(), row.begin(), row.end());
        // The next row is predicted from the rebuilt row, not from the filtered bytes.
        above = row;
    }
    return rows;
}

// Every combination of filter, thread count, strip size and level must give back the same rows.
// Rows of 61 bytes are not a whole number of 3-byte pixels, so the filters also meet a partial
// pixel at the end.
TEST(StripEncoder, AnyStripSizeAndThreadCountInflatesToTheRows) {
    const std::size_t rowBytes = 61, rowCount = 700;
    Bytes rows(rowBytes * rowCount);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        seed = seed * 1103515245 + 12345;
        // Every seventh byte is pseudo-random and the others hold the row number modulo 256, so
        // the data has both compressible and irregular parts. The fixed seed gives the same rows
        // on every run.
        rows[i] = static_cast<std::uint8_t>((i % 7 == 0 ? seed >> 16 : i / 61) & 0xFF);
    }
    for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average,
                             PngFilter::Paeth, PngFilter::Adaptive}) {
        for (unsigned jobs : {1u, 4u}) {
            // A filtered row takes 62 bytes, so the sizes cover a strip smaller than one row, one
            // of about 16 rows, and one larger than the whole 43,400 bytes.
            for (std::size_t strip : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
                for (int level : {0, 1, 6, 9}) {
                    SCOPED_TRACE(testing::Message()
                                 << "filter " << static_cast<int>(filter) << " jobs " << jobs
                                 << " strip " << strip << " level " << level);
                    PngSettings s;
                    s.level = level;
                    s.jobs = jobs;
                    s.stripBytes = strip;
                    Bytes stream;
                    // The sink appends without a lock, so even with four jobs the encoder must
                    // call it for one piece at a time and in stream order.
                    StripEncoder e(rowBytes, 3, filter, s,
                                   [&](const std::uint8_t* p, std::size_t n) {
                                       stream.insert(stream.end(), p, p + n);
                                       return true;
                                   });
                    for (std::size_t r = 0; r < rowCount; ++r)
                        ASSERT_TRUE(e.add_row(rows.data() + r * rowBytes));
                    // The stream can only be inflated after finish(), which completes it.
                    ASSERT_TRUE(e.finish());
                    // The spare byte lets a stream that is one byte too long inflate and then fail
                    // the size check below.
                    Bytes inflated((rowBytes + 1) * rowCount + 1);
                    uLongf size = inflated.size();
                    ASSERT_EQ(uncompress(inflated.data(), &size, stream.data(), stream.size()),
                              Z_OK);
                    inflated.resize(size);
                    // unfilter relies on whole records, so a wrong size must stop the test here.
                    ASSERT_EQ(inflated.size(), (rowBytes + 1) * rowCount);
                    EXPECT_EQ(unfilter(inflated, rowBytes, 3), rows);
                }
            }
        }
    }
}

// finish() without any add_row must still write a complete zlib stream that holds no data.
TEST(StripEncoder, NoRowsIsAnEmptyStream) {
    Bytes stream;
    PngSettings s;
    StripEncoder e(5, 1, PngFilter::None, s, [&](const std::uint8_t* p, std::size_t n) {
        stream.insert(stream.end(), p, p + n);
        return true;
    });
    ASSERT_TRUE(e.finish());
    Bytes out(4);
    // uncompress takes the capacity in size and replaces it with the inflated length, so the 4
    // must become 0.
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(size, 0u);
}
#endif

// The in-memory conversion, as the fuzz target drives it: every output kind of one small file.
TEST(ConvertInMemory, WritesEveryKind) {
    // 3 x 2, depth 8, two-entry colour map, rows 01 00 01 pad, 00 01 01 pad.
    const Bytes file = {0x59, 0xa6, 0x6a, 0x95, 0,  0,  0, 3, 0, 0, 0, 2, 0, 0, 0, 8,
                        0,    0,    0,    8,    0,  0,  0, 1, 0, 0, 0, 1, 0, 0, 0, 6,
                        10,   20,   30,   40,   50, 60, 1, 0, 1, 0, 0, 1, 1, 0};
    // Only the start of each output is compared. Pnm gives P6, the same as Ppm, because the map
    // holds colours and not greys.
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
        MemorySink sink;
        std::string error;
        ASSERT_TRUE(convert_in_memory(file.data(), file.size(), k.kind, PngSettings{}, sink, error))
            << error;
        // The length is checked first so that memcmp cannot read past a short output.
        ASSERT_GE(sink.bytes.size(), std::strlen(k.start));
        EXPECT_EQ(std::memcmp(sink.bytes.data(), k.start, std::strlen(k.start)), 0);
    }
    MemorySink ppm;
    std::string error;
    ASSERT_TRUE(convert_in_memory(file.data(), file.size(), FileKind::Ppm, {}, ppm, error));
    // The pixels are the last 3 * 2 * 3 = 18 bytes, whatever the header's length. The map is
    // stored as all reds, then greens, then blues, so 10 20 30 40 50 60 means entry 0 is 10, 30,
    // 50 and entry 1 is 20, 40, 60. The first row's indexes 1, 0, 1 then give 20 40 60, 10 30 50,
    // 20 40 60, and the pad bytes are dropped.
    const Bytes pixels(ppm.bytes.end() - 18, ppm.bytes.end());
    EXPECT_EQ(pixels,
              (Bytes{20, 40, 60, 10, 30, 50, 20, 40, 60, 10, 30, 50, 20, 40, 60, 20, 40, 60}));
    MemorySink pbm;
    // A depth 8 image with a colour map does not fit bilevel output, so the conversion must report
    // failure.
    EXPECT_FALSE(convert_in_memory(file.data(), file.size(), FileKind::Pbm, {}, pbm, error));
}

}  // namespace
}  // namespace rasconv
