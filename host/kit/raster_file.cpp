/*
 * Builds raster files in memory and reads headers back. RasterFile::bytes() writes eight
 * big-endian words, then the map and pixels as they stand; encode_runs() produces byte-run data
 * with 0x80 as the escape.
 */
#include "host/kit/raster_file.h"

#include <algorithm>

#include "razaz_izu.h"

namespace raskit {

RasterHeader read_header(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t f[8] = {};
    for (std::size_t i = 0; i < std::min(count, kHeaderBytes); ++i)
        f[i / 4] |= std::uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    return {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

std::uint32_t stored_row_bytes(std::uint32_t width, std::uint32_t depth) {
    return RasRowBytes(width, depth);
}

Bytes RasterFile::bytes() const {
    Bytes b;
    b.reserve(kHeaderBytes + map.size() + pixels.size());
    // A negative maplength writes the map's real size; any other value goes out as given, even if
    // it disagrees with the map.
    const auto ml = static_cast<std::uint32_t>(maplength < 0 ? map.size() : maplength);
    for (std::uint32_t v : {magic, width, height, depth, length, type, maptype, ml}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes encode_runs(const Bytes& raw, std::mt19937* rng) {
    Bytes out;
    out.reserve(raw.size() + raw.size() / 8);
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::uint8_t v = raw[i];
        std::size_t run = 1;
        while (i + run < raw.size() && run < 256 && raw[i + run] == v) ++run;
        std::size_t take = rng != nullptr ? std::min<std::size_t>(run, 1 + (*rng)() % 256) : run;
        // Without rng, five bytes of 0x41 become 80 04 41, the count byte being the length minus
        // one, hence the cap of 256. With rng, two or three equal bytes other than 0x80 may
        // instead go out as a literal, one per pass.
        if (take >= 2 && (rng == nullptr || v == 0x80 || take > 3 || (*rng)() % 2 == 0)) {
            out.insert(out.end(), {0x80, static_cast<std::uint8_t>(take - 1), v});
        } else {
            take = 1;
            // A lone 0x80 needs the escape too; runs have a count byte of at least 1, so 80 00 is
            // unambiguous.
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

}  // namespace raskit
