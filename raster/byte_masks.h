// The bit masks of a 64-byte input window that the run decoder's token loop steps through: bit
// k of `escapes` is set when byte k is the escape byte 0x80 (RAS_BYTE_RUN_ESCAPE), bit k of
// `zeros` when it is 0x00.
// One helper per machine, each using only that machine's baseline vector unit, so no run-time
// dispatch is needed: SSE2 on x86-64, NEON on aarch64, and plain 64-bit words for any other
// target or when the build asks for it (RAZAZ_PORTABLE_MASKS, so the fallback is built and
// tested on both machines too). tests/module_isa_test.sh checks the module's machine code for
// the choice, and for nothing past the x86-64 baseline.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "razaz_izu.h"

#if !defined(RAZAZ_PORTABLE_MASKS) && defined(__x86_64__)
#define RAZAZ_MASKS_SSE2 1
#include <emmintrin.h>
#elif !defined(RAZAZ_PORTABLE_MASKS) && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define RAZAZ_MASKS_NEON 1
#include <arm_neon.h>
#endif

namespace razaz {

struct ByteMasks {
    std::uint64_t escapes;
    std::uint64_t zeros;
};

inline constexpr std::uint32_t kMaskWindow = 64;  // bytes a ByteMasks describes

// The offset of a mask's lowest set bit; the mask is not 0 (every caller knows a bit is set,
// so no case for 0 is compiled in).
inline std::uint32_t lowest_bit(std::uint64_t mask) {
    return static_cast<std::uint32_t>(__builtin_ctzll(mask));
}

#if defined(RAZAZ_MASKS_SSE2)

// Four 16-byte compares per mask, each gathered by movemask.
inline ByteMasks byte_masks(const std::uint8_t* p) {
    const __m128i escape = _mm_set1_epi8(static_cast<char>(RAS_BYTE_RUN_ESCAPE));
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t escapes = 0, zeros = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto e = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, escape)));
        const auto z = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        escapes |= std::uint64_t{e} << (16 * k);
        zeros |= std::uint64_t{z} << (16 * k);
    }
    return {escapes, zeros};
}

#elif defined(RAZAZ_MASKS_NEON)

// NEON has no movemask: each compare result keeps its byte's own bit (1 << (k mod 8)), and
// three rounds of pairwise additions fold the four vectors' 64 bytes into the 64 bits.
inline std::uint64_t gather_bits(uint8x16_t c0, uint8x16_t c1, uint8x16_t c2, uint8x16_t c3) {
    static constexpr std::uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                              1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bit = vld1q_u8(kBit);
    uint8x16_t sum = vpaddq_u8(vpaddq_u8(vandq_u8(c0, bit), vandq_u8(c1, bit)),
                               vpaddq_u8(vandq_u8(c2, bit), vandq_u8(c3, bit)));
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}

inline ByteMasks byte_masks(const std::uint8_t* p) {
    const uint8x16_t v0 = vld1q_u8(p), v1 = vld1q_u8(p + 16), v2 = vld1q_u8(p + 32),
                     v3 = vld1q_u8(p + 48);
    const uint8x16_t escape = vdupq_n_u8(RAS_BYTE_RUN_ESCAPE);
    return {gather_bits(vceqq_u8(v0, escape), vceqq_u8(v1, escape), vceqq_u8(v2, escape),
                        vceqq_u8(v3, escape)),
            gather_bits(vceqzq_u8(v0), vceqzq_u8(v1), vceqzq_u8(v2), vceqzq_u8(v3))};
}

#else

// Eight bytes at a time: the high bit of each byte of zero_flags(x) is set exactly where x
// holds a zero byte, and one multiply moves the eight flags into the top byte, first byte
// lowest.
inline std::uint64_t zero_flags(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

inline std::uint64_t flag_bits(std::uint64_t flags) {
    return ((flags >> 7) * 0x0102040810204080u) >> 56;
}

inline ByteMasks byte_masks(const std::uint8_t* p) {
    constexpr std::uint64_t kEscapes = RAS_BYTE_RUN_ESCAPE * 0x0101010101010101u;
    std::uint64_t escapes = 0, zeros = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * k, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        escapes |= flag_bits(zero_flags(word ^ kEscapes)) << (8 * k);
        zeros |= flag_bits(zero_flags(word)) << (8 * k);
    }
    return {escapes, zeros};
}

#endif

}  // namespace razaz
