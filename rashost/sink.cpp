/*
 * Gathers small writes into blocks for a descriptor, or appends them to a vector. In FdSink the
 * first failure stays in error_ and stops all later output. Bytes still buffered go out only
 * through flush(), so it must be called after the last write; the destructor does not do it.
 */
#include "rashost/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rashost {

namespace {
constexpr std::size_t kBlock = 256u << 10;
}

bool MemorySink::write(const void* data, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return true;
}

FdSink::FdSink(int fd) : fd_(fd) { buffer_.reserve(kBlock); }

FdSink::~FdSink() = default;

bool FdSink::write_through(const std::uint8_t* p, std::size_t count) {
    while (count > 0 && error_ == 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        // write() may take fewer bytes than asked, so the loop goes on with the rest.
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return error_ == 0;
}

bool FdSink::write(const void* data, std::size_t count) {
    if (error_ != 0) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Flushing first keeps the bytes in order: with 200 KiB held, a 100 KiB write sends out the
    // 200, then buffers the 100.
    if (buffer_.size() + count > kBlock && !flush()) return false;
    if (count >= kBlock) return write_through(p, count);
    buffer_.insert(buffer_.end(), p, p + count);
    return true;
}

bool FdSink::flush() {
    const bool ok = write_through(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

}  // namespace rashost
