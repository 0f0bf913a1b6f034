// Generated Sun Raster content for the tests: pixel bytes with the features that stress a
// reader, and a byte-run encoder whose output decodes back to them.
#pragma once

#include <random>

#include "tests/test_host.h"

namespace testhost {

// Byte-run encodes `raw`: runs become 80 N V (N + 1 copies, up to 256), a single 0x80 becomes
// 80 00, other bytes stand as literals. `rng` decides how runs are split and whether short
// runs are written as literals, so one input has many valid encodings.
inline Bytes rle_encode(const Bytes& raw, std::mt19937& rng) {
    Bytes out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::uint8_t v = raw[i];
        std::size_t run = 1;
        while (i + run < raw.size() && raw[i + run] == v) ++run;
        std::size_t take = std::min<std::size_t>(run, 1 + rng() % 256);
        if (take >= 2 && (v == 0x80 || take > 3 || rng() % 2 == 0)) {
            out.insert(out.end(), {0x80, static_cast<std::uint8_t>(take - 1), v});
        } else {
            take = 1;
            if (v == 0x80) {
                out.insert(out.end(), {0x80, 0x00});
            } else {
                out.push_back(v);
            }
        }
        i += take;
    }
    return out;
}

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

}  // namespace testhost
