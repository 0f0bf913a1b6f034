#include "rashost/png_deflate.h"

#include <algorithm>

#if RASHOST_HAS_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace rashost {

Deflater::Deflater(int level) : level_(level) {
    // memLevel 9: a larger hash, which compresses filtered rows noticeably better.
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
    if (ok_) deflateEnd(&z_);
}

bool Deflater::run(const std::uint8_t* data, std::size_t n, std::size_t dict, int strategy,
                   bool last, std::size_t limit, std::vector<std::uint8_t>& out,
                   std::size_t& produced, int chain, int reach) {
    produced = 0;
    if (!ok_ || deflateReset(&z_) != Z_OK || deflateParams(&z_, level_, strategy) != Z_OK)
        return false;
    if (chain > 0 && deflateTune(&z_, 8, 16, 128, chain) != Z_OK) return false;
    if (reach > 0 && deflateTune(&z_, 4, 258, 258, reach) != Z_OK) return false;
    if (dict > 0 && deflateSetDictionary(&z_, data - dict, static_cast<uInt>(dict)) != Z_OK)
        return false;
    out.resize(std::min<std::size_t>(deflateBound(&z_, static_cast<uLong>(n)) + 64, limit));
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
        z_.next_out = out.data() + produced;
        z_.avail_out = static_cast<uInt>(out.size() - produced);
        const int r = deflate(&z_, last ? Z_FINISH : Z_FULL_FLUSH);
        produced = out.size() - z_.avail_out;
        if (r == Z_STREAM_ERROR) return false;
        if (last ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0)) return true;
        if (z_.avail_out == 0) {
            if (out.size() >= limit) {
                produced = kOver;
                return true;
            }
            out.resize(std::min(out.size() * 2, limit));
        }
    }
}

bool find_final_block(const std::uint8_t* stream, std::size_t n, std::size_t rawBytes,
                      FinalBlock& found) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    // Inflated a window at a time: only the block boundaries and the size are wanted.
    std::uint8_t window[1 << 15];
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = static_cast<uInt>(n);
    std::size_t blockStart = 0, inflated = 0;
    bool whole = false;
    for (;;) {
        z.next_out = window;
        z.avail_out = sizeof window;
        const int r = inflate(&z, Z_BLOCK);
        inflated += sizeof window - z.avail_out;
        if (r != Z_OK && r != Z_BUF_ERROR) break;
        // At a block boundary (bit 128) the unused bits of the last byte taken are fewer than 8,
        // so the bit position is exact; bit 64 says the block just ended was the last.
        const bool boundary = (z.data_type & 128) != 0;
        const std::size_t bit = (n - z.avail_in) * 8 - static_cast<std::size_t>(z.data_type & 7);
        if (boundary && (z.data_type & 64) != 0) {
            found = {blockStart, bit};
            whole = z.avail_in == 0 && inflated == rawBytes;
            break;
        }
        if (boundary) blockStart = bit;
        if (r == Z_BUF_ERROR) break;  // no progress: cut short
    }
    inflateEnd(&z);
    return whole;
}

bool continue_deflate(std::vector<std::uint8_t>& out, std::size_t& produced, std::size_t rawBytes) {
    FinalBlock last;
    if (!find_final_block(out.data(), produced, rawBytes, last)) return false;
    out.resize(std::max(out.size(), produced + 5));
    out[last.headerBit / 8] &= static_cast<std::uint8_t>(~(1u << (last.headerBit % 8)));
    // The empty stored block's three header bits (not final, type 0) go right after the
    // end-of-block code; the rest of that byte is padding: both zero. Then its length, 0, and
    // the length's complement.
    std::size_t at = (last.endBit + 3 + 7) / 8;
    const std::size_t endByte = (last.endBit + 7) / 8;
    if (last.endBit % 8 != 0)
        out[endByte - 1] &= static_cast<std::uint8_t>((1u << (last.endBit % 8)) - 1);
    for (std::size_t i = endByte; i < at; ++i) out[i] = 0;
    for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out[at++] = b;
    produced = at;
    return true;
}

#if RASHOST_HAS_LIBDEFLATE
FastDeflater::FastDeflater(int level) : c_(libdeflate_alloc_compressor(level)) {}

FastDeflater::~FastDeflater() {
    if (c_ != nullptr) libdeflate_free_compressor(c_);
}

bool FastDeflater::run(const std::uint8_t* data, std::size_t n, bool last,
                       std::vector<std::uint8_t>& out, std::size_t& produced) {
    produced = 0;
    if (c_ == nullptr) return false;
    out.resize(libdeflate_deflate_compress_bound(c_, n) + 5);
    produced = libdeflate_deflate_compress(c_, data, n, out.data(), out.size());
    if (produced == 0) return false;
    return last || continue_deflate(out, produced, n);
}
#endif

}  // namespace rashost
