/*
 * Answers the module's stream calls from one 64-bit position, next_, though the module speaks in
 * 32-bit ones. A Read is first tried as a copy from the view and otherwise goes to the input's
 * read_at(); either way next_ advances by what was delivered. Seek and Tell convert between the
 * two widths.
 */
#include "rashost/raster_input.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace rashost {

namespace {

// The module's usual Read: copied with a size the compiler knows.
constexpr std::uint32_t kUsualRead = 128;

}  // namespace

void RasterInput::set_view(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t count,
                           const volatile std::sig_atomic_t* faulted) {
    view_.bytes = bytes;
    view_.start = start;
    // A null view gets a count of 0, so no Read matches it and the pointer is never used.
    view_.count = bytes != nullptr ? count : 0;
    view_.faulted = faulted != nullptr ? faulted : &kNeverFaulted;
}

std::int32_t RasterInput::op_read(HostStream* s, void* buffer, std::uint32_t count,
                                  std::uint32_t* got) {
    RasterInput& in = of(s);
    // The usual Read inside the view: a copy of a size the compiler knows, and no call.
    if (count == kUsualRead && in.copy_from_view(buffer, kUsualRead)) {
        *got = kUsualRead;
        return 0;
    }
    return read_through(in, buffer, count, got);
}

std::int32_t RasterInput::read_through(RasterInput& in, void* buffer, std::uint32_t count,
                                       std::uint32_t* got) {
    // The usual size was already tried in op_read(), so only other sizes try the view here.
    if (count != kUsualRead && in.copy_from_view(buffer, count)) {
        *got = count;
        return 0;
    }
    // A short read, even of 0 bytes, still returns success; the caller learns of it from got
    // alone.
    const std::size_t n = in.read_at(in.next_, static_cast<std::uint8_t*>(buffer), count);
    in.next_ += n;
    *got = static_cast<std::uint32_t>(n);
    if (in.trace_.on()) in.trace_.line("Read %" PRIu32 " -> %" PRIu32, count, *got);
    return 0;
}

// The mode is only traced: the position is always taken as absolute.
std::int32_t RasterInput::op_seek(HostStream* s, std::int32_t mode, std::uint32_t position) {
    RasterInput& in = of(s);
    in.trace_.line("Seek %d %" PRIu32, mode, position);
    std::uint64_t at = position;
    if (in.positions_wrap()) {
        const std::uint64_t from = in.kept_from();
        // Takes the high half from the kept start, then steps up 4 GiB if that lands before it:
        // from 0x1F0000000, position 0x10 becomes 0x100000010, then 0x200000010.
        at |= from & ~std::uint64_t{0xFFFFFFFF};
        if (at < from) at += std::uint64_t{1} << 32;
    }
    in.move_to(at);
    return 0;
}

std::int32_t RasterInput::op_tell(HostStream* s, std::uint32_t* position) {
    RasterInput& in = of(s);
    // 0xFFFFFFFF is refused too, so the highest position reported without wrapping is 0xFFFFFFFE.
    // On failure the caller's position is not written.
    if (in.next_ > 0xFFFFFFFEu && !in.positions_wrap()) {
        in.positionLost_ = true;
        in.trace_.line("Tell -> failed");
        return -1;
    }
    *position = static_cast<std::uint32_t>(in.next_);
    in.trace_.line("Tell -> %" PRIu32, *position);
    return 0;
}

std::size_t MemoryInput::read_at(std::uint64_t position, std::uint8_t* to, std::size_t count) {
    // Returning here keeps the subtraction below from wrapping.
    if (position >= size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position));
    std::memcpy(to, bytes_ + position, n);
    return n;
}

}  // namespace rashost
