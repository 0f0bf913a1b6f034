// The host library's own reading of a Sun Raster file's start: the 32-byte header (big-endian
// fields), the colour map behind it, and what the file's size says about its rows. Every host
// identifies the file and takes the image's geometry from here (and from the module's bitmap
// description), before and apart from the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
using raskit::row_pixel_bytes;
using raskit::stored_row_bytes;
using raskit::unknown_type;

// The header at the start of at least kHeaderBytes bytes.
inline RasterHeader parse_header(const std::uint8_t* bytes) {
    return read_header(bytes, kHeaderBytes);
}

// Whether the header describes an image the module can deliver: Unreadable for a width, height
// or depth of 0, Unsupported for rows past the module's limit (RAS_MAX_ROW_BYTES), each with the
// reason; None when it can.
Failure usable_header(const RasterHeader& h, std::string& error);

// Bytes of colour map the module reads (three equal parts; a remainder is read as pixels).
std::uint64_t map_bytes(const RasterHeader& h);

// The most rows `pixelBytes` bytes of pixel data can yield: plain rows are stored whole, while
// byte-run data expands at most 256 bytes for every 3.
std::uint64_t rows_the_data_can_hold(const RasterHeader& h, std::uint64_t pixelBytes);

// Rows a file does not hold are filled blank, but only so far: a header may declare far more
// rows than the file could ever hold. True when the rows past what `fileBytes` bytes can hold
// (`canHold`, set) would give more blank output, at `rowBytes` bytes a row, than both 256 MiB
// and the rows the file holds.
bool blank_rest_too_large(const RasterHeader& h, std::uint64_t fileBytes, std::uint64_t rowBytes,
                          std::uint64_t& canHold);

// Counts the bytes pixel data decodes to, fed in pieces: plain data is what it is; byte-run
// data is walked through its escapes (an escape cut short at the end yields nothing).
class DecodedLength {
public:
    explicit DecodedLength(const RasterHeader& h) : runs_(h.type == kTypeByteRun) {}
    // Goes on from where the module stood at the start of a reading call: `decoded` bytes
    // delivered, and its run decoder's state (RAS_RLE_*, with the pending run's count).
    void resume(std::uint64_t decoded, std::uint8_t rleState, std::uint16_t rleCount);
    void feed(const std::uint8_t* data, std::size_t size);
    std::uint64_t bytes() const { return bytes_; }

private:
    bool runs_;
    int state_ = 0;  // 0: next byte is a literal or escape; 1: count next; 2: value next
    unsigned count_ = 0;
    std::uint64_t bytes_ = 0;
};

// The image the header describes, with its colour map.
RasterImage image_of(const RasterHeader& h, std::vector<Rgb> map = {});

// The colours of a colour map's bytes (all reds, then greens, then blues).
std::vector<Rgb> colour_map(const std::uint8_t* map, std::size_t mapSize);

}  // namespace rashost
