// Writes a large generated Sun Raster file for the whole-process comparison:
//   make_raster WIDTH HEIGHT DEPTH plain|rle OUT
//   [picture|posterised|page|screen|ordered-map|random-map
//    | held out: page-columns|page-form|screen-terminal|screen-wallpaper|photo-landscape|
//      photo-texture|bit-reversed-map|diffused-map
//    | checks: page-fax|screen-double-density]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bench/bench_images.h"

// Turns the command line into one generated raster file: the words are mapped to a bench::Content
// and numeric sizes, bench::raster_file builds the whole file in memory, and a single write puts
// it on disk. Memory use therefore grows with the image size. The exit status is 2 for a wrong
// argument count, 1 when the output can't be opened, written or closed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: make_raster WIDTH HEIGHT DEPTH plain|rle OUT "
                     "[picture|posterised|page|screen|ordered-map|random-map|page-columns|"
                     "page-form|screen-terminal|screen-wallpaper|photo-landscape|photo-texture|"
                     "bit-reversed-map|diffused-map|page-fax|screen-double-density]\n");
        return 2;
    }
    const char* kind = argc == 7 ? argv[6] : "picture";
    // Stays in force unless a comparison below matches, so a name found in neither list also gives
    // the picture.
    bench::Content content = bench::Content::Picture;
    if (std::strcmp(kind, "posterised") == 0) content = bench::Content::Posterised;
    if (std::strcmp(kind, "page") == 0) content = bench::Content::ScannedPage;
    if (std::strcmp(kind, "screen") == 0) content = bench::Content::ScreenDump;
    if (std::strcmp(kind, "ordered-map") == 0) content = bench::Content::OrderedMap;
    if (std::strcmp(kind, "random-map") == 0) content = bench::Content::RandomMap;
    const std::pair<const char*, bench::Content> named[] = {
        {"page-columns", bench::Content::PageTwoColumns},
        {"page-form", bench::Content::PageForm},
        {"screen-terminal", bench::Content::ScreenTerminal},
        {"screen-wallpaper", bench::Content::ScreenWallpaper},
        {"photo-landscape", bench::Content::PhotoLandscape},
        {"photo-texture", bench::Content::PhotoTexture},
        {"bit-reversed-map", bench::Content::BitReversedMap},
        {"diffused-map", bench::Content::DiffusedMap},
        {"page-fax", bench::Content::FaxPage},
        {"screen-double-density", bench::Content::ScreenDoubleDensity}};
    // The names are distinct, so at most one entry matches and the order of the table doesn't
    // matter.
    for (const auto& [name, c] : named)
        if (std::strcmp(kind, name) == 0) content = c;
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    // Depth also sets the row size: raster_file pads rows to 16 bits, so 1001 pixels at depth 1
    // take (1001 + 15) / 16 * 2 = 126 bytes.
    const auto depth = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    // Only the exact word rle selects byte-run rows; any other word gives plain ones.
    const bool rle = std::strcmp(argv[4], "rle") == 0;
    // The posterised picture uses palette indexes up to 250 and says so: its map has 251
    // colours (a full 256-colour map is one FreeImage refuses).
    const bench::Bytes file = bench::raster_file(width, height, depth, rle, content,
                                                 content == bench::Content::Posterised ? 251 : 256);
    // Binary mode keeps pixel bytes equal to a newline from being translated on Windows.
    FILE* out = std::fopen(argv[5], "wb");
    // The tests run left to right, so a null stream never reaches fwrite. The result of fclose
    // counts too, because buffered bytes may reach the disk only then.
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[5]);
        return 1;
    }
    return 0;
}
