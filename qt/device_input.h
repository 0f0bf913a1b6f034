// A QIODevice as the module's input.
//
// The module pulls its input 128 bytes at a time through the stream every conversion input
// answers; this input answers from a block of up to 64 KiB of the device, taken where the
// reading is. A random-access device (a file, a buffer) is read with seek and read, from the
// position it had when the reading began, and is left just past the bytes of the image. A
// sequential device (a pipe, a socket, a process) cannot go back: the block is peeked, not
// read, and only what the module has gone past is taken from the device, so the memory held is
// the block, never the file, and the device too is left just past the image. Bytes before the
// block are gone; a position then names the one file position within 4 GiB of the block, so
// that a stream longer than 4 GiB reads too.
#pragma once

#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rashost/raster_header.h"
#include "rashost/raster_input.h"

namespace rasqt {

class DeviceInput final : public rashost::RasterInput {
public:
    explicit DeviceInput(QIODevice& device);

    // The bytes of the file (of a sequential device: those seen so far).
    std::uint64_t size() const override;
    // What is not there (past the end, or before the block of a sequential device) gives 0.
    std::size_t read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) override;
    std::uint64_t kept_from() const override { return sequential_ ? blockStart_ : 0; }
    bool positions_wrap() const override { return sequential_; }

    bool sequential() const { return sequential_; }
    // From now on a sequential device counts what the pixel data of the file `h` heads decodes
    // to as its bytes leave the block, so that a cut row keeps the part of it that arrived.
    void count_pixel_data(const rashost::RasterHeader& h);
    std::uint64_t decoded_pixel_bytes() const override;
    // Leaves the device just past the first `consumed` bytes of the image.
    void leave_after(std::uint64_t consumed);

    // The most bytes kept at once.
    static constexpr std::size_t kBlockBytes = 64 * 1024;

private:
    // A random-access device's block is also the stream's view; a sequential device's is not,
    // since what leaves its block is counted.
    bool fill_at(std::uint64_t position, std::size_t need);
    // Feeds the pixel bytes of the block below `to` not counted yet.
    void count_up_to(std::uint64_t to, rashost::DecodedLength& length) const;
    std::size_t peek_block(std::size_t need);

    QIODevice& device_;
    const bool sequential_;
    const qint64 base_;        // a random-access device's position when the reading began
    std::uint64_t taken_ = 0;  // a sequential device: bytes taken from it so far
    std::vector<std::uint8_t> block_;
    std::uint64_t blockStart_ = 0;
    std::size_t blockSize_ = 0;
    std::optional<rashost::DecodedLength> dropped_;  // what the bytes gone decode to
    std::uint64_t counted_ = 0;                      // the bytes below this are in dropped_
};

}  // namespace rasqt
