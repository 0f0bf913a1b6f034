// The input file as the module's host stream: a regular file (or standard input spooled to an
// unlinked temporary file, since the module seeks), read through a window mapped into memory
// and moved along as reading goes on, so each of the module's 128-byte reads is one copy from
// the page cache and memory stays the same whatever the file's size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "razaz_izu.h"

namespace rasconv {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens `path` ("-": standard input) without blocking on FIFOs or devices: anything but a
    // regular file is refused. False with the reason.
    bool open(const std::string& path, std::string& error);

    std::uint64_t size() const { return size_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    // Copies up to `count` bytes from the current position on; returns how many.
    std::size_t read(std::uint8_t* to, std::size_t count);
    void move_to(std::uint64_t position) { next_ = position; }
    std::uint64_t position() const { return next_; }
    // Copies bytes from `position` on without moving the stream.
    std::size_t read_at(std::uint64_t position, std::uint8_t* to, std::size_t count);

    // The host stream the module reads: Read, Seek and Tell over this file. Tell fails for
    // positions above 32 bits, and that failure is remembered.
    HostStream* stream() { return &ops_.stream; }
    bool position_lost() const { return positionLost_; }
    void forget_lost_position() { positionLost_ = false; }

private:
    struct Ops {
        HostStream stream;  // first: the module holds this record's address
        InputFile* self;
    };
    static InputFile& of(HostStream* s) { return *reinterpret_cast<Ops*>(s)->self; }
    static std::int32_t op_read(HostStream* s, void* buffer, std::uint32_t count,
                                std::uint32_t* got);
    static std::int32_t op_seek(HostStream* s, std::int32_t mode, std::uint32_t position);
    static std::int32_t op_tell(HostStream* s, std::uint32_t* position);

    bool map_at(std::uint64_t position);
    void unmap();
    bool spool_stdin(std::string& error);

    static constexpr std::uint64_t kWindow = 1u << 20;  // a multiple of the page size
    Ops ops_{{nullptr, &op_read, nullptr, &op_seek, &op_tell}, this};
    int fd_ = -1;
    std::uint64_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    const std::uint8_t* window_ = nullptr;
    std::uint64_t windowStart_ = 0, windowBytes_ = 0;
    std::uint64_t next_ = 0;
    bool positionLost_ = false;
};

}  // namespace rasconv
