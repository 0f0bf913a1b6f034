// The module's calls on a host stream. Reported counts are taken as the host documents them
// (low 16 bits, signed) and never beyond what was asked for.
#pragma once

#include <cstdint>

#include "razaz_izu.h"

namespace razaz {

inline std::int32_t stream_read(HostStream* s, void* buffer, std::uint32_t count) {
    std::uint32_t countRead = 0;
    s->Read(s, buffer, count, &countRead);
    const auto reported = static_cast<std::int16_t>(countRead & 0xFFFF);
    return reported > static_cast<std::int32_t>(count) ? static_cast<std::int32_t>(count)
                                                       : reported;
}

inline void stream_seek(HostStream* s, std::uint32_t position) { s->Seek(s, 0, position); }

inline std::uint32_t stream_tell(HostStream* s) {
    std::uint32_t position = 0;
    return s->Tell(s, &position) == 0 ? position : RAS_UNKNOWN_POSITION;
}

}  // namespace razaz
