// Writes a large generated Sun Raster file for the whole-process comparison:
//   make_raster WIDTH HEIGHT DEPTH plain|rle OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_images.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_raster WIDTH HEIGHT DEPTH plain|rle OUT\n");
        return 2;
    }
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto depth = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const bool rle = std::strcmp(argv[4], "rle") == 0;
    const bench::Bytes file =
        bench::raster_file(width, height, depth, rle, bench::Content::Picture);
    FILE* out = std::fopen(argv[5], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[5]);
        return 1;
    }
    return 0;
}
