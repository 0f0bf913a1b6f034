// Writes the Sun Raster files the gdk-pixbuf programs are run on:
//   DIR/reftest/  every depth with and without a colour map, plain and byte-run rows, type 3,
//                 an old type 0 file, odd widths, runs across rows, indexes past a short map
//                 (rasconv writes each one's reference PNG beside it)
//   DIR/fail/     files that must not load: cut inside the header, the colour map, a plain row,
//                 an escape and a run, refused depths, bad headers
//   make_pixbuf_images DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/kit/raster_file.h"

namespace {

using testkit::Bytes;
using testkit::RasterFile;

// Stored rows with something for every decoder path: a stretch of one value (a run, of 0x80 on
// odd rows), then bytes that change at every step.
Bytes pattern(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    const std::uint32_t row = raskit::stored_row_bytes(width, depth);
    Bytes b(std::size_t{row} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t i = 0; i < row; ++i)
            b[std::size_t{y} * row + i] =
                i < row / 3 ? static_cast<std::uint8_t>(y % 2 ? 0x80 : 0x41 + y)
                            : static_cast<std::uint8_t>((i * 7 + y * 13) ^ (i >> 2));
    return b;
}

// A colour map of `entries` colours: all reds, then all greens, then all blues.
Bytes colour_map(std::uint32_t entries) {
    Bytes m(std::size_t{entries} * 3);
    for (std::uint32_t i = 0; i < entries; ++i) {
        m[i] = static_cast<std::uint8_t>(i * 37 + 11);
        m[entries + i] = static_cast<std::uint8_t>(255 - i * 23);
        m[2 * entries + i] = static_cast<std::uint8_t>(i * 91);
    }
    return m;
}

RasterFile image(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                 std::uint32_t mapEntries, std::uint32_t type = raskit::kTypeStandard) {
    RasterFile f;
    f.width = width;
    f.height = height;
    f.depth = depth;
    f.type = type;
    f.map = colour_map(mapEntries);
    f.maptype = mapEntries > 0 ? 1 : 0;
    f.pixels = pattern(width, height, depth);
    if (type == raskit::kTypeByteRun) f.pixels = testkit::encode_runs(f.pixels);
    f.length = static_cast<std::uint32_t>(f.pixels.size());
    return f;
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_pixbuf_images: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

Bytes cut(const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + size); }

// The file cut just after the first byte-run escape (0x80) followed by `after` more bytes of
// the escape, at least a row into the data.
Bytes cut_in_escape(const RasterFile& f, std::size_t after) {
    const Bytes all = f.bytes();
    const std::size_t start = all.size() - f.pixels.size();
    for (std::size_t i = start + 8; i + 2 < all.size(); ++i)
        if (all[i] == 0x80 && (after == 0 || all[i + 1] != 0)) return cut(all, i + 1 + after);
    std::fprintf(stderr, "make_pixbuf_images: no escape to cut in\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pixbuf_images DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1], ref = dir / "reftest", fail = dir / "fail";
    std::filesystem::create_directories(ref);
    std::filesystem::create_directories(fail);

    struct Case {
        const char* name;
        std::uint32_t width, height, depth, mapEntries;
    };
    // Written plain (type 1) and byte-run (type 2).
    const Case cases[] = {
        {"depth1-mono-w13", 13, 5, 1, 0},        {"depth1-map-w9", 9, 4, 1, 2},
        {"depth2-map-w7", 7, 5, 2, 4},           {"depth2-short-map-w7", 7, 3, 2, 3},
        {"depth4-map-w11", 11, 4, 4, 16},        {"depth4-short-map-w5", 5, 6, 4, 9},
        {"depth8-grey-w5", 5, 7, 8, 0},          {"depth8-map-w17", 17, 4, 8, 256},
        {"depth8-short-map-w3", 3, 9, 8, 40},    {"depth24-w7", 7, 5, 24, 0},
        {"depth24-map-ignored-w5", 5, 3, 24, 2}, {"depth24-w301", 301, 6, 24, 0},
        {"depth8-grey-w1001", 1001, 5, 8, 0},
    };
    for (const Case& c : cases) {
        for (std::uint32_t type : {raskit::kTypeStandard, raskit::kTypeByteRun}) {
            const std::string name = std::string(c.name) +
                                     (type == raskit::kTypeByteRun ? "-byte-run" : "-plain") +
                                     ".ras";
            write(ref / name, image(c.width, c.height, c.depth, c.mapEntries, type).bytes());
        }
    }
    write(ref / "depth24-type3-rgb-w7.ras", image(7, 5, 24, 0, raskit::kTypeRgb).bytes());
    write(ref / "depth8-type0-old-w9.ras", image(9, 4, 8, 0, 0).bytes());
    write(ref / "depth24-w7-plain.sun", image(7, 5, 24, 0, 1).bytes());
    // Byte-run rows whose runs reach across row ends: whole rows of one value.
    RasterFile runs = image(9, 8, 8, 0, 2);
    runs.pixels = testkit::encode_runs(Bytes(runs.pixels.size() / 2, 0x80));
    const Bytes tail = testkit::encode_runs(Bytes(10 * 4, 0x17));
    runs.pixels.insert(runs.pixels.end(), tail.begin(), tail.end());
    write(ref / "depth8-runs-across-rows-w9-byte-run.ras", runs.bytes());

    // Cut files.
    const Bytes mapped = image(9, 6, 8, 20, 1).bytes();
    write(fail / "cut-in-header.ras", cut(mapped, 20));
    write(fail / "cut-in-colour-map.ras", cut(mapped, 32 + 30));
    write(fail / "cut-in-plain-row.ras", cut(mapped, 32 + 60 + 10 * 2 + 5));
    write(fail / "cut-at-row-end.ras", cut(mapped, 32 + 60 + 10 * 3));
    const RasterFile runFile = image(40, 6, 8, 0, 2);
    write(fail / "cut-in-escape.ras", cut_in_escape(runFile, 0));
    write(fail / "cut-in-run.ras", cut_in_escape(runFile, 1));
    write(fail / "cut-in-escape.sun", cut_in_escape(image(40, 6, 24, 0, 2), 0));
    // Refused depths and colour maps.
    write(fail / "depth16.ras", image(5, 3, 16, 0).bytes());
    write(fail / "depth32.ras", image(5, 3, 32, 0).bytes());
    write(fail / "depth2-without-map.ras", image(5, 3, 2, 0).bytes());
    write(fail / "depth4-without-map.ras", image(5, 3, 4, 0).bytes());
    write(fail / "depth5.ras", image(5, 3, 5, 4).bytes());
    // Bad headers.
    RasterFile bad = image(5, 3, 8, 0);
    bad.magic = 0x59a66a96;
    write(fail / "wrong-magic.ras", bad.bytes());
    for (auto [name, field] :
         {std::pair{"width0", &RasterFile::width}, std::pair{"height0", &RasterFile::height},
          std::pair{"depth0", &RasterFile::depth}}) {
        RasterFile zero = image(5, 3, 8, 0);
        zero.*field = 0;
        write(fail / (std::string(name) + ".ras"), zero.bytes());
    }
    RasterFile noEntry = image(5, 3, 8, 0);
    noEntry.maptype = 1;
    noEntry.maplength = 2;
    write(fail / "colour-map-of-no-whole-entry.ras", noEntry.bytes());
    // Rows beyond the module's limit; more rows than an image can have; more pixels than
    // memory can hold.
    RasterFile wide = image(5, 3, 24, 0);
    wide.width = 30000;
    write(fail / "row-beyond-limit.ras", wide.bytes());
    RasterFile tall = image(5, 3, 8, 0);
    tall.height = 0x80000000u;
    write(fail / "height-beyond-int-max.ras", tall.bytes());
    RasterFile huge = image(5, 3, 24, 0);
    huge.width = 21000;
    huge.height = 2000000000u;
    write(fail / "pixels-beyond-memory.ras", huge.bytes());
    return 0;
}
