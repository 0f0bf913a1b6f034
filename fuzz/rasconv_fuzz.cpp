// rasconv's own code on files nobody checked: the file goes through rasconv's conversion
// (conversion.h's run(), the code rasconv runs) with the module linked in, into one of its
// writers (PNG with strip compression, or netpbm), and the output lands in memory. The
// fuzzer's input:
//   byte 0   output kind: b % 6 (png, pbm, pgm, ppm, pnm, pam); PNG row filter: b / 6 % 7
//   byte 1   zlib level: b % 10; compression threads: 1 + b / 10 % 3
//   byte 2   stop the module after every (b % 4) rows (0: never), saving and restoring its
//            reading state; PNG data compressed in 1 + b / 4 % 4 strips; bit 4 clear: a
//            24-bit image bound for PNG is first read for its colours, as rasconv does, so
//            that one of at most 256 colours is written indexed
//   rest     the Sun Raster file
// What must always hold: no sanitizer report, no host memory left held or misused, and, for
// every file rasconv converts, an output that decodes (PNG through libpng, netpbm by its
// header) to exactly the image the file describes, pixel for pixel. That image is worked out
// here from the file alone, as rasconv's documentation describes it: the pixel data (byte-run
// data expanded) cut into stored rows, the missing bytes of a cut row and the missing rows
// blank (zero), rows past the height ignored; each stored pixel the colour the format's rules
// give it (PGM: its luma; PBM: black below half brightness).
//
// Images of more than 2^14 pixels are skipped, and the strips are few: conversion time grows
// with the pixels, and each strip filters again the rows its dictionary is primed with (up to
// 32 KiB), while nothing new is reached.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef RAZAZ_FUZZ_LIBPNG
#include <png.h>
#endif

#include "host/kit/entries.h"
#include "rashost/conversion.h"
#include "rashost/pixels.h"
#include "rashost/raster_header.h"
#include "rashost/raster_input.h"
#include "rashost/sink.h"
#include "rashost/writers.h"
#include "razaz_izu.h"
#include "tests/kit/memory.h"

namespace {

using rashost::Rgb;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMaxPixels = 1u << 14;

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

// ---- The image the file describes -----------------------------------------------------------

struct Expected {
    rashost::RasterHeader header;
    std::vector<Rgb> map;
    std::size_t rowBytes = 0;
    Bytes rows;  // height stored rows
};

// The bytes the pixel data stands for: plain data as it is; byte-run data with 80 00 as one
// 0x80, 80 N V as N + 1 copies of V, and an escape cut short by the end standing for nothing.
Bytes pixel_bytes(const std::uint8_t* data, std::size_t size, bool byteRun) {
    if (!byteRun) return Bytes(data, data + size);
    Bytes out;
    for (std::size_t i = 0; i < size;) {
        if (data[i] != RAS_BYTE_RUN_ESCAPE) {
            out.push_back(data[i++]);
        } else if (i + 1 < size && data[i + 1] == 0) {
            out.push_back(RAS_BYTE_RUN_ESCAPE);
            i += 2;
        } else if (i + 2 < size) {
            out.insert(out.end(), std::size_t{data[i + 1]} + 1, data[i + 2]);
            i += 3;
        } else {
            break;
        }
    }
    return out;
}

// A colour map cut short has its missing bytes zero, as the module delivers it (when the module
// delivers one: a map it cannot start is no image); the pixel data begins after the whole map.
Expected expected_image(const std::uint8_t* file, std::size_t size) {
    Expected e;
    e.header = rashost::read_header(file, size);
    const rashost::RasterHeader& h = e.header;
    const std::size_t mapBytes = static_cast<std::size_t>(rashost::map_bytes(h));
    const std::size_t start = std::min(rashost::kHeaderBytes + mapBytes, size);
    Bytes map(mapBytes, 0);
    std::copy(file + rashost::kHeaderBytes, file + start, map.begin());
    e.map = rashost::colour_map(map.data(), map.size());
    e.rowBytes = static_cast<std::size_t>(rashost::stored_row_bytes(h.width, h.depth));
    e.rows = pixel_bytes(file + start, size - start, h.type == rashost::kTypeByteRun);
    e.rows.resize(e.rowBytes * h.height, 0);
    return e;
}

// The colour of pixel x of a stored row, by the format's rules: 1-bit pixels without a colour
// map are black for 1; pixels of 8 bits or fewer with a map are indexes (black past the map's
// end); 8-bit pixels without one are grey levels; 24-bit pixels are blue, green, red, or red,
// green, blue for type 3, whatever map the file has.
Rgb pixel_colour(const Expected& e, const std::uint8_t* row, std::uint32_t x) {
    const std::uint32_t depth = e.header.depth;
    if (depth == 24) {
        const std::uint8_t* p = row + std::size_t{x} * 3;
        return e.header.type == rashost::kTypeRgb ? Rgb{p[0], p[1], p[2]} : Rgb{p[2], p[1], p[0]};
    }
    const std::uint64_t bit = std::uint64_t{x} * depth;
    const unsigned v = row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
    if (!e.map.empty()) return v < e.map.size() ? e.map[v] : Rgb{};
    if (depth == 1) return v ? Rgb{} : Rgb{255, 255, 255};
    const auto g = static_cast<std::uint8_t>(v);
    return {g, g, g};
}

// The colour as an output of `kind` holds it: PGM keeps its luma, PBM black or white.
Rgb as_kind(const Rgb& colour, rashost::FileKind kind) {
    const std::uint8_t level = rashost::luma(colour);
    if (kind == rashost::FileKind::Pgm) return {level, level, level};
    if (kind == rashost::FileKind::Pbm) return rashost::is_dark(level) ? Rgb{} : Rgb{255, 255, 255};
    return colour;
}

void check_pixels(const Expected& e, rashost::FileKind kind, const Bytes& rgb) {
    const std::uint32_t w = e.header.width, h = e.header.height;
    if (rgb.size() != std::size_t{w} * h * 3) violated("output of the wrong size");
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = e.rows.data() + y * e.rowBytes;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = rgb.data() + (std::size_t{y} * w + x) * 3;
            if (!(Rgb{p[0], p[1], p[2]} == as_kind(pixel_colour(e, row, x), kind)))
                violated("output pixel differs from the file's");
        }
    }
}

// ---- Reading the output back ----------------------------------------------------------------

// netpbm as its readers take it: the magic, the header's fields separated by whitespace (PAM:
// one "NAME value" a line up to ENDHDR), exactly one whitespace byte, then the samples.
class PnmHeader {
public:
    explicit PnmHeader(const Bytes& b) : b_(b) {}
    bool token(std::string& t) {
        while (i_ < b_.size() && is_space(b_[i_])) ++i_;
        t.clear();
        while (i_ < b_.size() && !is_space(b_[i_]) && t.size() < 16)
            t += static_cast<char>(b_[i_++]);
        return !t.empty();
    }
    bool number(unsigned& n) {
        std::string t;
        if (!token(t) || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 9)
            return false;
        n = static_cast<unsigned>(std::stoul(t));
        return true;
    }
    // The one whitespace byte that ends the header; the position of the samples after it.
    bool end(std::size_t& at) {
        if (i_ >= b_.size() || !is_space(b_[i_])) return false;
        at = i_ + 1;
        return true;
    }

private:
    static bool is_space(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    const Bytes& b_;
    std::size_t i_ = 0;
};

bool pnm_to_rgb(const Bytes& out, std::uint32_t& w, std::uint32_t& h, Bytes& rgb) {
    PnmHeader head(out);
    std::string magic, name;
    unsigned width = 0, height = 0, depth = 1, maxval = 1;
    if (!head.token(magic)) return false;
    if (magic == "P7") {
        for (;;) {
            if (!head.token(name)) return false;
            if (name == "ENDHDR") break;
            if (name == "TUPLTYPE") {
                if (!head.token(name)) return false;
                continue;
            }
            unsigned v = 0;
            if (!head.number(v)) return false;
            if (name == "WIDTH")
                width = v;
            else if (name == "HEIGHT")
                height = v;
            else if (name == "DEPTH")
                depth = v;
            else if (name == "MAXVAL")
                maxval = v;
            else
                return false;
        }
    } else if (magic == "P4" || magic == "P5" || magic == "P6") {
        if (!head.number(width) || !head.number(height)) return false;
        if (magic != "P4" && !head.number(maxval)) return false;
        depth = magic == "P6" ? 3 : 1;
    } else {
        return false;
    }
    const bool bits = magic == "P4";
    std::size_t at = 0;
    if (!head.end(at) || maxval == 0 || maxval > 255 || (depth != 1 && depth != 3)) return false;
    w = width;
    h = height;
    const std::size_t rowBytes = bits ? (std::size_t{width} + 7) / 8 : std::size_t{width} * depth;
    if (out.size() - at != rowBytes * height) return false;
    const std::uint8_t* p = out.data() + at;
    rgb.clear();
    rgb.reserve(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y, p += rowBytes) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t r, g, b;
            if (bits) {
                r = g = b = (p[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
            } else if (depth == 3) {
                r = p[x * 3], g = p[x * 3 + 1], b = p[x * 3 + 2];
            } else {
                r = g = b = static_cast<std::uint8_t>(p[x] * 255u / maxval);
            }
            rgb.insert(rgb.end(), {r, g, b});
        }
    }
    return true;
}

#ifdef RAZAZ_FUZZ_LIBPNG
bool png_to_rgb(const Bytes& out, std::uint32_t& w, std::uint32_t& h, Bytes& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, out.data(), out.size())) return false;
    image.format = PNG_FORMAT_RGB;
    w = image.width;
    h = image.height;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 + rashost::kHeaderBytes || size > (1u << 20)) return 0;
    const auto kind = static_cast<rashost::FileKind>(data[0] % 6);
    rashost::PngSettings settings;
    settings.filter = static_cast<rashost::PngFilter>(data[0] / 6 % 7);
    settings.level = data[1] % 10;
    settings.jobs = 1 + data[1] / 10 % 3;
    const unsigned strips = 1 + data[2] / 4 % 4;
    const std::uint8_t* file = data + 3;
    const std::size_t fileSize = size - 3;
    const rashost::RasterHeader header = rashost::read_header(file, fileSize);
    if (std::uint64_t{header.width} * header.height > kMaxPixels) return 0;

    static const raskit::Entries vw = raskit::linked_entries();
    testkit::HostMemory memory;
    memory.limit_size(64u << 20);
    rashost::MemoryInput input(file, fileSize);
    rashost::MemorySink sink;
    rashost::RunOptions options;
    options.kind = kind;
    options.stopEvery = data[2] % 4;
    options.colourScan = !(data[2] & 0x10);
    options.open_writer = [&](const rashost::PixelPlan& plan, std::uint32_t height,
                              std::string& error) {
        settings.stripBytes = std::max<std::size_t>(1, (plan.row_bytes() + 1) * height / strips);
        auto writer = rashost::make_writer(sink, kind, plan, height, settings);
        if (writer == nullptr) error = "no PNG in this build";
        return writer;
    };
    std::vector<std::string> warnings;
    const rashost::Outcome outcome = rashost::run(vw, RAS_FILTER_ID, input, options, warnings);
    if (!memory.errors().empty()) violated(memory.errors().front().c_str());
    if (memory.live_handles() != 0) violated("host memory left held");
    if (outcome.failure == rashost::Failure::WriteFailed &&
        (kind != rashost::FileKind::Png || rashost::png_supported()))
        violated("writing to memory failed");
    // The bytes in memory cannot change: the first reading and the conversion must agree.
    if (outcome.message.find("input changed") != std::string::npos)
        violated("the colour reading and the conversion saw different rows");
    if (!outcome.message.empty()) return 0;  // a file rasconv refuses

    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    if (kind != rashost::FileKind::Png) {
        if (!pnm_to_rgb(sink.bytes, w, h, rgb)) violated("netpbm output does not read back");
    } else {
#ifdef RAZAZ_FUZZ_LIBPNG
        if (!png_to_rgb(sink.bytes, w, h, rgb)) violated("PNG output does not read back");
#else
        return 0;
#endif
    }
    if (w != header.width || h != header.height) violated("output of another size");
    check_pixels(expected_image(file, fileSize), kind, rgb);
    return 0;
}
