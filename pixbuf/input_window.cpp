/*
 * Presents pushed input as one stretch of file positions, split between kept_ (bytes copied from
 * earlier pieces) and piece_ (the caller's buffer). A read may cross that seam, so feed() and
 * copy_out() each work in two parts. keep_rest() then moves start_ up to the stream's position,
 * and end() stays the same.
 */
#include "pixbuf/input_window.h"

#include <algorithm>
#include <cstring>

namespace raspixbuf {

void InputWindow::attach(const std::uint8_t* data, std::size_t size) {
    piece_ = data;
    pieceSize_ = size;
}

void InputWindow::mark_read_start(const rashost::DecodedLength& decoded) {
    readStart_ = position();
    before_ = decoded;
}

// Clips the range to the window without notice. With start_ 100, 20 bytes kept and a piece of 50,
// the range 110 to 130 feeds 10 bytes from kept_[10], then 10 from piece_[0].
void InputWindow::feed(std::uint64_t from, std::uint64_t to, rashost::DecodedLength& length) const {
    const std::uint64_t keptEnd = start_ + kept_.size();
    from = std::max(from, start_);
    to = std::min(to, end());
    if (from < keptEnd && from < to) {
        const std::uint64_t stop = std::min(to, keptEnd);
        length.feed(kept_.data() + (from - start_), static_cast<std::size_t>(stop - from));
        from = stop;
    }
    if (from < to) length.feed(piece_ + (from - keptEnd), static_cast<std::size_t>(to - from));
}

std::uint64_t InputWindow::decoded_pixel_bytes() const {
    if (!before_) return 0;
    // Works on a copy, so before_ stays at the mark and a later call can count again from
    // readStart_.
    rashost::DecodedLength all = *before_;
    feed(readStart_, end(), all);
    return all.bytes();
}

void InputWindow::keep_rest() {
    const std::uint64_t keptEnd = start_ + kept_.size();
    // The position may lie outside the window; clamping keeps the pointer and iterator offsets
    // below in range.
    const std::uint64_t from = std::clamp(position(), start_, end());
    if (from >= keptEnd) {
        // Nothing kept is wanted any more: only the tail of the piece stays.
        kept_.assign(piece_ + (from - keptEnd), piece_ + pieceSize_);
    } else {
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(from - start_));
        kept_.insert(kept_.end(), piece_, piece_ + pieceSize_);
    }
    start_ = from;
    piece_ = nullptr;
    pieceSize_ = 0;
}

bool InputWindow::copy_out(std::uint64_t at, std::uint8_t* out, std::size_t size) const {
    if (at < start_ || at + size > end()) return false;
    const std::uint64_t keptEnd = start_ + kept_.size();
    while (size > 0) {
        std::size_t n;
        if (at < keptEnd) {
            n = static_cast<std::size_t>(std::min<std::uint64_t>(keptEnd - at, size));
            std::memcpy(out, kept_.data() + (at - start_), n);
        } else {
            n = size;
            std::memcpy(out, piece_ + (at - keptEnd), n);
        }
        out += n;
        at += n;
        size -= n;
    }
    return true;
}

std::size_t InputWindow::read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) {
    if (position < start_ || position >= end()) return 0;
    // Near the end the count is cut to what has been received.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, end() - position));
    return copy_out(position, to, n) ? n : 0;
}

}  // namespace raspixbuf
