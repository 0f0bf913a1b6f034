// How the stored rows of a Sun Raster image become output pixels: pure functions, no I/O.
//
// plan_pixels() looks at the image (its depth, type and colour map, as rasconv read them from
// the file's own header) and at what the output can hold, and settles the output's pixel layout;
// convert_row() then turns one stored row, exactly as the module delivers it, into one output
// row of that layout. Both depend on nothing but their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rashost {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A colour's grey level (its luma), as netpbm's ppmtopgm makes it: weights 77, 150 and 29 of
// 256 for red, green and blue, rounded. A grey level is its own luma.
constexpr std::uint8_t luma(const Rgb& c) {
    return static_cast<std::uint8_t>((77u * c.r + 150u * c.g + 29u * c.b + 128u) >> 8);
}
// Bilevel output from grey or colour: darker than half brightness is black.
constexpr bool is_dark(std::uint8_t level) { return level < 128; }

// The distinct colours of a 24-bit image, up to 256, in order of first appearance, and each
// one's index: a small open-addressing table, so a lookup costs a few probes.
class ColourTable {
public:
    // Adds the colours of one stored 24-bit row (blue, green, red unless `rgbOrder`); false
    // once the image has more than 256 colours (the table is then of no use).
    bool add_row(const std::uint8_t* stored, std::uint32_t width, bool rgbOrder);
    bool add(const Rgb& c);
    // The index of a colour (by key_of()); false when the table does not hold it.
    bool find(std::uint32_t key, std::uint8_t& index) const;
    const std::vector<Rgb>& colours() const { return colours_; }
    bool overflowed() const { return overflowed_; }

    static std::uint32_t key_of(const Rgb& c) {
        return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }

private:
    static constexpr std::size_t kSlots = 1024;  // a power of two, four times the colours
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    static std::size_t slot_of(std::uint32_t key) { return (key * 2654435761u) >> 22; }
    std::array<std::uint32_t, kSlots> keys_ = [] {
        std::array<std::uint32_t, kSlots> k{};
        k.fill(kEmpty);
        return k;
    }();
    std::array<std::uint8_t, kSlots> index_{};
    std::vector<Rgb> colours_;
    bool overflowed_ = false;
};

// The image as its header and colour map describe it.
struct RasterImage {
    std::uint32_t width = 0, height = 0, depth = 0, type = 0;
    std::vector<Rgb> map;  // the colour map's entries, in file order (may be empty)
    // For a 24-bit image, when known: every colour it uses (at most 256), so that a PNG can be
    // indexed. Empty: unknown or more.
    std::vector<Rgb> colours;
};

// How the stored rows are read.
enum class Source {
    Mono,      // depth 1 without a colour map: 1 = black
    Indexed,   // depth 1, 2, 4 or 8 with a colour map: indexes, packed from the high bit
    Grey,      // depth 8 without a colour map: grey levels
    Bgr,       // depth 24, blue, green, red
    RgbBytes,  // depth 24 of type 3: red, green, blue
};

// What the output file can hold.
enum class Target {
    Png,      // the image's own kind: bilevel, grey (at 1, 2, 4 or 8 bits), indexed or colour
    Natural,  // netpbm in the image's own kind: bilevel, grey or colour
    Bilevel,  // bilevel only (PBM): grey and colour thresholded at half brightness
    Grey,     // grey levels (PGM): colour converted to its luma
    Colour,   // always colour (PPM)
};

// The layout of one output row.
enum class Layout {
    Bilevel,  // 1 bit a pixel, packed from the high bit, 1 = black (netpbm's P4)
    Grey,     // `bits` bits a pixel (1, 2, 4 or 8), packed from the high bit, 0 = black
    Indexed,  // `bits` bits a pixel, indexes into `palette`
    Rgb,      // three bytes a pixel: red, green, blue
};

struct PixelPlan {
    Source source = Source::Grey;
    Layout layout = Layout::Grey;
    unsigned bits = 8;         // bits a sample (Grey, Indexed) or 1 (Bilevel) or 8 (Rgb)
    std::uint32_t width = 0;   // pixels a row
    std::uint32_t depth = 0;   // bits a stored pixel
    std::vector<Rgb> palette;  // Indexed: the output's palette (1 to 256 entries)
    // Indexed source: stored index -> output value (an index into `palette`, or a grey level
    // at `bits` bits); indexes past the colour map lead to black.
    std::array<std::uint8_t, 256> value{};
    // Indexed source to Rgb: stored index -> colour.
    std::array<Rgb, 256> colour{};
    // 24-bit source to Indexed or Grey: colour -> index, then through `value`.
    ColourTable table;
    // 24-bit source to Grey (8 bits) or Bilevel without a table: each pixel's luma (thresholded
    // for Bilevel).
    bool byLuma = false;

    std::size_t row_bytes() const;  // bytes of one output row
    unsigned channels() const { return layout == Layout::Rgb ? 3 : 1; }
};

// How the image's rows are read; false (with the reason) when the image is not convertible.
bool source_of(const RasterImage& image, Source& source, std::string& error);

// The output layout for `image` written to `target`; false (with the reason) when the target
// cannot hold the image or the image is not convertible.
bool plan_pixels(const RasterImage& image, Target target, PixelPlan& plan, std::string& error);

// One stored row (at least stored_row_bytes() bytes) into plan.row_bytes() output bytes; the
// row pad is dropped and the unused low bits of a packed row's last byte are zero. False when a
// 24-bit pixel has a colour the plan's table does not hold (the image is not the one planned).
bool convert_row(const PixelPlan& plan, const std::uint8_t* stored, std::uint8_t* out);

}  // namespace rashost
