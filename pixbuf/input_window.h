// The loader's input: the bytes gdk-pixbuf has pushed that the module may still pull.
//
// gdk-pixbuf hands the loader the file in pieces of any size; the module pulls its input
// through the stream every conversion input answers. The window holds the bytes from the
// stream's position on: what was kept from earlier pieces, then the piece being handed in now,
// read in place. The module seeks back to where it stopped at the start of every VwStreamRead,
// never further, so after each piece everything before the position is dropped and only the
// rest is kept: the memory is about the input of the next row, not the file. Positions are
// 32-bit and the window is small, so a position names the one file position within 4 GiB of
// the bytes kept, and files above 4 GiB are read too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rashost/raster_header.h"
#include "rashost/raster_input.h"

namespace raspixbuf {

class InputWindow final : public rashost::RasterInput {
public:
    // Makes `size` bytes at `data` the next part of the input, read in place until keep_rest().
    void attach(const std::uint8_t* data, std::size_t size);
    // Drops everything before the position and copies what is left of the attached piece.
    void keep_rest();
    // A reading call starts at the stream's position: `decoded` holds what the pixel data
    // before it decodes to (the module's rows, its run state, its unconsumed input buffer), so
    // that what a cut file's data decodes to is known once its start is gone.
    void mark_read_start(const rashost::DecodedLength& decoded);
    // The stream ends where the input received so far ends: a Read there gives 0 bytes. Before
    // this, the loader never lets the module read that far.
    void set_final() { final_ = true; }
    bool final() const { return final_; }

    // Bytes received in all (the file position of the last one, plus one).
    std::uint64_t end() const { return start_ + kept_.size() + pieceSize_; }
    // Bytes kept from earlier pieces.
    std::size_t kept() const { return kept_.size(); }
    // Bytes received from the position on.
    std::uint64_t ahead() const { return end() > position() ? end() - position() : 0; }
    // Copies `size` bytes from file position `at` (they must have been received and kept).
    bool copy_out(std::uint64_t at, std::uint8_t* out, std::size_t size) const;

    std::uint64_t size() const override { return end(); }
    // What has not arrived, or is gone, is not handed out: a Read of 0 bytes ends the data.
    std::size_t read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) override;
    std::uint64_t kept_from() const override { return start_; }
    bool positions_wrap() const override { return true; }
    std::uint64_t decoded_pixel_bytes() const override;

private:
    // Feeds the received bytes of file positions [from, to) to `length`.
    void feed(std::uint64_t from, std::uint64_t to, rashost::DecodedLength& length) const;

    std::vector<std::uint8_t> kept_;  // file positions [start_, start_ + kept_.size())
    std::uint64_t start_ = 0;
    const std::uint8_t* piece_ = nullptr;  // then the attached piece
    std::size_t pieceSize_ = 0;
    bool final_ = false;
    std::uint64_t readStart_ = 0;                   // the last reading call's start
    std::optional<rashost::DecodedLength> before_;  // what the data before it decodes to
};

}  // namespace raspixbuf
