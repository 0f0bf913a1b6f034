#include "rashost/png_alone.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "rashost/png_filters.h"

namespace rashost {

namespace {

constexpr std::size_t kLitLen = 286;  // literals, end of block, 29 lengths (deflate's 286 codes)
constexpr std::size_t kEndOfBlock = 256;
constexpr std::size_t kLongestRun = 258;
constexpr unsigned kLongestCode = 15, kLongestLengthCode = 7;

constexpr PngFilter kRowFilters[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up,
                                     PngFilter::Average, PngFilter::Paeth};
constexpr std::size_t kFilterCount = std::size(kRowFilters);

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order the code-length code's lengths are sent in.
constexpr std::uint8_t kLengthCodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// A token: a literal (its byte), or a run of the byte before: its length code (257 to 285) in
// the low 9 bits, the length's extra bits above them.
constexpr std::uint32_t kSymbolMask = 0x1FF;

std::uint32_t run_token(std::size_t length) {
    unsigned code = 28;
    while (kLengthBase[code] > length) --code;
    return static_cast<std::uint32_t>(257 + code) |
           static_cast<std::uint32_t>(length - kLengthBase[code]) << 9;
}

unsigned extra_bits(std::uint32_t token) {
    const std::uint32_t symbol = token & kSymbolMask;
    return symbol > kEndOfBlock ? kLengthExtra[symbol - 257] : 0;
}

// Bits a symbol counted `count` times among `total` costs in a Huffman code fitted to them: its
// information, at least one bit; a symbol not yet seen, a little more than the rarest.
double symbol_bits(std::uint32_t count, double total) {
    if (total <= 0) return 8;
    if (count == 0) return std::log2(total) + 2;
    return std::max(1.0, std::log2(total / count));
}

// Bits of a block whose symbols are counted in `counts`: their coded size as symbol_bits()
// estimates it, and its code lengths' share of the header (about five bits a symbol used).
double block_bits(const std::uint32_t* counts) {
    double total = 0;
    for (std::size_t i = 0; i < kLitLen; ++i) total += counts[i];
    double bits = 48;
    for (std::size_t i = 0; i < kLitLen; ++i)
        if (counts[i] > 0) bits += counts[i] * symbol_bits(counts[i], total) + 5;
    return bits;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }

    void put(std::uint32_t bits, unsigned count) {
        acc_ |= std::uint64_t{bits} << used_;
        used_ += count;
        while (used_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    void align() {
        if (used_ > 0) put(0, 8 - used_);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    unsigned used_ = 0;
};

// Canonical codes for `lengths`, bit-reversed as deflate sends them (first bit lowest).
void canonical_codes(const std::uint8_t* lengths, std::size_t n, std::uint16_t* codes) {
    std::array<std::uint16_t, kLongestCode + 2> count{}, next{};
    for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    for (unsigned bits = 1; bits <= kLongestCode + 1; ++bits)
        next[bits] = static_cast<std::uint16_t>((next[bits - 1] + count[bits - 1]) << 1);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned len = lengths[i];
        if (len == 0) continue;
        unsigned code = next[len]++, reversed = 0;
        for (unsigned b = 0; b < len; ++b, code >>= 1) reversed = reversed << 1 | (code & 1);
        codes[i] = static_cast<std::uint16_t>(reversed);
    }
}

// The code lengths of a block's two codes, run-length coded with the code-length code's
// symbols 16 (the last length again, 3 to 6 times), 17 (3 to 10 zeros) and 18 (11 to 138
// zeros): each entry a symbol and its extra bits' value.
struct LengthSymbol {
    std::uint8_t symbol, extra;
};

std::vector<LengthSymbol> length_symbols(const std::uint8_t* lengths, std::size_t n) {
    std::vector<LengthSymbol> out;
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t len = lengths[i];
        std::size_t run = 1;
        while (i + run < n && lengths[i + run] == len) ++run;
        i += run;
        if (len == 0) {
            while (run >= 11) {
                const std::size_t take = std::min<std::size_t>(run, 138);
                out.push_back({18, static_cast<std::uint8_t>(take - 11)});
                run -= take;
            }
            if (run >= 3) {
                out.push_back({17, static_cast<std::uint8_t>(run - 3)});
                run = 0;
            }
        } else {
            out.push_back({len, 0});
            --run;
            while (run >= 3) {
                const std::size_t take = std::min<std::size_t>(run, 6);
                out.push_back({16, static_cast<std::uint8_t>(take - 3)});
                run -= take;
            }
        }
        for (; run > 0; --run) out.push_back({len, 0});
    }
    return out;
}

// One dynamic-Huffman block of `tokens` (all runs at distance 1).
void write_block(BitWriter& bits, const std::uint32_t* tokens, std::size_t count, bool final) {
    std::array<std::uint32_t, kLitLen> litCounts{};
    std::array<std::uint32_t, 1> distCounts{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t symbol = tokens[i] & kSymbolMask;
        ++litCounts[symbol];
        if (symbol > kEndOfBlock) ++distCounts[0];
    }
    litCounts[kEndOfBlock] = 1;
    std::array<std::uint8_t, kLitLen + 1> lengths{};  // literal/length codes, then the distance
    huffman_lengths(litCounts.data(), kLitLen, kLongestCode, lengths.data());
    lengths[kLitLen] = distCounts[0] > 0 ? 1 : 0;
    std::size_t litCodes = kLitLen;
    while (litCodes > 257 && lengths[litCodes - 1] == 0) --litCodes;
    // The literal/length lengths and the one distance length, sent as one sequence.
    std::array<std::uint8_t, kLitLen + 1> sent{};
    std::copy_n(lengths.begin(), litCodes, sent.begin());
    sent[litCodes] = lengths[kLitLen];
    const std::vector<LengthSymbol> symbols = length_symbols(sent.data(), litCodes + 1);
    std::array<std::uint32_t, 19> lengthCounts{};
    for (const LengthSymbol& s : symbols) ++lengthCounts[s.symbol];
    // zlib's inflate refuses an incomplete code-length code: a lone symbol gets a partner.
    if (std::count_if(lengthCounts.begin(), lengthCounts.end(), [](auto c) { return c > 0; }) == 1)
        ++lengthCounts[lengthCounts[0] > 0 ? 1 : 0];
    std::array<std::uint8_t, 19> lengthLengths{};
    huffman_lengths(lengthCounts.data(), 19, kLongestLengthCode, lengthLengths.data());
    std::array<std::uint16_t, 19> lengthCodes{};
    canonical_codes(lengthLengths.data(), 19, lengthCodes.data());
    std::size_t sentLengths = 19;
    while (sentLengths > 4 && lengthLengths[kLengthCodeOrder[sentLengths - 1]] == 0) --sentLengths;

    bits.put(final ? 1 : 0, 1);
    bits.put(2, 2);  // dynamic Huffman codes
    bits.put(static_cast<std::uint32_t>(litCodes - 257), 5);
    bits.put(0, 5);  // one distance code
    bits.put(static_cast<std::uint32_t>(sentLengths - 4), 4);
    for (std::size_t i = 0; i < sentLengths; ++i) bits.put(lengthLengths[kLengthCodeOrder[i]], 3);
    for (const LengthSymbol& s : symbols) {
        bits.put(lengthCodes[s.symbol], lengthLengths[s.symbol]);
        if (s.symbol == 16) bits.put(s.extra, 2);
        if (s.symbol == 17) bits.put(s.extra, 3);
        if (s.symbol == 18) bits.put(s.extra, 7);
    }
    std::array<std::uint16_t, kLitLen> codes{};
    canonical_codes(lengths.data(), kLitLen, codes.data());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t t = tokens[i], symbol = t & kSymbolMask;
        bits.put(codes[symbol], lengths[symbol]);
        if (symbol > kEndOfBlock) {
            bits.put(t >> 9, extra_bits(t));
            bits.put(0, 1);  // distance code 0: distance 1, its code the one bit 0
        }
    }
    bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
}

}  // namespace

void huffman_lengths(const std::uint32_t* counts, std::size_t n, unsigned limit,
                     std::uint8_t* lengths) {
    std::fill(lengths, lengths + n, std::uint8_t{0});
    // Leaves in order of count (then symbol), then internal nodes as they are made, which come
    // in order of weight too: the two least are always at one of the two queues' fronts.
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (counts[i] > 0) order.push_back(static_cast<std::uint32_t>(i));
    if (order.empty()) return;
    if (order.size() == 1) {
        lengths[order[0]] = 1;
        return;
    }
    std::stable_sort(order.begin(), order.end(),
                     [counts](std::uint32_t a, std::uint32_t b) { return counts[a] < counts[b]; });
    const std::size_t leaves = order.size();
    std::vector<std::uint64_t> weight(2 * leaves - 1);
    std::vector<std::size_t> parent(2 * leaves - 1, 0);
    for (std::size_t i = 0; i < leaves; ++i) weight[i] = counts[order[i]];
    std::size_t leaf = 0, inner = leaves, made = leaves;
    const auto take = [&] {
        if (leaf < leaves && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    for (; made < 2 * leaves - 1; ++made) {
        const std::size_t a = take(), b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
    }
    // Depths from the root down (parents are made after their children).
    std::vector<unsigned> depth(2 * leaves - 1, 0);
    for (std::size_t i = 2 * leaves - 1; i-- > 0;)
        if (i != 2 * leaves - 2) depth[i] = depth[parent[i]] + 1;
    // How many leaves at each length, the longest brought within the limit: each leaf past it
    // moved up to it, then the code made whole again by moving leaves down from the next
    // shorter lengths that have some.
    std::vector<std::size_t> atLength(std::max<unsigned>(limit, 64) + 1, 0);
    for (std::size_t i = 0; i < leaves; ++i) ++atLength[std::min(depth[i], limit)];
    std::uint64_t kraft = 0;
    for (unsigned len = 1; len <= limit; ++len)
        kraft += std::uint64_t{atLength[len]} << (limit - len);
    while (kraft > (std::uint64_t{1} << limit)) {
        --atLength[limit];
        for (unsigned len = limit - 1; len > 0; --len) {
            if (atLength[len] > 0) {
                --atLength[len];
                atLength[len + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The least counted symbols take the longest codes.
    std::size_t next = 0;
    for (unsigned len = limit; len > 0; --len)
        for (std::size_t k = 0; k < atLength[len]; ++k)
            lengths[order[next++]] = static_cast<std::uint8_t>(len);
}

namespace {

// The bits of bytes counted in `counts` (of `total`) as symbol_bits() estimates them.
double counted_bits(const std::array<std::uint32_t, 256>& counts, std::size_t total) {
    double bits = 0;
    for (std::uint32_t c : counts)
        if (c > 0) bits += c * symbol_bits(c, double(total));
    return bits;
}

}  // namespace

void AloneCoder::choose_rows(const StripRows& s, std::size_t rowBytes, unsigned bpp,
                             PngFilter start, std::vector<PngFilter>& filters) {
    const std::size_t stride = rowBytes + 1, rows = s.rows, plane = rows * stride;
    filtered_.resize(kFilterCount * plane);
    for (std::size_t k = 0; k < kFilterCount; ++k)
        filter_rows(s.raw, rowBytes, bpp, 1 + s.context, rows, kRowFilters[k],
                    filtered_.data() + k * plane);
    const auto row_of = [&](std::size_t k, std::size_t r) {
        return filtered_.data() + k * plane + r * stride;
    };
    const auto count_chosen = [&](const std::vector<std::uint8_t>& chosen) {
        std::array<std::uint32_t, 256> counts{};
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint8_t* p = row_of(chosen[r], r);
            for (std::size_t i = 0; i < stride; ++i) ++counts[p[i]];
        }
        return counts;
    };
    // Each pass fits the bytes' costs (in 1/256 bit) to the rows as now chosen, then chooses
    // each row's filter again as the one whose bytes cost least; the rows' bits as chosen at the
    // end are returned.
    const auto refine = [&](std::vector<std::uint8_t>& chosen, int passes) {
        for (int pass = 0; pass < passes; ++pass) {
            const std::array<std::uint32_t, 256> counts = count_chosen(chosen);
            std::array<std::uint32_t, 256> cost{};
            for (std::size_t v = 0; v < 256; ++v)
                cost[v] = static_cast<std::uint32_t>(symbol_bits(counts[v], double(plane)) * 256);
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint64_t least = ~std::uint64_t{0};
                for (std::size_t k = 0; k < kFilterCount; ++k) {
                    const std::uint8_t* p = row_of(k, r);
                    std::uint64_t sum = 0;
                    for (std::size_t i = 0; i < stride; ++i) sum += cost[p[i]];
                    if (sum < least) least = sum, chosen[r] = static_cast<std::uint8_t>(k);
                }
            }
        }
        return counted_bits(count_chosen(chosen), plane);
    };
    // Two starts: the filter given (Adaptive: each row's by the sum of absolute values), and
    // the one filter whose bytes over the whole strip have the least entropy; the rows refined
    // from the one that codes smaller after a pass are kept.
    std::vector<std::uint8_t> given(rows, 0), single(rows, 0);
    const auto* at = std::find(std::begin(kRowFilters), std::end(kRowFilters), start);
    for (std::size_t r = 0; r < rows; ++r) {
        if (start != PngFilter::Adaptive) {
            given[r] =
                static_cast<std::uint8_t>(at == std::end(kRowFilters) ? 0 : at - kRowFilters);
            continue;
        }
        std::uint64_t least = ~std::uint64_t{0};
        for (std::size_t k = 0; k < kFilterCount; ++k) {
            const std::uint64_t sum = absolute_sum(row_of(k, r) + 1, rowBytes);
            if (sum < least) least = sum, given[r] = static_cast<std::uint8_t>(k);
        }
    }
    double least = 0;
    for (std::size_t k = 0; k < kFilterCount; ++k) {
        const double bits = counted_bits(count_chosen(std::vector<std::uint8_t>(rows, k)), plane);
        if (k == 0 || bits < least) least = bits, std::fill(single.begin(), single.end(), k);
    }
    // One pass from each start tells which to go on with.
    if (given != single && refine(single, 1) < refine(given, 1)) given.swap(single);
    refine(given, settings_.passes - 1);
    filters.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) filters[r] = kRowFilters[given[r]];
}

void AloneCoder::write(const std::uint8_t* p, std::size_t n, std::size_t stride, bool last,
                       std::vector<std::uint8_t>& out, std::size_t& produced) {
    const std::size_t rows = stride > 0 ? n / stride : 0;
    const std::size_t pieces = std::max<std::size_t>(1, std::min(rows, settings_.blockPieces * 4));
    const std::size_t rowsPerPiece = (rows + pieces - 1) / std::max<std::size_t>(pieces, 1);
    const std::size_t pieceBytes = std::max<std::size_t>(1, rowsPerPiece * stride);
    // Two tokenisations: runs of three and more wherever they are (zlib's run-length strategy),
    // then, with the costs those tokens fit, a run only where it codes smaller than its bytes.
    std::array<double, kLitLen> cost{};
    for (int pass = 0; pass < 2; ++pass) {
        tokens_.clear();
        pieceTokens_.assign(1, 0);
        std::size_t nextPiece = pieceBytes;
        for (std::size_t i = 0; i < n;) {
            if (i >= nextPiece) {
                pieceTokens_.push_back(tokens_.size());
                nextPiece += pieceBytes;
            }
            std::size_t run = 0;
            if (i > 0)
                while (run < kLongestRun && i + run < n && p[i + run] == p[i - 1]) ++run;
            if (run >= 3 && pass == 1) {
                double literals = 0;
                for (std::size_t k = 0; k < run; ++k) literals += cost[p[i + k]];
                const std::uint32_t t = run_token(run);
                if (cost[t & kSymbolMask] + extra_bits(t) + 1 >= literals) run = 0;
            }
            if (run >= 3) {
                tokens_.push_back(run_token(run));
                i += run;
            } else {
                tokens_.push_back(p[i]);
                ++i;
            }
        }
        pieceTokens_.push_back(tokens_.size());
        if (pass == 1) break;
        std::array<std::uint32_t, kLitLen> counts{};
        for (std::uint32_t t : tokens_) ++counts[t & kSymbolMask];
        for (std::size_t i = 0; i < kLitLen; ++i)
            cost[i] = symbol_bits(counts[i], double(tokens_.size()));
    }
    // Running totals of the pieces' symbol counts, so that any run of pieces is counted at once.
    const std::size_t pieceCount = pieceTokens_.size() - 1;
    pieceStats_.assign((pieceCount + 1) * kLitLen, 0);
    for (std::size_t k = 0; k < pieceCount; ++k) {
        std::uint32_t* total = &pieceStats_[(k + 1) * kLitLen];
        std::copy_n(&pieceStats_[k * kLitLen], kLitLen, total);
        for (std::size_t t = pieceTokens_[k]; t < pieceTokens_[k + 1]; ++t)
            ++total[tokens_[t] & kSymbolMask];
    }
    // The cheapest cut into blocks of whole pieces, each at most blockPieces long.
    std::vector<double> best(pieceCount + 1, 0);
    std::vector<std::size_t> from(pieceCount + 1, 0);
    std::array<std::uint32_t, kLitLen> counts{};
    for (std::size_t j = 1; j <= pieceCount; ++j) {
        best[j] = -1;
        const std::size_t first = j > settings_.blockPieces ? j - settings_.blockPieces : 0;
        for (std::size_t i = first; i < j; ++i) {
            for (std::size_t v = 0; v < kLitLen; ++v)
                counts[v] = pieceStats_[j * kLitLen + v] - pieceStats_[i * kLitLen + v];
            const double bits = best[i] + block_bits(counts.data());
            if (best[j] < 0 || bits < best[j]) best[j] = bits, from[j] = i;
        }
    }
    std::vector<std::size_t> cuts;
    for (std::size_t j = pieceCount; j > 0; j = from[j]) cuts.push_back(j);
    cuts.push_back(0);
    std::reverse(cuts.begin(), cuts.end());
    BitWriter bits(out);
    for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
        const std::size_t t0 = pieceTokens_[cuts[b]], t1 = pieceTokens_[cuts[b + 1]];
        write_block(bits, tokens_.data() + t0, t1 - t0, last && b + 2 == cuts.size());
    }
    if (!last) {
        bits.put(0, 3);  // an empty stored block, not final: ends the strip on a byte boundary
        bits.align();
        bits.put(0x0000, 16);
        bits.put(0xFFFF, 16);
    }
    bits.align();
    produced = out.size();
}

}  // namespace rashost
