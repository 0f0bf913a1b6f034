// Where a writer's bytes go: a file descriptor (buffered) or memory. Writers see only Sink, so
// the same code writes files, standard output and, for tests and fuzzing, a byte vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rashost {

class Sink {
public:
    virtual ~Sink() = default;
    // False once any write has failed; later writes are dropped.
    virtual bool write(const void* bytes, std::size_t count) = 0;
    // Pushes buffered bytes on; false if they could not be written.
    virtual bool flush() { return true; }
};

class MemorySink : public Sink {
public:
    bool write(const void* bytes, std::size_t count) override;
    std::vector<std::uint8_t> bytes;
};

// Writes to a file descriptor it does not own, in 256 KiB blocks (larger writes go straight
// through). Interrupted writes are retried.
class FdSink : public Sink {
public:
    explicit FdSink(int fd);
    ~FdSink() override;
    bool write(const void* bytes, std::size_t count) override;
    bool flush() override;
    int error() const { return error_; }  // errno of the first failed write, or 0

private:
    bool write_through(const std::uint8_t* bytes, std::size_t count);
    int fd_;
    int error_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace rashost
