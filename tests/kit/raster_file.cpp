/*
 * Builds Sun Raster test files: bytes() lays out header, map and pixels without checking that they
 * agree, and encode_runs() makes byte-run data that can serve as the pixels.
 */
#include "tests/kit/raster_file.h"

namespace testkit {

namespace {
constexpr std::uint8_t kEscape = RAS_BYTE_RUN_ESCAPE;
}  // namespace

Bytes RasterFile::bytes() const {
    Bytes b;
    b.reserve(raskit::kHeaderBytes + map.size() + pixels.size());
    // A maplength of zero or more replaces the map's real size, so a header can disagree with its
    // map.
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
        if (take >= 2 && (rng == nullptr || v == kEscape || take > 3 || (*rng)() % 2 == 0)) {
            // The count byte holds take - 1: 256 copies give 0xFF, and at least two copies keep it
            // nonzero, since 80 00 means a single 0x80.
            out.insert(out.end(), {kEscape, static_cast<std::uint8_t>(take - 1), v});
        } else {
            // A declined run gives up one byte only; the rest is scanned again.
            take = 1;
            if (v == kEscape) {
                out.insert(out.end(), {kEscape, 0x00});
            } else {
                out.push_back(v);
            }
        }
        i += take;
    }
    return out;
}

}  // namespace testkit
