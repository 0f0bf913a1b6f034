// The input of a conversion: the host stream the module reads, and what the host itself knows
// of the file beside it (its size, its bytes at any position, whether it changed). The stream's
// Read, Seek and Tell are answered here once for every kind of input (with a trace line each),
// from the input's read_at(); Tell fails for positions above 32 bits, and that is remembered.
// An input that holds part of the file in memory may show it as a view, and a Read that falls
// inside it is one copy from there, without read_at() (the module's reads are many and small);
// an input that shows a view answers read_at() with the same bytes.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rashost/trace.h"
#include "razaz_izu.h"

namespace rashost {

// The error of a file that shrank while it was read.
inline constexpr char kInputCut[] = "input changed or cut while being read";

class RasterInput {
public:
    RasterInput() = default;
    RasterInput(const RasterInput&) = delete;
    RasterInput& operator=(const RasterInput&) = delete;
    virtual ~RasterInput() = default;

    // The stream the module reads.
    HostStream* stream() { return &ops_.stream; }
    // Bytes in the file (for a file still arriving: so far).
    virtual std::uint64_t size() const = 0;
    // Copies up to `count` bytes from `position` on without moving the stream; returns how many.
    virtual std::size_t read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) = 0;
    // True when the file is no longer the one first read (its size or modification time moved).
    virtual bool changed() const { return false; }
    // True when the file shrank while it was read: what was read from then on is not trusted.
    virtual bool cut_while_read() const { return false; }
    // The first position read_at() still answers: an input that arrives in pieces keeps only
    // what the module has yet to read, and the bytes before this are gone.
    virtual std::uint64_t kept_from() const { return 0; }
    // For such an input, what the pixel data received so far decodes to, counted as its bytes
    // went by (they cannot be read back); 0 when it did not count them.
    virtual std::uint64_t decoded_pixel_bytes() const { return 0; }
    // True for an input that may be longer than 4 GiB and keeps only a window of it: a 32-bit
    // position names the one file position within 4 GiB of kept_from(), and Tell answers the
    // low 32 bits. False: positions are the file's own, and Tell fails above 32 bits.
    virtual bool positions_wrap() const { return false; }

    // Where the stream's Read, Seek and Tell are traced; off unless the caller sets it.
    void set_trace(Trace trace) { trace_ = trace; }

    // Moves the stream, as a host may between two calls: the module seeks where it resumes.
    void move_to(std::uint64_t position) { next_ = position; }
    std::uint64_t position() const { return next_; }
    // True once a Tell failed because the position does not fit in 32 bits; forgotten when the
    // first reading of a conversion is over (its own stop does not concern the conversion).
    bool position_lost() const { return positionLost_; }
    virtual void forget_lost_position() { positionLost_ = false; }

protected:
    // Bytes [start, start + count) of the file, in memory at `bytes`, that a Read may copy from
    // directly, as read_at() would give them (never past size()). `faulted` is raised (by a signal
    // handler) when copying from the view met a fault and the view's pages were replaced: that Read
    // is then answered by read_at() instead, which sees the same flag (null: a view that cannot
    // fault, such as a buffer of the input's own). The view must stay readable until it is
    // replaced or cleared.
    void set_view(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t count,
                  const volatile std::sig_atomic_t* faulted);
    void clear_view() { view_ = View{}; }

private:
    struct Ops {
        HostStream stream;  // first: the module holds this record's address
        RasterInput* self;
    };
    struct View {
        const std::uint8_t* bytes = nullptr;
        std::uint64_t start = 0, count = 0;
        const volatile std::sig_atomic_t* faulted = &kNeverFaulted;
    };
    static constexpr std::sig_atomic_t kNeverFaulted = 0;
    // Copies `count` bytes at the stream's position from the view and moves on; false when they
    // are not all in it, when a trace is written, or when the copy met a fault.
    bool copy_from_view(void* buffer, std::uint32_t count) {
        const std::uint64_t offset = next_ - view_.start;  // below the view: wraps round
        if (offset >= view_.count || view_.count - offset < count || trace_.on()) return false;
        std::memcpy(buffer, view_.bytes + offset, count);
        // The flag is read after the copy, whatever the compiler makes of the copy: a fault in it
        // runs the handler before the copy ends.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (*view_.faulted) return false;
        next_ += count;
        return true;
    }
    static RasterInput& of(HostStream* s) { return *reinterpret_cast<Ops*>(s)->self; }
    static std::int32_t op_read(HostStream* s, void* buffer, std::uint32_t count,
                                std::uint32_t* got);
    // A Read that is not the usual one in the view.
    [[gnu::noinline]] static std::int32_t read_through(RasterInput& in, void* buffer,
                                                       std::uint32_t count, std::uint32_t* got);
    static std::int32_t op_seek(HostStream* s, std::int32_t mode, std::uint32_t position);
    static std::int32_t op_tell(HostStream* s, std::uint32_t* position);

    Ops ops_{{nullptr, &op_read, nullptr, &op_seek, &op_tell}, this};
    View view_;
    std::uint64_t next_ = 0;
    bool positionLost_ = false;
    Trace trace_;
};

// Bytes in memory as the input. The view can be replaced by a longer one (a file arriving in
// pieces); the stream keeps its position.
class MemoryInput : public RasterInput {
public:
    MemoryInput(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes), size_(count) {}

    void set_bytes(const std::uint8_t* bytes, std::size_t count) {
        bytes_ = bytes;
        size_ = count;
    }
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) override;

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

}  // namespace rashost
