#include "rashost/png_deflate.h"

#include <algorithm>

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
                   std::size_t& produced, int chain) {
    produced = 0;
    if (!ok_ || deflateReset(&z_) != Z_OK || deflateParams(&z_, level_, strategy) != Z_OK)
        return false;
    if (chain > 0 && deflateTune(&z_, 8, 16, 128, chain) != Z_OK) return false;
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

}  // namespace rashost
