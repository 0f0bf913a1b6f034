// rasconv's own code on files nobody checked: the file goes through the module as rasconv drives
// it, each delivered row through rasconv's pixel conversion into one of its writers (PNG with
// strip compression, or netpbm), and the output lands in memory. The fuzzer's input:
//   byte 0   output kind: b % 6 (png, pbm, pgm, ppm, pnm, pam); PNG row filter: b / 6 % 7
//   byte 1   zlib level: b % 10; compression threads: 1 + b / 10 % 3
//   byte 2   stop the module after every (b % 4) rows (0: never), saving and restoring its
//            reading state; PNG data compressed in 1 + b / 4 % 4 strips; bit 4 clear: a
//            24-bit image bound for PNG is first read for its colours, as rasconv does, so
//            that one of at most 256 colours is written indexed
//   rest     the Sun Raster file
// What must always hold: no sanitizer report, and an output that decodes (PNG through libpng,
// netpbm by its header) to exactly the image the file describes, pixel for pixel: the colour
// every stored pixel has by the format's rules, blank (zero) pixels for rows the data lacks.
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
#include "host/kit/memory.h"
#include "host/kit/memory_stream.h"
#include "razaz_izu.h"
#include "tools/colour_scan.h"
#include "tools/pixels.h"
#include "tools/raster_header.h"
#include "tools/sink.h"
#include "tools/writers.h"

namespace {

using rasconv::Rgb;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMaxPixels = 1u << 14;

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

// The host side of one conversion, as rasconv's: rows are converted and written as their
// progress call confirms them.
struct Conversion {
    raskit::HostMemory memory;
    rasconv::RasterHeader header;
    std::size_t storedBytes = 0;
    Bytes stored, pixels;
    Bytes storedRows;  // every stored row written, in order, for the check
    std::vector<Rgb> palette;
    BitmapDescription description{};
    rasconv::PixelPlan plan;
    rasconv::ImageWriter* writer = nullptr;
    std::uint32_t rows = 0;
    bool described = false, pending = false, finished = false, writeFailed = false;
    int stopEvery = 0, sinceStop = 0;

    void put_row() {
        if (rows >= header.height) return;
        if (writer != nullptr && !writeFailed) {
            rasconv::convert_row(plan, stored.data(), pixels.data());
            writeFailed = !writer->write_row(pixels.data());
        }
        storedRows.insert(storedRows.end(), stored.begin(), stored.end());
        ++rows;
    }
};

Conversion& conversion_of(void* user1) { return *static_cast<Conversion*>(user1); }

void on_scan_line(const std::uint8_t* line, void* u1, void*) {
    Conversion& c = conversion_of(u1);
    std::memcpy(c.stored.data(), line, c.storedBytes);
    c.pending = true;
}
std::int32_t on_progress(std::int32_t code, std::int32_t, void* u1, void*) {
    Conversion& c = conversion_of(u1);
    if (code == SOPROG_FINISHED) c.finished = true;
    // A row cut short by the end of the data is written as the module left it.
    if ((code == SOPROG_SCANLINE || code == SOPROG_ENDOFDATA) && c.pending) {
        c.pending = false;
        c.put_row();
    }
    if (code == SOPROG_SCANLINE && c.stopEvery > 0 && ++c.sinceStop % c.stopEvery == 0)
        return SOPROG_STOP;
    return code;
}
void on_describe(const BitmapDescription* d, void* u1, void*) {
    Conversion& c = conversion_of(u1);
    c.description = *d;
    c.described = true;
}
void on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void*) {
    conversion_of(u1).palette.push_back(
        {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
}

// ---- The image the file describes -----------------------------------------------------------

// The colour of pixel x of a stored row, by the format's rules: 1-bit pixels without a colour
// map are black for 1; pixels of 8 bits or fewer with a map are indexes (black past the map's
// end); 8-bit pixels without one are grey levels; 24-bit pixels are blue, green, red, or red,
// green, blue for type 3, whatever map the file has.
Rgb pixel_colour(const Conversion& c, const std::uint8_t* row, std::uint32_t x) {
    const std::uint32_t depth = c.header.depth;
    if (depth == 24) {
        const std::uint8_t* p = row + std::size_t{x} * 3;
        return c.header.type == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[2], p[1], p[0]};
    }
    const std::uint64_t bit = std::uint64_t{x} * depth;
    const unsigned v = row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
    if (!c.palette.empty()) return v < c.palette.size() ? c.palette[v] : Rgb{};
    if (depth == 1) return v ? Rgb{} : Rgb{255, 255, 255};
    const auto g = static_cast<std::uint8_t>(v);
    return {g, g, g};
}

void check_pixels(const Conversion& c, const Bytes& rgb) {
    const std::uint32_t w = c.header.width, h = c.header.height;
    if (rgb.size() != std::size_t{w} * h * 3) violated("output of the wrong size");
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = c.storedRows.data() + y * c.storedBytes;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = rgb.data() + (std::size_t{y} * w + x) * 3;
            if (!(Rgb{p[0], p[1], p[2]} == pixel_colour(c, row, x)))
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

// ---- One conversion -------------------------------------------------------------------------

// One instance on a stream of its own over the file, given the host's routines between
// construction and open(), released in the calling order.
struct Instance {
    const raskit::Entries& vw;
    raskit::MemoryStream stream;
    RasProc* proc;
    bool opened = false;

    Instance(const raskit::Entries& e, const std::uint8_t* file, std::size_t size, void* user)
        : vw(e), stream(file, size), proc(e.allocProc()) {
        if (proc == nullptr) violated("no instance");
        void* where = nullptr;
        vw.localUp(nullptr, &where, proc);
        vw.setUser(user, nullptr, proc);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() {
        if (opened) vw.streamClose(stream.host(), proc);
        void* where = nullptr;
        vw.localDown(nullptr, &where);
        vw.freeProc(proc);
    }
    // VwStreamOpen, then VwStreamSection's result.
    std::int32_t open_section() {
        if (vw.streamOpen(stream.host(), RAS_FILTER_ID, nullptr, nullptr, proc) != RAS_RESULT_OK)
            violated("open refused");
        opened = true;
        return vw.streamSection(stream.host(), proc);
    }
};

std::vector<Rgb> scan_colours(const raskit::Entries& vw, const std::uint8_t* file, std::size_t size,
                              const rasconv::RasterHeader& h) {
    // rasconv's own first reading, through the module linked here.
    rasconv::ColourScan scan(h.width, h.height, h.type == 3);
    Instance in(vw, file, size, &scan);
    raskit::set_routine<SO_PROGRESS>(vw, in.proc, &rasconv::ColourScan::progress);
    raskit::set_routine<SO_SCANLINE>(vw, in.proc, &rasconv::ColourScan::scan_line);
    if (in.open_section() != RAS_RESULT_OK) return {};
    if (scan.reading()) vw.streamRead(in.stream.host(), in.proc);
    return scan.colours();
}

// Drives the module over the file and writes the image; false when rasconv would refuse it.
bool convert(Conversion& c, const std::uint8_t* file, std::size_t size, rasconv::FileKind kind,
             rasconv::PngSettings settings, unsigned strips, bool scanColours,
             rasconv::MemorySink& sink) {
    static const raskit::Entries vw = raskit::linked_entries();
    Instance in(vw, file, size, &c);
    raskit::set_routine<SO_SCANLINE>(vw, in.proc, &on_scan_line);
    raskit::set_routine<SO_PROGRESS>(vw, in.proc, &on_progress);
    raskit::set_routine<SO_DESCRIBEBITMAP>(vw, in.proc, &on_describe);
    raskit::set_routine<SO_PALETTEENTRY>(vw, in.proc, &on_palette_entry);
    if (in.open_section() != RAS_RESULT_OK || c.finished || !c.described) return false;
    if (c.description.width != (c.header.width & 0xFFFF) || c.description.depth != c.header.depth)
        return false;

    rasconv::RasterImage image;
    image.width = c.header.width;
    image.height = c.header.height;
    image.depth = c.header.depth;
    image.type = c.header.type;
    image.map = c.palette;
    if (scanColours && kind == rasconv::FileKind::Png && c.header.depth == 24)
        image.colours = scan_colours(vw, file, size, c.header);
    std::string error;
    if (!rasconv::plan_pixels(image, rasconv::target_for(kind), c.plan, error)) return false;
    settings.stripBytes =
        std::max<std::size_t>(1, (c.plan.row_bytes() + 1) * c.header.height / strips);
    const std::unique_ptr<rasconv::ImageWriter> writer =
        kind == rasconv::FileKind::Png
            ? rasconv::make_png_writer(sink, c.plan, c.header.height, settings)
            : rasconv::make_pnm_writer(sink, kind, c.plan, c.header.height);
    if (writer == nullptr) return false;  // a build without PNG
    c.writer = writer.get();
    c.pixels.assign(c.plan.row_bytes(), 0);

    RasReadState* state = RasReadStateOf(in.proc);
    while (!c.finished) {
        vw.streamRead(in.stream.host(), in.proc);
        if (c.finished) break;
        std::uint8_t saved[RAS_READ_STATE_SIZE];
        vw.getData(saved, state);
        std::memset(static_cast<void*>(state), 0, sizeof saved);
        vw.setData(saved, state);
        in.stream.position = 0;
    }
    // Rows the data lacks are blank.
    std::fill(c.stored.begin(), c.stored.end(), 0);
    while (c.rows < c.header.height) c.put_row();
    if (c.writeFailed || !writer->finish()) violated("writing to memory failed");
    c.writer = nullptr;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 + rasconv::kHeaderBytes || size > (1u << 20)) return 0;
    const auto kind = static_cast<rasconv::FileKind>(data[0] % 6);
    rasconv::PngSettings settings;
    settings.filter = static_cast<rasconv::PngFilter>(data[0] / 6 % 7);
    settings.level = data[1] % 10;
    settings.jobs = 1 + data[1] / 10 % 3;
    const std::uint8_t* file = data + 3;
    const std::size_t fileSize = size - 3;

    Conversion c;
    c.memory.limit_size(64u << 20);
    c.stopEvery = data[2] % 4;
    c.header = rasconv::parse_header(file);
    std::string error;
    if (c.header.magic != rasconv::kSunRasterMagic || !rasconv::usable_header(c.header, error))
        return 0;
    if (std::uint64_t{c.header.width} * c.header.height > kMaxPixels) return 0;
    c.storedBytes =
        static_cast<std::size_t>(rasconv::stored_row_bytes(c.header.width, c.header.depth));
    c.stored.assign(c.storedBytes, 0);

    rasconv::MemorySink sink;
    const bool written =
        convert(c, file, fileSize, kind, settings, 1 + data[2] / 4 % 4, !(data[2] & 0x10), sink);
    if (!c.memory.errors().empty()) violated(c.memory.errors().front().c_str());
    if (c.memory.live_handles() != 0) violated("host memory left held");
    if (!written) return 0;

    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    if (kind != rasconv::FileKind::Png) {
        if (!pnm_to_rgb(sink.bytes, w, h, rgb)) violated("netpbm output does not read back");
    } else {
#ifdef RAZAZ_FUZZ_LIBPNG
        if (!png_to_rgb(sink.bytes, w, h, rgb)) violated("PNG output does not read back");
#else
        return 0;
#endif
    }
    if (w != c.header.width || h != c.header.height) violated("output of another size");
    check_pixels(c, rgb);
    return 0;
}
