// A host stream over bytes in memory: the module's Read, Seek and Tell answered from a byte
// view, with an optional cap on the bytes per Read, an optionally failing Tell, and an
// optional observer told of every call (for hosts that log them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "razaz_izu.h"

namespace testkit {

// One call the module made, as the stream answered it.
struct StreamCall {
    enum Kind { Read, Seek, Tell } kind;
    std::uint32_t asked;     // Read: the count asked for; Seek: the mode
    std::uint32_t answered;  // Read: the bytes stored; Seek, Tell: the position
    bool failed;             // Tell only: the position was refused
};

struct MemoryStream {
    HostStream ops;  // first: the module's stream pointer is this record's address
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t position = 0;          // where the next Read starts
    std::uint32_t maxRead = UINT32_MAX;  // at most this many bytes per Read
    bool tellFails = false;              // Tell refuses to give the position
    void (*observer)(void* context, const StreamCall& call) = nullptr;
    void* observerContext = nullptr;

    MemoryStream(const std::uint8_t* bytes, std::size_t count);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    HostStream* host() { return &ops; }
};

}  // namespace testkit
