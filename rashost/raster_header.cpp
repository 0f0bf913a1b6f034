/*
 * Works out from a Sun Raster header and byte counts whether an image is usable, how many rows its
 * data could yield and how much blank fill that would leave. The size estimate builds up in steps:
 * the map's length fixes where pixels start, the bytes behind it bound the rows, and the shortfall
 * is weighed against a limit. Separately, DecodedLength counts exactly what pixel data decodes to,
 * keeping its place in an escape between calls. The rest turns header and map bytes into image
 * records.
 */
#include "rashost/raster_header.h"

#include <algorithm>
#include <cstring>

namespace rashost {

// The error names the first zero field in the order width, height, depth, and is left untouched
// when the header is usable.
Failure usable_header(const RasterHeader& h, std::string& error) {
    if (h.width == 0 || h.height == 0 || h.depth == 0) {
        error = std::string("unusable header: ") +
                (h.width == 0    ? "width"
                 : h.height == 0 ? "height"
                                 : "depth") +
                " 0";
        return Failure::Unreadable;
    }
    const std::uint64_t row = row_pixel_bytes(h);
    if (row > RAS_MAX_ROW_BYTES) {
        error = "unusable header: a row of " + std::to_string(h.width) + " pixels at depth " +
                std::to_string(h.depth) + " is " + std::to_string(row) +
                " bytes, more than the module's limit of " + std::to_string(RAS_MAX_ROW_BYTES);
        return Failure::Unsupported;
    }
    return Failure::None;
}

// A length that is zero or negative as a signed number means no map. Each third is kept to 16
// bits: 770 gives 256 entries and 768 bytes, leaving 2 to the pixels, while 196608 gives 65536
// entries, which wraps to 0.
std::uint64_t map_bytes(const RasterHeader& h) {
    if (static_cast<std::int32_t>(h.maplength) <= 0) return 0;
    return std::uint64_t{h.maplength} / 3 % 65536 * 3;
}

std::uint64_t rows_the_data_can_hold(const RasterHeader& h, std::uint64_t pixelBytes) {
    const std::uint64_t row = stored_row_bytes(h.width, h.depth);
    if (row == 0) return 0;
    // Three bytes (escape, count 255, value) yield at most 256, and leftover bytes count as one
    // each. Ten bytes give 3 * 256 + 1 = 769; with rows of 100 bytes that rounds up to 8, a
    // partial row counting as one.
    const std::uint64_t decoded =
        h.type == kTypeByteRun ? pixelBytes / 3 * 256 + pixelBytes % 3 : pixelBytes;
    return (decoded + row - 1) / row;
}

bool blank_rest_too_large(const RasterHeader& h, std::uint64_t fileBytes, std::uint64_t rowBytes,
                          std::uint64_t& canHold) {
    constexpr std::uint64_t kBlankLimit = 256u << 20;
    const std::uint64_t pixelStart = kHeaderBytes + map_bytes(h);
    canHold = rows_the_data_can_hold(h, fileBytes > pixelStart ? fileBytes - pixelStart : 0);
    // The first test keeps the unsigned subtraction from wrapping. With 1000-byte rows and a
    // height of 1000000, holding 100 rows leaves about 1000 MB blank and is too large; holding
    // 600000 leaves 400 MB, less than the 600 MB held, and passes.
    return h.height > canHold &&
           (h.height - canHold) * rowBytes > std::max(kBlankLimit, canHold * rowBytes);
}

void DecodedLength::resume(std::uint64_t decoded, std::uint8_t rleState, std::uint16_t rleCount) {
    bytes_ = decoded;
    state_ = 0;
    if (!runs_) return;
    if (rleState == RAS_RLE_WANT_COUNT) state_ = 1;
    if (rleState == RAS_RLE_WANT_VALUE) {
        state_ = 2;
        count_ = rleCount;
    }
    // A run already under way needs no more input, so its remaining count + 1 bytes are added at
    // once and the next byte starts afresh.
    if (rleState == RAS_RLE_RUN) bytes_ += std::uint64_t{rleCount} + 1;
}

// The state outlives the call, so data may be split anywhere, even inside an escape, with the same
// total.
void DecodedLength::feed(const std::uint8_t* d, std::size_t n) {
    if (!runs_) {
        bytes_ += n;
        return;
    }
    for (std::size_t i = 0; i < n;) {
        if (state_ == 0) {
            // Every byte up to the next escape is a literal: counted in one step. Escapes are
            // often close together (runs), so the next few bytes are looked at first.
            std::size_t at = i;
            for (const std::size_t near = std::min(n, i + 16);
                 at < near && d[at] != RAS_BYTE_RUN_ESCAPE;)
                ++at;
            // Still short of an escape after the 16-byte look, so memchr searches the rest.
            if (at < n && d[at] != RAS_BYTE_RUN_ESCAPE) {
                const void* escape = std::memchr(d + at, RAS_BYTE_RUN_ESCAPE, n - at);
                at = escape == nullptr
                         ? n
                         : static_cast<std::size_t>(static_cast<const std::uint8_t*>(escape) - d);
            }
            bytes_ += at - i;
            if (at == n) return;
            state_ = 1;
            i = at + 1;
            continue;
        }
        const std::uint8_t b = d[i++];
        if (state_ == 1) {
            // A zero count stands for one literal byte equal to the escape. Otherwise the value
            // byte completes a run: escape, 5, 7 adds 6 bytes.
            if (b == 0) {
                ++bytes_;
                state_ = 0;
            } else {
                count_ = b;
                state_ = 2;
            }
        } else {
            bytes_ += count_ + 1;
            state_ = 0;
        }
    }
}

RasterImage image_of(const RasterHeader& h, std::vector<Rgb> map) {
    RasterImage image;
    image.width = h.width;
    image.height = h.height;
    image.depth = h.depth;
    image.type = h.type;
    image.map = std::move(map);
    return image;
}

// Six bytes make two colours, from bytes 0, 2, 4 and 1, 3, 5; a remainder of one or two bytes is
// ignored.
std::vector<Rgb> colour_map(const std::uint8_t* map, std::size_t mapSize) {
    const std::size_t count = mapSize / 3;
    std::vector<Rgb> colours(count);
    for (std::size_t i = 0; i < count; ++i)
        colours[i] = Rgb{map[i], map[count + i], map[2 * count + i]};
    return colours;
}

}  // namespace rashost
