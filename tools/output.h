// Image files written row by row as the module delivers them, so memory does not grow with
// the image: PNG (libpng) and the netpbm formats. The file appears under its name only when
// complete: it is written under a temporary name beside it and renamed at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rasconv {

// What a pixel is, after the Sun Raster conventions are applied.
enum class PixelKind {
    Bilevel,  // one bit, 1 = black (as the file stores it)
    Grey,     // one byte
    Rgb,      // three bytes, red, green, blue
};

enum class FileKind { Png, Pbm, Pgm, Ppm, Pnm, Pam, Null };

// The output kind a file name asks for ("-" is PNM on standard output), or false if none.
bool file_kind_for(const std::string& path, FileKind& kind);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Rows hold width pixels of the kind given at creation: Bilevel packed 8 to a byte from
    // the high bit, Grey one byte each, Rgb three.
    virtual bool write_row(const std::uint8_t* row) = 0;
    // Completes the file and gives it its name; false (and no file) on any write error.
    virtual bool finish() = 0;
};

// Null on failure, with the reason in `error`. `kind` must suit `pixels` (see rasconv.cpp).
std::unique_ptr<ImageWriter> open_writer(const std::string& path, FileKind kind, PixelKind pixels,
                                         std::uint32_t width, std::uint32_t height,
                                         std::string& error);

}  // namespace rasconv
