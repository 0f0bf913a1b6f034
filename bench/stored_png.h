// The rows of a stored PNG, as the bench's tools read them: one whose rows are all filter none
// (rasconv --level 0 --png-filter none), back to the unfiltered rows.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The unfiltered rows of a PNG whose rows are all filter none (rasconv --png-filter none).
inline bool read_rows(const char* path, std::vector<std::uint8_t>& rows, std::size_t& rowBytes,
                      unsigned& bpp) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<std::uint8_t> file;
    std::uint8_t buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        file.insert(file.end(), buf, buf + n);
    std::fclose(f);
    std::vector<std::uint8_t> idat;
    std::uint32_t width = 0, height = 0, bits = 8, type = 0;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t n = be32(&file[at]);
        const std::uint8_t* body = &file[at + 8];
        if (std::memcmp(&file[at + 4], "IHDR", 4) == 0) {
            width = be32(body);
            height = be32(body + 4);
            bits = body[8];
            type = body[9];
        }
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), body, body + n);
        at += 12 + n;
    }
    const unsigned channels = type == 2 ? 3 : 1;
    rowBytes = (std::size_t{width} * bits * channels + 7) / 8;
    bpp = std::max(1u, bits * channels / 8);
    std::vector<std::uint8_t> raw((rowBytes + 1) * height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, idat.data(), idat.size()) != Z_OK || size != raw.size())
        return false;
    rows.resize(rowBytes * height);
    for (std::size_t y = 0; y < height; ++y) {
        if (raw[y * (rowBytes + 1)] != 0) return false;
        std::memcpy(&rows[y * rowBytes], &raw[y * (rowBytes + 1) + 1], rowBytes);
    }
    return true;
}

}  // namespace bench
