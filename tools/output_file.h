// An output file that appears only complete: written under a temporary name beside its final
// one and renamed at the end. An interruption (SIGINT, SIGTERM, SIGHUP, SIGPIPE) or any failure
// removes the temporary file. A symbolic link as the output is written through to its target;
// an existing output keeps its mode; a new one gets the usual mode for new files.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tools/sink.h"

namespace rasconv {

// Installs the handlers that remove a pending temporary file on those signals, then let the
// signal take its usual course.
void remove_pending_output_on_signals();

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // "-" is standard output. The input's device and inode: an output that is the input itself
    // is refused. False with the reason.
    bool open(const std::string& path, dev_t inputDevice, ino_t inputInode, std::string& error);
    Sink& sink() { return *sink_; }
    // Gives the file its name; false with the reason (nothing is left behind).
    bool commit(std::string& error);

private:
    void discard();
    std::string final_, temp_;
    int fd_ = -1;
    bool toStdout_ = false;
    std::unique_ptr<FdSink> sink_;
};

}  // namespace rasconv
