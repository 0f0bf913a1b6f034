/*
 * Gives a conversion a sink whose data replaces the named file only once all of it is written.
 * open() follows links, rejects unsuitable targets and creates a temporary file in the target's
 * directory; commit() flushes, closes and renames it, while discard() removes it. The temporary
 * name is also kept in a static buffer, so that a fatal signal can delete the file without
 * touching any object. That buffer holds one name, so one pending output at a time is covered.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace rasconv {

namespace {

// The temporary file a signal must remove; empty when none. Written only outside handlers.
char gPending[PATH_MAX + 1];
// Tells the handler whether gPending holds a complete name; the type allows it to be read from a
// signal handler.
volatile sig_atomic_t gHavePending = 0;

// The flag is down while the name is being copied, so a signal in between cannot unlink a
// half-written path.
void set_pending(const std::string& path) {
    gHavePending = 0;
    std::snprintf(gPending, sizeof gPending, "%s", path.c_str());
    gHavePending = 1;
}

// Uses only calls permitted in a signal handler. Restoring the default action and raising again
// makes the process end by the same signal, which its parent can see.
extern "C" void on_fatal_signal(int signo) {
    if (gHavePending) ::unlink(gPending);
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

// Follows symbolic links from `path` to the file they name (which need not exist yet).
bool resolve_links(std::string& path, std::string& error) {
    // The hop limit ends link cycles. A path that is missing or is not a link is the result.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) break;
        // readlink adds no terminator, so its count sets the length.
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's own directory: "out/a.png" pointing to "b.png"
        // becomes "out/b.png".
        if (target[0] != '/') {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    error = "too many levels of symbolic links";
    return false;
}

}  // namespace

void remove_pending_output_on_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&sa.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &sa, nullptr);
}

OutputFile::~OutputFile() { discard(); }

// May be called repeatedly: fd_ and temp_ are reset as they are released. After a successful
// commit() both are already clear, so the destructor leaves the finished file alone.
void OutputFile::discard() {
    sink_.reset();
    if (fd_ >= 0 && !toStdout_) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        gHavePending = 0;
        temp_.clear();
    }
}

bool OutputFile::open(const std::string& path, dev_t inputDevice, ino_t inputInode,
                      std::string& error) {
    if (path == "-") {
        toStdout_ = true;
        fd_ = STDOUT_FILENO;
        sink_ = std::make_unique<FdSink>(fd_);
        return true;
    }
    final_ = path;
    if (!resolve_links(final_, error)) return false;
    mode_t mode;
    struct stat st;
    if (::stat(final_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return false;
        }
        // Device and inode together identify a file, so the input is recognised under another name
        // or a hard link too.
        if (st.st_dev == inputDevice && st.st_ino == inputInode) {
            error = "is the input file";
            return false;
        }
        // The rename puts a new file in place of the old one, so the old permissions are carried
        // over.
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::size_t slash = final_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    // The temporary name must fit the file-name limit too.
    temp_ = dir + (base.size() + 7 <= NAME_MAX ? base : std::string(".rasconv")) + ".XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = std::strerror(errno);
        temp_.clear();
        return false;
    }
    set_pending(temp_);
    ::fchmod(fd_, mode);
    sink_ = std::make_unique<FdSink>(fd_);
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!sink_->flush()) {
        // The reason is read before discard(), which destroys the sink.
        error = std::strerror(sink_->error());
        discard();
        return false;
    }
    if (toStdout_) return true;
    const int fd = fd_;
    // Cleared before the close so that discard() does not close the same descriptor again if a
    // step fails.
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), final_.c_str()) != 0) {
        error = std::strerror(errno);
        discard();
        return false;
    }
    gHavePending = 0;
    temp_.clear();
    return true;
}

}  // namespace rasconv
