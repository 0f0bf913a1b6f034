// An output file that appears only complete: written under a temporary name beside its final
// one and renamed at the end, so a hard link to the old file keeps the old content. Any fatal
// signal that can be caught, or any failure, removes the temporary file. A symbolic link as the
// output is written through to its target (unless another user planted it in a sticky,
// world-writable folder: the kernel's rule for such links holds); an existing output keeps its
// permission bits (less set-user-id and set-group-id) and, where the system allows, its owner and
// group; a new one gets the usual mode for new files.
//
// An existing character device or FIFO as the output (/dev/null, a named pipe) is opened and
// written directly, with no temporary name and no rename, as is a name for one of the process's
// descriptors (/dev/stdout, /dev/fd/N); sockets and block devices are refused.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rashost/sink.h"

namespace rasconv {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file rasconv
// opens takes their place; writing an image to a standard output that was closed then fails.
// Call it first; false when /dev/null cannot be opened.
bool open_standard_descriptors();
// True when descriptor `fd` (0, 1 or 2) was closed when rasconv started.
bool standard_descriptor_closed(int fd);

// Installs the handlers that remove a pending temporary file on every fatal signal that can be
// caught, then let the signal take its usual course; SIGXFSZ is ignored, so that writing past
// the file-size limit fails with EFBIG and is reported.
void remove_pending_output_on_signals();

// For a batch of (input, output) pairs, before anything is written: the message naming both
// when two outputs are one file, or an output is one of the inputs (by device and inode,
// through links too, and for standard input, standard output and /dev/fd/N by the regular
// file open there); empty when there is no such clash.
std::string find_output_clash(const std::vector<std::pair<std::string, std::string>>& jobs);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // "-" is standard output. The input's device and inode: an output that is the input itself
    // is refused. False with the reason.
    bool open(const std::string& path, dev_t inputDevice, ino_t inputInode, std::string& error);
    rashost::Sink& sink() { return *sink_; }
    // Gives the file its name; false with the reason (nothing is left behind).
    bool commit(std::string& error);
    // Why a write to the sink failed.
    std::string write_error() const;

private:
    bool open_direct(const std::string& path, std::string& error);
    void discard();
    std::string final_, temp_;
    int fd_ = -1;
    bool borrowed_ = false;  // fd_ is one of the process's own descriptors
    bool direct_ = false;    // written in place: no temporary name, no rename
    std::unique_ptr<rashost::FdSink> sink_;
};

}  // namespace rasconv
