#include "qt/device_input.h"

#include <algorithm>
#include <cstring>

namespace rasqt {

namespace {

// How long a sequential device is waited for when it has nothing yet (a socket, a process):
// the reading ends as at the end of the data after this.
constexpr int kWaitMs = 30000;

}  // namespace

DeviceInput::DeviceInput(QIODevice& device)
    : device_(device),
      sequential_(device.isSequential()),
      base_(sequential_ ? 0 : device.pos()),
      block_(kBlockBytes) {}

std::uint64_t DeviceInput::size() const {
    if (sequential_) return blockStart_ + blockSize_;
    const qint64 size = device_.size();
    return size > base_ ? static_cast<std::uint64_t>(size - base_) : 0;
}

std::size_t DeviceInput::read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = position + done;
        if (at < blockStart_ || at >= blockStart_ + blockSize_) {
            // A read that runs past the block starts the next block where it starts, so that
            // the device is never taken past bytes the module has yet to use.
            const std::uint64_t from = done == 0 ? at : position;
            if (!fill_at(from, static_cast<std::size_t>(at - from) + 1) ||
                at >= blockStart_ + blockSize_)
                break;
        }
        const auto offset = static_cast<std::size_t>(at - blockStart_);
        const std::size_t n = std::min(count - done, blockSize_ - offset);
        std::memcpy(to + done, block_.data() + offset, n);
        done += n;
    }
    return done;
}

// The block from `position` on, at least `need` bytes of it where the device has them: false
// when it gives none.
bool DeviceInput::fill_at(std::uint64_t position, std::size_t need) {
    if (!sequential_) {
        const qint64 at = base_ + static_cast<qint64>(position);
        if (device_.pos() != at && !device_.seek(at)) return false;
        const qint64 got = device_.read(reinterpret_cast<char*>(block_.data()), kBlockBytes);
        blockStart_ = position;
        blockSize_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        // The module's Reads inside the block are answered from it without read_at(); nothing
        // faults in a block of memory of its own.
        set_view(block_.data(), blockStart_, blockSize_, nullptr);
        return blockSize_ > 0;
    }
    if (position < taken_) return false;  // gone
    if (dropped_) {
        count_up_to(position, *dropped_);
        counted_ = std::max(counted_, position);
    }
    while (taken_ < position) {
        const qint64 skipped = device_.skip(static_cast<qint64>(position - taken_));
        if (skipped <= 0 && !device_.waitForReadyRead(kWaitMs)) return false;
        if (skipped > 0) taken_ += static_cast<std::uint64_t>(skipped);
    }
    blockStart_ = position;
    blockSize_ = peek_block(need);
    return blockSize_ > 0;
}

// Peeks up to a block, as soon as the device has `need` bytes (or has ended): a pipe's peek
// blocks until some bytes come or the pipe closes; a socket or process is waited for. The
// device holds only what the module has not used, so each peek copies little, however small
// the pieces the device gets its bytes in.
std::size_t DeviceInput::peek_block(std::size_t need) {
    qint64 have = 0;
    for (;;) {
        const qint64 got = device_.peek(reinterpret_cast<char*>(block_.data()), kBlockBytes);
        if (got >= static_cast<qint64>(need)) return static_cast<std::size_t>(got);
        if (got > have) {
            have = got;
            continue;
        }
        // Nothing more came: the end of the data, unless the device is one to wait for.
        if (!device_.waitForReadyRead(kWaitMs)) break;
    }
    return static_cast<std::size_t>(have);
}

void DeviceInput::count_pixel_data(const rashost::RasterHeader& h) {
    if (!sequential_) return;
    dropped_.emplace(h);
    counted_ = std::max(counted_, rashost::kHeaderBytes + rashost::map_bytes(h));
}

void DeviceInput::count_up_to(std::uint64_t to, rashost::DecodedLength& length) const {
    const std::uint64_t from = std::max(counted_, blockStart_);
    to = std::min(to, blockStart_ + blockSize_);
    if (from < to)
        length.feed(block_.data() + (from - blockStart_), static_cast<std::size_t>(to - from));
}

std::uint64_t DeviceInput::decoded_pixel_bytes() const {
    if (!dropped_) return 0;
    rashost::DecodedLength all = *dropped_;
    count_up_to(blockStart_ + blockSize_, all);
    return all.bytes();
}

void DeviceInput::leave_after(std::uint64_t consumed) {
    if (!sequential_) {
        device_.seek(base_ + static_cast<qint64>(std::min(consumed, size())));
        return;
    }
    while (taken_ < consumed) {
        const qint64 skipped = device_.skip(static_cast<qint64>(consumed - taken_));
        if (skipped <= 0) break;
        taken_ += static_cast<std::uint64_t>(skipped);
    }
}

}  // namespace rasqt
