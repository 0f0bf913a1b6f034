// PNG output: the signature, IHDR, PLTE for indexed images, the image data as IDAT chunks
// from the strip encoder, and IEND. Heights up to PNG's own limit (2^31 - 1 rows) are written.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "rashost/png_strips.h"
#include "rashost/writers.h"

namespace rashost {

namespace {

constexpr std::size_t kChunkBytes = 256u << 10;  // IDAT chunks are gathered to about this size

// Stores the value big-endian, the byte order PNG uses for its integers: 0x12345678 becomes 12 34
// 56 78.
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Output state is latched in ok_: once a write or the encoder fails, chunk() writes nothing more
// and write_row() and finish() return false.
class PngWriter : public ImageWriter {
public:
    // The lambda captures this and gather() touches ok_ and idat_, so encoder_ has to be
    // constructed after both. The third argument is whole bytes a pixel: 8-bit RGB gives 8 * 3 / 8
    // = 3, while 1-bit samples divide down to 0.
    PngWriter(Sink& sink, const PixelPlan& plan, std::uint32_t height, const PngSettings& s)
        : sink_(sink),
          encoder_(plan.row_bytes(), plan.bits * plan.channels() / 8, s.filter, s,
                   [this](const std::uint8_t* p, std::size_t n) { return gather(p, n); }) {
        static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        ok_ = sink_.write(kSignature, 8);
        std::uint8_t ihdr[13];
        put32(ihdr, plan.width);
        put32(ihdr + 4, height);
        ihdr[8] = static_cast<std::uint8_t>(plan.bits);
        // PNG colour types: 2 is truecolour, 3 is palette indices, 0 is greyscale, which bilevel
        // images use too.
        ihdr[9] = plan.layout == Layout::Rgb ? 2 : plan.layout == Layout::Indexed ? 3 : 0;
        ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
        chunk("IHDR", ihdr, sizeof ihdr);
        // PLTE has to stand before the first IDAT, so it is written here, before a row can reach
        // the encoder.
        if (plan.layout == Layout::Indexed) {
            std::vector<std::uint8_t> plte;
            for (const Rgb& c : plan.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
            chunk("PLTE", plte.data(), plte.size());
        }
    }

    bool write_row(const std::uint8_t* row) override {
        ok_ = ok_ && encoder_.add_row(row);
        return ok_;
    }

    // The encoder is finished first because that sends its last bytes through gather(), and what
    // stays below the chunk size is then written as the final IDAT. After a failure the IEND call
    // does nothing.
    bool finish() override {
        ok_ = ok_ && encoder_.finish();
        if (ok_ && !idat_.empty()) chunk("IDAT", idat_.data(), idat_.size());
        chunk("IEND", nullptr, 0);
        return ok_ && sink_.flush();
    }

private:
    // A piece is never split, so a chunk may exceed kChunkBytes by part of the last piece.
    // Returning ok_ lets a failed write stop the encoder.
    bool gather(const std::uint8_t* p, std::size_t n) {
        idat_.insert(idat_.end(), p, p + n);
        if (idat_.size() >= kChunkBytes) {
            chunk("IDAT", idat_.data(), idat_.size());
            idat_.clear();
        }
        return ok_;
    }

    void chunk(const char type[4], const std::uint8_t* data, std::size_t n) {
        std::uint8_t head[8];
        put32(head, static_cast<std::uint32_t>(n));
        std::memcpy(head + 4, type, 4);
        // The CRC covers the type and the data but not the length. With no data, as for IEND, the
        // second call is skipped, since zlib's crc32() returns its initial value for a null buffer
        // and would lose the type's CRC.
        uLong crc = crc32(0, head + 4, 4);
        if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
        std::uint8_t tail[4];
        put32(tail, static_cast<std::uint32_t>(crc));
        ok_ =
            ok_ && sink_.write(head, 8) && (n == 0 || sink_.write(data, n)) && sink_.write(tail, 4);
    }

    Sink& sink_;
    bool ok_ = true;
    std::vector<std::uint8_t> idat_;
    StripEncoder encoder_;  // last: its threads stop before the rest goes
};

}  // namespace

bool png_supported() { return true; }

std::unique_ptr<ImageWriter> make_png_writer(Sink& sink, const PixelPlan& plan,
                                             std::uint32_t height, const PngSettings& settings) {
    return std::make_unique<PngWriter>(sink, plan, height, settings);
}

}  // namespace rashost
