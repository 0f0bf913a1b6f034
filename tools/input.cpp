/*
 * Serves a regular file as a seekable byte stream through a movable read-only memory window.
 * Opening fixes the size and file identity; reading then depends on the logical position next_,
 * not on the descriptor's own offset. When next_ leaves the window, the old mapping is dropped and
 * another is made around it. The host-stream callbacks recover the object from the stream pointer
 * and share that same position.
 */
#include "tools/input.h"

#include "tools/trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rasconv {

InputFile::~InputFile() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
}

// Copies standard input to the end before returning. The descriptor is left at the end of the
// spooled data without a rewind, because later access is by mapping at explicit offsets.
bool InputFile::spool_stdin(std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/rasconv-stdin-XXXXXX";
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error = "cannot spool standard input: " + std::string(std::strerror(errno));
        return false;
    }
    ::unlink(name.c_str());  // gone when closed, whatever happens
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read standard input: " + std::string(std::strerror(errno));
            return false;
        }
        // write may accept only part of the buffer, so the rest is retried from done; an
        // interrupted call is repeated without counting anything.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd_, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = "cannot spool standard input: " + std::string(std::strerror(errno));
                return false;
            }
            done += w;
        }
    }
    return true;
}

// Size and identity come from fstat on the open descriptor, so they describe the file actually
// opened even if the path is later renamed.
bool InputFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        if (!spool_stdin(error)) return false;
    } else {
        // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
}

void InputFile::unmap() {
    if (window_ != nullptr) ::munmap(const_cast<std::uint8_t*>(window_), windowBytes_);
    window_ = nullptr;
    windowBytes_ = 0;
}

bool InputFile::map_at(std::uint64_t position) {
    unmap();
    // Also keeps the length below above zero, since mmap refuses an empty mapping.
    if (position >= size_) return false;
    // mmap needs a page-aligned offset. In a file of 1600000 bytes, position 1500000 gives a start
    // of 1048576 and a length of 551424, cut at the end of the file.
    windowStart_ = position / kWindow * kWindow;
    windowBytes_ = std::min(kWindow, size_ - windowStart_);
    void* p = ::mmap(nullptr, windowBytes_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_,
                     static_cast<off_t>(windowStart_));
    if (p == MAP_FAILED) {
        windowBytes_ = 0;
        return false;
    }
    window_ = static_cast<const std::uint8_t*>(p);
    return true;
}

// A request that crosses a window edge is served in pieces. The count is short at the end of the
// file or when a mapping fails.
std::size_t InputFile::read(std::uint8_t* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count && next_ < size_) {
        if (window_ == nullptr || next_ < windowStart_ || next_ >= windowStart_ + windowBytes_) {
            if (!map_at(next_)) break;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - done, windowStart_ + windowBytes_ - next_));
        std::memcpy(to + done, window_ + (next_ - windowStart_), n);
        next_ += n;
        done += n;
    }
    return done;
}

// The position is restored, but the window may have moved, so the next sequential read may have to
// map again.
std::size_t InputFile::read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) {
    const std::uint64_t keep = next_;
    next_ = position;
    const std::size_t n = read(to, count);
    next_ = keep;
    return n;
}

// The return value is 0 even for a short or empty read; the caller learns of the end from got.
std::int32_t InputFile::op_read(HostStream* s, void* buffer, std::uint32_t count,
                                std::uint32_t* got) {
    InputFile& f = of(s);
    *got = static_cast<std::uint32_t>(f.read(static_cast<std::uint8_t*>(buffer), count));
    trace("Read %" PRIu32 " -> %" PRIu32, count, *got);
    return 0;
}

std::int32_t InputFile::op_seek(HostStream* s, std::int32_t mode, std::uint32_t position) {
    InputFile& f = of(s);
    trace("Seek %d %" PRIu32, mode, position);
    f.move_to(position);
    return 0;
}

std::int32_t InputFile::op_tell(HostStream* s, std::uint32_t* position) {
    InputFile& f = of(s);
    const std::uint64_t p = f.position();
    // The largest position reported is 0xFFFFFFFE. On failure the caller's position is not
    // written, and the flag stays set until forget_lost_position().
    if (p > 0xFFFFFFFEu) {
        f.positionLost_ = true;
        trace("Tell -> failed");
        return -1;
    }
    *position = static_cast<std::uint32_t>(p);
    trace("Tell -> %" PRIu32, *position);
    return 0;
}

}  // namespace rasconv
