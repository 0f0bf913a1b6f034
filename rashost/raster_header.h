// The host library's own reading of a Sun Raster file's start: the 32-byte header (big-endian
// fields), the colour map behind it, and what the file's size says about its rows. Every host
// identifies the file and takes the image's geometry from here (and from the module's bitmap
// description), before and apart from the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/kit/raster_format.h"
#include "rashost/outcome.h"
#include "rashost/pixels.h"

namespace rashost {

// The format's facts, as every host in this tree knows them.
using raskit::kHeaderBytes;
using raskit::kSunRasterMagic;
using raskit::kTypeByteRun;
using raskit::kTypeRgb;
using raskit::RasterHeader;
using raskit::read_header;
using raskit::stored_row_bytes;

// The header at the start of at least kHeaderBytes bytes.
inline RasterHeader parse_header(const std::uint8_t* bytes) {
    return read_header(bytes, kHeaderBytes);
}

// The module's longest row: a stored row of more bytes than this is not delivered whole.
constexpr std::uint64_t kModuleRowLimit = 65532;

// Whether the header describes an image the module can deliver: Unreadable for a width, height
// or depth of 0, Unsupported for rows past the module's limit, each with the reason; None when
// it can.
Failure usable_header(const RasterHeader& h, std::string& error);

// Bytes of colour map the module reads (three equal parts; a remainder is read as pixels).
std::uint64_t map_bytes(const RasterHeader& h);

// The most rows `pixelBytes` bytes of pixel data can yield: plain rows are stored whole, while
// byte-run data expands at most 256 bytes for every 3.
std::uint64_t rows_the_data_can_hold(const RasterHeader& h, std::uint64_t pixelBytes);

// Counts the bytes pixel data decodes to, fed in pieces: plain data is what it is; byte-run
// data is walked through its escapes (an escape cut short at the end yields nothing).
class DecodedLength {
public:
    explicit DecodedLength(const RasterHeader& h) : runs_(h.type == kTypeByteRun) {}
    void feed(const std::uint8_t* data, std::size_t size);
    std::uint64_t bytes() const { return bytes_; }

private:
    bool runs_;
    int state_ = 0;  // 0: next byte is a literal or escape; 1: count next; 2: value next
    unsigned count_ = 0;
    std::uint64_t bytes_ = 0;
};

// The image from the header and the colour map's bytes (all reds, then greens, then blues).
RasterImage image_of(const RasterHeader& h, const std::uint8_t* map, std::size_t mapSize);

}  // namespace rashost
