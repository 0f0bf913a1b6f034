// The test pattern a viewer is asked to show, and the check of a screenshot of it:
//   screen_pattern write FILE.ras    the pattern as a 24-bit byte-run Sun Raster file
//   screen_pattern check SHOT.xwd    exit 0 when the screenshot shows the pattern, 1 when not
//
// The pattern is three by two flat blocks of six distinct colours, so that wherever a viewer
// places the image and however it scales it, the inside of every block keeps its exact colour.
// The check finds each colour's pixels on the screen and requires them to form a solid
// rectangle, all six of one size, laid out in the pattern's grid: a window that merely appeared,
// or an image with swapped channels, a sheared row or a missing block, does not pass.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/kit/raster_file.h"

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr int kColumns = 3;
constexpr int kRows = 2;
// An odd width: each stored row carries a pad byte the loader must drop.
constexpr int kBlockWidth = 81;
constexpr int kBlockHeight = 80;
constexpr std::size_t kBlocks = kColumns * kRows;
// Row by row. Green's 128 is stored as an escaped 80 00. Red and blue, yellow and cyan change
// places if the channels are swapped; none is black, white or a grey the viewer's own window is
// drawn in.
constexpr std::array<Rgb, kBlocks> kColours = {{
    {220, 30, 30},
    {30, 128, 40},
    {40, 60, 230},
    {240, 220, 20},
    {200, 40, 200},
    {20, 210, 210},
}};
constexpr std::array<const char*, kBlocks> kNames = {"red",    "green",   "blue",
                                                     "yellow", "magenta", "cyan"};

int write_pattern(const char* path) {
    constexpr int width = kColumns * kBlockWidth;
    constexpr int height = kRows * kBlockHeight;
    testkit::RasterFile file;
    file.width = width;
    file.height = height;
    file.depth = 24;
    file.type = 2;  // byte-run encoded
    const std::uint32_t row_bytes = raskit::stored_row_bytes(width, 24);
    testkit::Bytes rows;
    for (int y = 0; y < height; ++y) {
        testkit::Bytes row(row_bytes, 0);
        for (int x = 0; x < width; ++x) {
            const Rgb c = kColours[(y / kBlockHeight) * kColumns + x / kBlockWidth];
            // Stored blue, green, red.
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    file.pixels = testkit::encode_runs(rows);
    file.length = static_cast<std::uint32_t>(file.pixels.size());
    const testkit::Bytes bytes = file.bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::perror(path);
        return 2;
    }
    return 0;
}

// ---- The screenshot: an XWD file of a TrueColor root window ------------------------------------

struct Screen {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::uint32_t big32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// One channel of a pixel value through its mask, scaled to 8 bits.
std::uint8_t channel(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / max);
}

// The header is 25 big-endian words (what xwd writes on any machine), then the window's name
// up to header_size, then ncolors colour entries of 12 bytes, then the rows.
std::optional<Screen> read_xwd(const char* path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    if (b.size() < 100) {
        why = "no XWD header";
        return std::nullopt;
    }
    const std::uint32_t header_size = big32(b, 0), version = big32(b, 4), format = big32(b, 8);
    const std::uint32_t width = big32(b, 16), height = big32(b, 20), byte_order = big32(b, 28);
    const std::uint32_t bits_per_pixel = big32(b, 44), bytes_per_line = big32(b, 48);
    const std::uint32_t visual_class = big32(b, 52);
    const std::uint32_t masks[3] = {big32(b, 56), big32(b, 60), big32(b, 64)};
    const std::uint32_t ncolors = big32(b, 76);
    // 7: the XWD version; 2: ZPixmap; 4 and 5: TrueColor and DirectColor.
    if (version != 7 || format != 2 || (visual_class != 4 && visual_class != 5) ||
        (bits_per_pixel != 24 && bits_per_pixel != 32) || width == 0 || width > 16384 ||
        height == 0 || height > 16384 || bytes_per_line < width * (bits_per_pixel / 8)) {
        why = "not a TrueColor ZPixmap XWD file of 24 or 32 bits per pixel";
        return std::nullopt;
    }
    const std::uint64_t data = std::uint64_t{header_size} + std::uint64_t{ncolors} * 12;
    if (data + std::uint64_t{bytes_per_line} * height > b.size()) {
        why = "XWD file shorter than its header says";
        return std::nullopt;
    }
    Screen s;
    s.width = static_cast<int>(width);
    s.height = static_cast<int>(height);
    s.pixels.reserve(std::size_t{width} * height);
    const std::uint32_t bytes = bits_per_pixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = b.data() + data + std::uint64_t{bytes_per_line} * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * bytes;
            std::uint32_t v = 0;
            for (std::uint32_t i = 0; i < bytes; ++i)  // byte_order 1: most significant first
                v |= std::uint32_t{p[i]} << (8 * (byte_order == 1 ? bytes - 1 - i : i));
            s.pixels.push_back({channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2])});
        }
    }
    return s;
}

// ---- The check ---------------------------------------------------------------------------------

struct Block {
    long count = 0;
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

bool near(Rgb a, Rgb b) {
    constexpr int kTolerance = 3;
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance &&
           std::abs(a.b - b.b) <= kTolerance;
}

int check_screenshot(const char* path) {
    std::string why;
    const std::optional<Screen> screen = read_xwd(path, why);
    if (!screen) {
        std::printf("%s: %s\n", path, why.c_str());
        return 2;
    }
    std::array<Block, kBlocks> blocks{};
    for (int y = 0; y < screen->height; ++y) {
        for (int x = 0; x < screen->width; ++x) {
            const Rgb p = screen->at(x, y);
            for (std::size_t i = 0; i < kColours.size(); ++i) {
                if (!near(p, kColours[i])) continue;
                Block& k = blocks[i];
                if (k.count++ == 0) k.left = k.right = x, k.top = k.bottom = y;
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
            }
        }
    }
    std::vector<std::string> faults;
    const Block& first = blocks[0];
    // Edges between blocks may be blended by scaling: one pixel of slack per edge.
    constexpr int kSlack = 2;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& k = blocks[i];
        const int column = static_cast<int>(i) % kColumns, row = static_cast<int>(i) / kColumns;
        std::printf("  %-7s (%3d,%3d,%3d): %7ld pixels, %3d x %3d at (%d,%d)\n", kNames[i],
                    kColours[i].r, kColours[i].g, kColours[i].b, k.count, k.width(), k.height(),
                    k.left, k.top);
        const std::string name = kNames[i];
        if (k.count == 0) {
            faults.push_back(name + " not on the screen");
            continue;
        }
        const long area = long{k.width()} * k.height();
        if (k.width() < 16 || k.height() < 16) faults.push_back(name + " smaller than 16 x 16");
        if (k.count * 100 < area * 98) faults.push_back(name + " not a solid rectangle");
        if (std::abs(k.width() - first.width()) > kSlack ||
            std::abs(k.height() - first.height()) > kSlack)
            faults.push_back(name + " not the size of the others");
        if (std::abs(k.left - (first.left + column * first.width())) > kSlack ||
            std::abs(k.top - (first.top + row * first.height())) > kSlack)
            faults.push_back(name + " not in its place in the grid");
    }
    if (first.count > 0) {
        // The blocks keep the pattern's proportions, 81:80, within a pixel of slack each way.
        const double shown = double(first.width()) / first.height();
        const double stored = double(kBlockWidth) / kBlockHeight;
        const double slack = double(kSlack) / std::min(first.width(), first.height());
        std::printf("  image on the screen: %d x %d at (%d,%d), scale %.3f\n",
                    kColumns * first.width(), kRows * first.height(), first.left, first.top,
                    double(first.height()) / kBlockHeight);
        if (std::abs(shown - stored) > stored * slack * 2)
            faults.push_back("blocks not in the pattern's proportions");
    }
    for (const std::string& f : faults) std::printf("  fault: %s\n", f.c_str());
    return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write_pattern(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) return check_screenshot(argv[2]);
    std::fprintf(stderr, "usage: screen_pattern write FILE.ras | check SHOT.xwd\n");
    return 2;
}
