#include "rasconv/input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rasconv {

using namespace rashost;

namespace {

// The window being read, for the SIGBUS handler: a fault inside it means the file was cut.
std::atomic<std::uint8_t*> gWindow{nullptr};
std::atomic<std::size_t> gWindowBytes{0};
// Set in the signal handler and read after the copy it interrupted, hence volatile sig_atomic_t.
volatile sig_atomic_t gWindowCut = 0;
struct sigaction gPreviousBusAction;

// A positive si_code means the kernel raised the signal for a real fault, not another process by
// kill. Returning after the remap runs the faulting instruction again, now on readable zeros. On
// the other path the raised signal stays blocked until this handler returns, and then meets the
// restored action.
extern "C" void on_bus_error(int signo, siginfo_t* info, void*) {
    auto* const at = static_cast<std::uint8_t*>(info->si_addr);
    std::uint8_t* const window = gWindow.load();
    const std::size_t bytes = gWindowBytes.load();
    if (info->si_code > 0 && window != nullptr && at >= window && at < window + bytes) {
        // Zero pages in place of the window let the interrupted copy finish; the reader then
        // sees gWindowCut and drops what it copied.
        if (::mmap(window, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            gWindowCut = 1;
            return;
        }
    }
    // Any other bus error takes the course it had before (the output's clean-up, then death).
    ::sigaction(signo, &gPreviousBusAction, nullptr);
    ::raise(signo);
}

// The static initializer runs once. A second installation would save this handler as its own
// predecessor, and a foreign bus error would come back here instead of being passed on.
void catch_bus_errors_once() {
    static const bool installed = [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_bus_error;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(SIGBUS, &sa, &gPreviousBusAction) == 0;
    }();
    (void)installed;
}

}  // namespace

InputFile::~InputFile() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::spool_stdin(std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/rasconv-stdin-XXXXXX";
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error = "cannot make its temporary copy: " + std::string(std::strerror(errno));
        return false;
    }
    ::unlink(name.c_str());  // gone when closed, whatever happens
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd_, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = "cannot copy it to a temporary file: " + std::string(std::strerror(errno));
                return false;
            }
            done += w;
        }
    }
    return true;
}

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
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // will be mapped.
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
    modified_ = st.st_mtim;
    return true;
}

// Compares with what open() recorded, down to the nanoseconds; a file that can't be examined
// counts as changed.
bool InputFile::changed() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return true;
    return static_cast<std::uint64_t>(st.st_size) != size_ ||
           st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec;
}

void InputFile::unmap() {
    if (window_ != nullptr) {
        clear_view();
        gWindow.store(nullptr);
        gWindowBytes.store(0);
        ::munmap(const_cast<std::uint8_t*>(window_), windowBytes_);
    }
    window_ = nullptr;
    windowBytes_ = 0;
}

bool InputFile::map_at(std::uint64_t position) {
    unmap();
    if (position >= size_) return false;
    windowStart_ = position / kWindow * kWindow;
    windowBytes_ = std::min(kWindow, size_ - windowStart_);
    void* p = ::mmap(nullptr, windowBytes_, PROT_READ, MAP_PRIVATE, fd_,
                     static_cast<off_t>(windowStart_));
    if (p == MAP_FAILED) {
        windowBytes_ = 0;
        return false;
    }
    // The module reads front to back: a file not yet in the page cache is read well ahead.
    ::madvise(p, windowBytes_, MADV_SEQUENTIAL);
    window_ = static_cast<const std::uint8_t*>(p);
    catch_bus_errors_once();
    gWindowCut = 0;  // a fault in an earlier window is that window's
    gWindowBytes.store(windowBytes_);
    gWindow.store(static_cast<std::uint8_t*>(p));
    set_view(window_, windowStart_, windowBytes_, &gWindowCut);
    return true;
}

std::size_t InputFile::read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) {
    // The flag stays raised until another window is mapped: a copy from the view that met the
    // fault comes here and is dropped.
    if (gWindowCut) cut_ = true;
    std::size_t done = 0;
    while (done < count && position < size_ && !cut_) {
        if (window_ == nullptr || position < windowStart_ ||
            position >= windowStart_ + windowBytes_) {
            if (!map_at(position)) break;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - done, windowStart_ + windowBytes_ - position));
        std::memcpy(to + done, window_ + (position - windowStart_), n);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the flag is read after the copy
        if (gWindowCut) {
            cut_ = true;
            break;
        }
        position += n;
        done += n;
    }
    return done;
}

}  // namespace rasconv
