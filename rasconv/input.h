// The input file as the conversion reads it: a regular file (or standard input spooled to an
// unlinked temporary file, since the module seeks), read through a window mapped into memory
// and moved along as reading goes on, so each of the module's 128-byte reads is one copy from
// the page cache and memory stays the same whatever the file's size. The window is the
// stream's view: a Read inside it is copied without a call here. Its pages are not populated
// when it is mapped: the kernel maps them as they are first read, in batches, which costs far
// less than populating each window and tearing it down again.
//
// A file cut while it is mapped would raise SIGBUS at the first page past its new end; the
// window's pages are then replaced by zero pages, a flag says so, the read stops there and the
// file is reported cut (cut_while_read()), so the conversion fails as a read error instead of
// dying.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "rashost/raster_input.h"

namespace rasconv {

class InputFile : public rashost::RasterInput {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens `path` ("-": standard input) without blocking on FIFOs or devices: anything but a
    // regular file is refused. False with the reason.
    bool open(const std::string& path, std::string& error);

    std::uint64_t size() const override { return size_; }
    // The file shrank while it was read: nothing read from then on is trusted, and every read
    // from then on gives nothing.
    bool cut_while_read() const override { return cut_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    std::size_t read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) override;
    // True when the file's size or modification time is no longer what it was when opened.
    bool changed() const override;

private:
    bool map_at(std::uint64_t position);
    void unmap();
    bool spool_stdin(std::string& error);

    static constexpr std::uint64_t kWindow = 2u << 20;  // a multiple of the page size
    int fd_ = -1;
    std::uint64_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    timespec modified_{};
    const std::uint8_t* window_ = nullptr;
    std::uint64_t windowStart_ = 0, windowBytes_ = 0;
    bool cut_ = false;
};

}  // namespace rasconv
