/*
 * Serves a host stream's Read, Seek and Tell from a byte array: each callback casts the stream
 * pointer back to its MemoryStream, works on the shared position and then reports the call to the
 * observer, if one is set.
 */
#include "tests/kit/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace testkit {

namespace {
MemoryStream& self(HostStream* s) { return *reinterpret_cast<MemoryStream*>(s); }

void observe(MemoryStream& s, const StreamCall& call) {
    if (s.observer != nullptr) s.observer(s.observerContext, call);
}

std::int32_t read(HostStream* hs, void* buffer, std::uint32_t count, std::uint32_t* got) {
    MemoryStream& s = self(hs);
    // Seek accepts positions past the end; this test keeps the unsigned subtraction from wrapping,
    // so such a Read stores zero bytes and still returns 0.
    const std::uint32_t left = s.position < s.size ? s.size - s.position : 0;
    const std::uint32_t n = std::min({count, left, s.maxRead});
    if (n > 0) std::memcpy(buffer, s.data + s.position, n);
    s.position += n;
    *got = n;
    observe(s, {StreamCall::Read, count, n, false});
    return 0;
}

std::int32_t seek(HostStream* hs, std::int32_t mode, std::uint32_t position) {
    MemoryStream& s = self(hs);
    // The mode goes only to the observer; the position is taken as absolute whatever the mode.
    s.position = position;
    observe(s, {StreamCall::Seek, static_cast<std::uint32_t>(mode), position, false});
    return 0;
}

std::int32_t tell(HostStream* hs, std::uint32_t* position) {
    MemoryStream& s = self(hs);
    if (s.tellFails) {
        observe(s, {StreamCall::Tell, 0, 0, true});
        return -1;
    }
    *position = s.position;
    observe(s, {StreamCall::Tell, 0, s.position, false});
    return 0;
}
}  // namespace

MemoryStream::MemoryStream(const std::uint8_t* bytes, std::size_t count)
    : ops{nullptr, &read, nullptr, &seek, &tell},
      data(bytes),
      size(static_cast<std::uint32_t>(count)) {}

}  // namespace testkit
