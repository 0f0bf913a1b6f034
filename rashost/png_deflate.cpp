#include "rashost/png_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

namespace {

// A raw deflate stream's bits, low bit first as deflate packs them. At least 48 bits are
// available after refill() (one length and one distance with their extra bits); bits past the
// end read as zero, and position() tells how far the stream was read.
class BitReader {
public:
    BitReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}

    void refill() {
        if (have_ >= 48) return;
        if (pos_ + 8 <= n_) {
            // Whole bytes up to 56 bits or more; the bits loaded above `have_` are the stream's
            // own next bits, so loading them again later changes nothing.
            std::uint64_t word;
            std::memcpy(&word, p_ + pos_, 8);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            buf_ |= word << have_;
            pos_ += (63 - have_) / 8;
            have_ |= 56;
            return;
        }
        for (; have_ <= 56; have_ += 8, ++pos_)
            buf_ |= std::uint64_t{pos_ < n_ ? p_[pos_] : std::uint8_t{0}} << have_;
    }
    std::uint32_t peek(unsigned bits) const {
        return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << bits) - 1));
    }
    void drop(unsigned bits) {
        buf_ >>= bits;
        have_ -= bits;
    }
    std::uint32_t take(unsigned bits) {
        const std::uint32_t v = peek(bits);
        drop(bits);
        return v;
    }
    std::size_t position() const { return pos_ * 8 - have_; }
    // Skips to the next byte boundary, then `bytes` whole bytes; false past the end.
    bool skip_bytes(std::size_t bytes) {
        const std::size_t at = (position() + 7) / 8 + bytes;
        if (at > n_) return false;
        pos_ = at;
        buf_ = 0;
        have_ = 0;
        return true;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_, pos_ = 0;
    std::uint64_t buf_ = 0;
    unsigned have_ = 0;
};

constexpr unsigned kMaxCodeBits = 15;

// A canonical Huffman code of deflate, decoded through a table of its first kTableBits bits
// and, for longer codes (or bits that are no code of an incomplete set), bit by bit.
class HuffmanCode {
public:
    static constexpr unsigned kTableBits = 10;
    static constexpr std::size_t kTableSize = std::size_t{1} << kTableBits;

    // False for a set of lengths that over-subscribes the code, or leaves it incomplete other
    // than as a single one-bit code (the sets an inflater refuses); no lengths at all is a code
    // that decodes nothing.
    bool build(const std::uint8_t* lengths, unsigned symbols, bool mayBeIncomplete) {
        counts_.fill(0);
        for (unsigned s = 0; s < symbols; ++s) ++counts_[lengths[s]];
        counts_[0] = 0;
        unsigned longest = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len)
            if (counts_[len] != 0) longest = len;
        int left = 1;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            left = left * 2 - counts_[len];
            if (left < 0) return false;
        }
        if (longest != 0 && left > 0 && (!mayBeIncomplete || longest != 1)) return false;
        std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
        for (unsigned len = 1; len <= kMaxCodeBits; ++len)
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + counts_[len]);
        std::array<std::uint16_t, kMaxCodeBits + 1> next = {};
        for (unsigned len = 1, code = 0; len <= kMaxCodeBits; ++len) {
            code = (code + counts_[len - 1]) << 1;
            next[len] = static_cast<std::uint16_t>(code);
        }
        table_.fill(0);
        lengths_.fill(0);
        for (unsigned s = 0; s < symbols; ++s) {
            const unsigned len = lengths[s];
            if (len == 0) continue;
            sorted_[offset[len]++] = static_cast<std::uint16_t>(s);
            const unsigned code = next[len]++;
            codes_[s] = static_cast<std::uint16_t>(code);
            lengths_[s] = static_cast<std::uint8_t>(len);
            if (len > kTableBits) continue;
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= (code >> b & 1u) << (len - 1 - b);
            for (unsigned at = reversed; at < table_.size(); at += 1u << len)
                table_[at] = static_cast<std::uint16_t>(s << 4 | len);
        }
        return true;
    }

    // The code of `symbol` (its first bit the highest) and its length, 0 if it has none.
    unsigned code(unsigned symbol) const { return codes_[symbol]; }
    unsigned length(unsigned symbol) const { return lengths_[symbol]; }

    // The table's entry for these kTableBits bits: the symbol << 4 and the code's length, or 0
    // (a longer code, or none).
    std::uint16_t entry(std::size_t bits) const { return table_[bits]; }

    // The next symbol, or -1 if the bits are no code. Needs 15 bits available.
    int decode(BitReader& in) const {
        const std::uint16_t entry = table_[in.peek(kTableBits)];
        if (entry != 0) {
            in.drop(entry & 15u);
            return entry >> 4;
        }
        const std::uint32_t bits = in.peek(kMaxCodeBits);
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            code |= static_cast<int>(bits >> (len - 1) & 1u);
            const int count = counts_[len];
            if (code - first < count) {
                in.drop(len);
                return sorted_[static_cast<std::size_t>(index + code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<std::uint16_t, kTableSize> table_{};
    std::array<std::uint16_t, kMaxCodeBits + 1> counts_{};
    std::array<std::uint16_t, 288> sorted_{}, codes_{};
    std::array<std::uint8_t, 288> lengths_{};
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The literal/length and distance codes of a block with fixed codes.
void fixed_codes(HuffmanCode& literals, HuffmanCode& distances) {
    std::array<std::uint8_t, 288> lengths;
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    literals.build(lengths.data(), 288, false);
    std::fill(lengths.begin(), lengths.begin() + 32, 5);
    distances.build(lengths.data(), 32, false);
}

// The codes of a block with dynamic codes, from its header.
bool dynamic_codes(BitReader& in, HuffmanCode& literals, HuffmanCode& distances) {
    in.refill();
    const unsigned nLiterals = in.take(5) + 257, nDistances = in.take(5) + 1,
                   nLengthCodes = in.take(4) + 4;
    if (nLiterals > 286 || nDistances > 30) return false;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> lengthCodes{};
    for (unsigned i = 0; i < nLengthCodes; ++i) {
        in.refill();
        lengthCodes[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
    }
    HuffmanCode lengthCode;
    if (!lengthCode.build(lengthCodes.data(), 19, false)) return false;
    std::array<std::uint8_t, 286 + 30> lengths{};
    const unsigned total = nLiterals + nDistances;
    for (unsigned i = 0; i < total;) {
        in.refill();
        const int sym = lengthCode.decode(in);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        std::uint8_t value = 0;
        unsigned repeat;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else {
            repeat = sym == 17 ? 3 + in.take(3) : 11 + in.take(7);
        }
        if (i + repeat > total) return false;
        std::fill_n(lengths.begin() + i, repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    return literals.build(lengths.data(), nLiterals, true) &&
           distances.build(lengths.data() + nLiterals, nDistances, true);
}

// One symbol read on its own (a long code, the end of the block, or bits that are no code),
// the bytes it stands for counted into `produced`; `ended` at the end of the block. False as
// for walk_codes().
bool walk_one(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances,
              std::size_t rawBytes, std::size_t& produced, bool& ended) {
    const int sym = literals.decode(in);
    if (sym < 256) return sym >= 0 && ++produced <= rawBytes;
    if (sym == 256) return ended = true;
    const unsigned code = static_cast<unsigned>(sym) - 257;
    if (code >= 29) return false;
    const std::size_t length = kLengthBase[code] + in.take(kLengthExtra[code]);
    const int d = distances.decode(in);
    if (d < 0 || d >= 30) return false;
    const std::size_t distance = kDistanceBase[d] + in.take(kDistanceExtra[d]);
    if (distance > produced) return false;
    produced += length;
    return produced <= rawBytes;
}

// A code table entry as walk_codes() reads it, with no branch on literal or match: the code's
// length in bits 0-3 (0: read it on its own), kIsLength for a length symbol, then the extra
// bits' count in bits 8-15 and the base in bits 16-31 (a literal: no extra bits, base 1).
constexpr std::uint32_t kIsLength = 16;

std::uint32_t length_entry(std::uint16_t entry) {
    const unsigned sym = entry >> 4, bits = entry & 15u;
    if (entry == 0 || sym == 256 || sym >= 286) return 0;
    if (sym < 256) return bits | 1u << 16;
    const unsigned code = sym - 257;
    return bits | kIsLength | std::uint32_t{kLengthExtra[code]} << 8 |
           std::uint32_t{kLengthBase[code]} << 16;
}

std::uint32_t distance_entry(std::uint16_t entry) {
    const unsigned sym = entry >> 4, bits = entry & 15u;
    if (entry == 0 || sym >= 30) return 0;
    return bits | std::uint32_t{kDistanceExtra[sym]} << 8 | std::uint32_t{kDistanceBase[sym]} << 16;
}

// Reads a block's codes up to its end-of-block code, counting the bytes they stand for into
// `produced`; false on a code that is none, a distance before the stream's start, or more
// than `rawBytes` bytes. Each literal or match is read the same way (a literal as a length of
// one with no distance), so that their mix costs no mispredicted branches.
bool walk_codes(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances,
                std::size_t rawBytes, std::size_t& produced) {
    std::array<std::uint32_t, HuffmanCode::kTableSize> lengthTable, distanceTable;
    for (std::size_t i = 0; i < HuffmanCode::kTableSize; ++i) {
        lengthTable[i] = length_entry(literals.entry(i));
        distanceTable[i] = distance_entry(distances.entry(i));
    }
    std::uint32_t tooFar = 0;
    for (;;) {
        in.refill();
        const std::uint32_t e = lengthTable[in.peek(HuffmanCode::kTableBits)];
        if (e == 0) {
            bool ended = false;
            if (!walk_one(in, literals, distances, rawBytes, produced, ended)) return false;
            if (ended) return tooFar == 0;
            continue;
        }
        in.drop(e & 15u);
        const std::size_t length = (e >> 16) + in.take(e >> 8 & 0xFFu);
        const std::uint32_t match = 0u - (e >> 4 & 1u);  // all ones for a length
        std::uint32_t d = distanceTable[in.peek(HuffmanCode::kTableBits)];
        if ((d | ~match) == 0) {  // a match whose distance code is read on its own
            const int sym = distances.decode(in);
            if (sym < 0 || sym >= 30) return false;
            d = std::uint32_t{kDistanceExtra[sym]} << 8 | std::uint32_t{kDistanceBase[sym]} << 16;
        }
        d &= match;
        in.drop(d & 15u);
        const std::size_t distance = (d >> 16) + in.take(d >> 8 & 0xFFu);
        tooFar |= static_cast<std::uint32_t>(distance > produced);
        produced += length;
        if (produced > rawBytes) return false;
    }
}

}  // namespace

namespace {

bool bit_at(const std::uint8_t* stream, std::size_t bit) {
    return (stream[bit / 8] >> (bit % 8) & 1) != 0;
}

// Where a last block whose codes start at bit `from` ends, told from the stream's end alone:
// its end-of-block code, then zero bits up to the end of the last byte. Zlib and libdeflate end
// a stream so, so the true end is always one of the places that fit; if it is the only one, it
// is the end. False if none or more than one fit.
bool end_from_stream_end(const std::uint8_t* stream, std::size_t n, std::size_t from,
                         const HuffmanCode& literals, std::size_t& endBit) {
    const unsigned length = literals.length(256), code = literals.code(256);
    if (n == 0 || length == 0) return false;
    std::size_t fits = 0;
    for (std::size_t end = 8 * n; end > 8 * (n - 1); --end) {
        if (end < 8 * n && bit_at(stream, end)) break;  // a one after it: no earlier end fits
        if (end < from + length) break;
        bool same = true;
        for (unsigned i = 0; i < length && same; ++i)
            same = bit_at(stream, end - length + i) == ((code >> (length - 1 - i) & 1u) != 0);
        if (same) ++fits, endBit = end;
    }
    return fits == 1;
}

// The blocks walked up to the last; its codes are read too unless `lastFromEnd`, where a last
// block of dynamic codes has its end told from the stream's end where that is unambiguous.
bool walk_blocks(const std::uint8_t* stream, std::size_t n, std::size_t rawBytes, bool lastFromEnd,
                 FinalBlock& found) {
    BitReader in(stream, n);
    HuffmanCode literals, distances;
    std::size_t produced = 0;
    for (bool last = false; !last;) {
        in.refill();
        const std::size_t header = in.position();
        last = in.take(1) != 0;
        const unsigned type = in.take(2);
        if (type == 0) {
            in.skip_bytes(0);
            in.refill();
            const std::uint32_t length = in.take(16), complement = in.take(16);
            if (length != (~complement & 0xFFFFu) || !in.skip_bytes(length)) return false;
            produced += length;
            if (produced > rawBytes) return false;
        } else {
            if (type == 1) {
                fixed_codes(literals, distances);
            } else if (type != 2 || !dynamic_codes(in, literals, distances)) {
                return false;
            }
            std::size_t endBit;
            if (last && lastFromEnd && type == 2 &&
                end_from_stream_end(stream, n, in.position(), literals, endBit)) {
                found = {header, endBit};
                return produced <= rawBytes;
            }
            if (!walk_codes(in, literals, distances, rawBytes, produced)) return false;
        }
        found = {header, in.position()};
    }
    return produced == rawBytes && (found.endBit + 7) / 8 == n;
}

}  // namespace

// Each block's codes are read (not inflated: no bytes are written) to find where it ends.
bool find_final_block(const std::uint8_t* stream, std::size_t n, std::size_t rawBytes,
                      FinalBlock& found) {
    return walk_blocks(stream, n, rawBytes, false, found);
}

bool find_final_block_from_end(const std::uint8_t* stream, std::size_t n, std::size_t rawBytes,
                               FinalBlock& found) {
    return walk_blocks(stream, n, rawBytes, true, found);
}

bool continue_deflate(std::vector<std::uint8_t>& out, std::size_t& produced, std::size_t rawBytes,
                      bool endFromStreamEnd) {
    FinalBlock last;
    if (!(endFromStreamEnd ? find_final_block_from_end(out.data(), produced, rawBytes, last)
                           : find_final_block(out.data(), produced, rawBytes, last)))
        return false;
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
    return last || continue_deflate(out, produced, n, true);
}
#endif

}  // namespace rashost
