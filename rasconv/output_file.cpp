#include "rasconv/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rasconv {

using namespace rashost;

namespace {

// The temporary file a signal must remove; empty when none. Written only outside handlers.
char gPending[PATH_MAX + 1];
volatile sig_atomic_t gHavePending = 0;
// Which of descriptors 0, 1 and 2 were closed when rasconv started (they now are /dev/null),
// one bit each.
unsigned gClosedAtStart = 0;

// The signals whose usual course ends the process and that a handler may catch.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void set_pending(const std::string& path) {
    gHavePending = 0;
    std::snprintf(gPending, sizeof gPending, "%s", path.c_str());
    gHavePending = 1;
}

extern "C" void on_fatal_signal(int signo) {
    if (gHavePending) ::unlink(gPending);
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

// The descriptor a name such as /dev/fd/3 or /proc/self/fd/1 stands for, or -1.
int descriptor_named(const std::string& path) {
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
        if (path.find_first_not_of("0123456789", n) != std::string::npos) continue;
        return std::atoi(path.c_str() + n);
    }
    return -1;
}

// The kernel's rule for a symbolic link in a sticky, world-writable folder (such as /tmp): it
// is followed only when it belongs to the caller or to the folder's owner, so that another user
// cannot plant one there that turns a write into one to a file of their choosing. rasconv
// follows output links itself, so it applies the rule itself, whether or not the system's own
// protection (fs.protected_symlinks) is on.
bool link_may_be_followed(const std::string& link, const struct stat& linkStatus) {
    const std::size_t slash = link.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : link.substr(0, slash + 1);
    struct stat folder;
    if (::stat(dir.c_str(), &folder) != 0) return false;
    if ((folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0) return true;
    return linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folder.st_uid;
}

// Follows symbolic links from `path` to the file they name (which need not exist yet), or to
// one of the process's descriptors (`descriptor`, else -1).
bool resolve_links(std::string& path, int& descriptor, std::string& error) {
    descriptor = -1;
    for (int hops = 0; hops < 40; ++hops) {
        descriptor = descriptor_named(path);
        if (descriptor >= 0) return true;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (!link_may_be_followed(path, st)) {
            error = std::string(std::strerror(EACCES)) + " (" + (hops > 0 ? path + ", " : "") +
                    "another user's symbolic link in a sticky, world-writable folder)";
            return false;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) break;
        target.resize(static_cast<std::size_t>(n));
        if (target[0] != '/') {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    error = "too many levels of symbolic links";
    return false;
}

// What an output of this kind cannot be, or null when it is written directly.
const char* refused_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISBLK(mode)) return "is a block device";
    return nullptr;
}

// The file a name stands for: an existing file by device and inode, a file still to be made
// by its folder's device and inode and its own name.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool known = false;
    bool operator==(const Identity& o) const {
        return known && o.known && device == o.device && inode == o.inode && name == o.name;
    }
};

// A file by its name; "-" is standard input for an input, standard output for an output. A
// descriptor counts by the regular file open on it, if any.
Identity identity_of(std::string path, bool output) {
    Identity id;
    int descriptor = -1;
    std::string error;
    struct stat st;
    if (path == "-") {
        descriptor = output ? STDOUT_FILENO : STDIN_FILENO;
    } else if (path.empty() || !resolve_links(path, descriptor, error)) {
        return id;
    }
    if (descriptor >= 0) {
        if (!standard_descriptor_closed(descriptor) && ::fstat(descriptor, &st) == 0 &&
            S_ISREG(st.st_mode)) {
            id.device = st.st_dev;
            id.inode = st.st_ino;
            id.known = true;
        }
        return id;
    }
    if (::stat(path.c_str(), &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.known = true;
        return id;
    }
    if (!output) return id;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(dir.c_str(), &st) != 0) return id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.name = slash == std::string::npos ? path : path.substr(slash + 1);
    id.known = true;
    return id;
}

}  // namespace

bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, since those below it are open.
        if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
        gClosedAtStart |= 1u << fd;
    }
    return true;
}

bool standard_descriptor_closed(int fd) {
    return fd >= 0 && fd <= 2 && (gClosedAtStart & (1u << fd)) != 0;
}

void remove_pending_output_on_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kFatalSignals) ::sigaction(s, &sa, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

std::string find_output_clash(const std::vector<std::pair<std::string, std::string>>& jobs) {
    std::vector<Identity> inputs, outputs;
    for (const auto& [in, out] : jobs) {
        inputs.push_back(identity_of(in, false));
        outputs.push_back(identity_of(out, true));
    }
    const auto shown = [](const std::string& name, const char* standard) {
        return name == "-" ? std::string(standard) : name;
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string out = shown(jobs[i].second, "standard output");
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            if (outputs[i] == inputs[k]) {
                return out + (i == k
                                  ? " is the input itself"
                                  : ", the output of " + shown(jobs[i].first, "standard input") +
                                        ", is the input " + shown(jobs[k].first, "standard input"));
            }
            if (k < i && outputs[i] == outputs[k])
                return jobs[k].first + " and " + jobs[i].first + " would both be written to " +
                       jobs[i].second;
        }
    }
    return "";
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    sink_.reset();
    if (fd_ >= 0 && !borrowed_) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        gHavePending = 0;
        temp_.clear();
    }
}

bool OutputFile::open_direct(const std::string& path, std::string& error) {
    // O_NOCTTY: a terminal named as the output must not become rasconv's controlling one.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    direct_ = true;
    return true;
}

bool OutputFile::open(const std::string& path, dev_t inputDevice, ino_t inputInode,
                      std::string& error) {
    final_ = path;
    int descriptor = -1;
    if (path == "-") {
        descriptor = STDOUT_FILENO;
    } else if (!resolve_links(final_, descriptor, error)) {
        return false;
    }
    if (descriptor >= 0) {
        // One of the process's own descriptors: written as it stands, never closed; but not
        // when it is the input file itself, which writing would overwrite while it is read.
        if (standard_descriptor_closed(descriptor) || ::fcntl(descriptor, F_GETFD) == -1) {
            error = std::strerror(EBADF);
            return false;
        }
        struct stat st;
        if (::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == inputDevice &&
            st.st_ino == inputInode) {
            error = "is the input file";
            return false;
        }
        fd_ = descriptor;
        borrowed_ = direct_ = true;
        sink_ = std::make_unique<FdSink>(fd_);
        return true;
    }

    struct stat st;
    const bool exists = ::stat(final_.c_str(), &st) == 0;
    if (exists && refused_kind(st.st_mode) != nullptr) {
        error = refused_kind(st.st_mode);
        return false;
    }
    if (exists && st.st_dev == inputDevice && st.st_ino == inputInode) {
        error = "is the input file";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A character device or a FIFO: written in place, as the user named it.
        if (!open_direct(final_, error)) return false;
        sink_ = std::make_unique<FdSink>(fd_);
        return true;
    }

    const std::size_t slash = final_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    // The temporary name must fit the file-name limit too.
    temp_ = dir + (base.size() + 7 <= NAME_MAX ? base : std::string(".rasconv")) + ".XXXXXX";
    // The file is made and registered for removal with the fatal signals held back, so that no
    // signal can come between the two and leave it behind.
    sigset_t fatal, previous;
    sigemptyset(&fatal);
    for (int sig : kFatalSignals) sigaddset(&fatal, sig);
    pthread_sigmask(SIG_BLOCK, &fatal, &previous);
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    const int made = errno;
    if (fd_ >= 0) set_pending(temp_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        error = std::strerror(made);
        temp_.clear();
        return false;
    }
    if (exists) {
        // The replaced file's owner and group where the system allows (else its group alone,
        // else rasconv's), then its permission bits without set-user-id and set-group-id.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && ::fchown(fd_, -1, st.st_gid) != 0) {
            // Not allowed: the new file keeps rasconv's own owner and group.
        }
        ::fchmod(fd_, st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    sink_ = std::make_unique<FdSink>(fd_);
    return true;
}

std::string OutputFile::write_error() const {
    if (sink_ != nullptr && sink_->error() != 0) return std::strerror(sink_->error());
    return "write failed";
}

bool OutputFile::commit(std::string& error) {
    if (!sink_->flush()) {
        error = std::strerror(sink_->error());
        discard();
        return false;
    }
    if (borrowed_) return true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || (!direct_ && ::rename(temp_.c_str(), final_.c_str()) != 0)) {
        error = std::strerror(errno);
        discard();
        return false;
    }
    gHavePending = 0;
    temp_.clear();
    return true;
}

}  // namespace rasconv
