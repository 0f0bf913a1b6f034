// Generated Sun Raster content for the tests: pixel bytes with the features that stress a
// reader (encode them with encode_runs, whose random splits give one of their many encodings).
#pragma once

#include <random>

#include "tests/kit/raster_file.h"

namespace testkit {

// Pixel bytes mixing noise, long flat stretches (runs of 256 and more), 0x80 bytes alone and in
// runs, and short repeats.
inline Bytes mixed_pixels(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes raw;
    while (raw.size() < n) {
        switch (rng() % 5) {
            case 0: raw.insert(raw.end(), 1 + rng() % 600, static_cast<std::uint8_t>(rng())); break;
            case 1: raw.insert(raw.end(), 1 + rng() % 4, 0x80); break;
            case 2: raw.insert(raw.end(), 2 + rng() % 3, static_cast<std::uint8_t>(rng())); break;
            default:
                for (int k = 1 + rng() % 40; k > 0; --k)
                    raw.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    raw.resize(n);
    return raw;
}

}  // namespace testkit
