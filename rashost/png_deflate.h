// One raw deflate run over a strip of filtered rows, reused from strip to strip by the thread
// that owns it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rashost {

constexpr std::size_t kDeflateWindow = 32768;   // the dictionary a strip is primed with
constexpr std::size_t kOver = ~std::size_t{0};  // a compression given up past its limit

class Deflater {
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `n` bytes at `data`, after the `dict` bytes before them as the dictionary, into
    // `out`, ended with the final block when `last`, else with a full flush; `produced` is the
    // size, or kOver once it would pass `limit`. False on failure. `chain`, when not 0, bounds
    // the hash chains searched (a quicker, rougher deflate).
    bool run(const std::uint8_t* data, std::size_t n, std::size_t dict, int strategy, bool last,
             std::size_t limit, std::vector<std::uint8_t>& out, std::size_t& produced,
             int chain = 0);

private:
    z_stream z_{};
    int level_;
    bool ok_ = false;
};

}  // namespace rashost
