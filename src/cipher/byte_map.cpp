// SPDX-License-Identifier: Apache-2.0
#include "cipher/byte_map.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KOVA_X86 1
#endif

namespace kova {

ByteTable byteTableFrom(const std::array<std::int16_t, 256>& table) {
    ByteTable bytes{};
    for (std::size_t i = 0; i < table.size(); ++i)
        bytes[i] = table[i] >= 0 && table[i] <= 255 ? static_cast<std::uint8_t>(table[i]) : 0;
    return bytes;
}

void mapBytesPortable(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    // Four bytes per round, read and written as one word: the four lookups
    // are independent, so they overlap in the pipeline.
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, in + i, 4);
        const std::uint32_t mapped =
            std::uint32_t{table[word & 0xff]} | std::uint32_t{table[(word >> 8) & 0xff]} << 8 |
            std::uint32_t{table[(word >> 16) & 0xff]} << 16 | std::uint32_t{table[word >> 24]} << 24;
        std::memcpy(out + i, &mapped, 4);
    }
    for (; i < size; ++i) out[i] = table[in[i]];
}

#ifdef KOVA_X86

bool avx2Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

namespace {

// The table as sixteen 16-byte quarters, each in both lanes. Quarter q
// holds the entries whose high nibble is q.
struct Quarters {
    __m256i q[16];
};

__attribute__((target("avx2"), always_inline)) inline Quarters loadQuarters(const ByteTable& table) {
    Quarters quarters;
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q)
        quarters.q[q] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * q)));
    return quarters;
}

// vpshufb indexes a quarter by the low nibble and gives 0 where bit 7 is
// set. So quarter k looked up with x, ORed with quarter k + 8 looked up with
// x ^ 0x80, is the entry for every x whose bits 4 to 6 make k. Three blends
// on bits 4, 5 and 6 then pick among the eight pairs.
__attribute__((target("avx2"), always_inline)) inline __m256i lookup(const Quarters& t, __m256i x) {
    const __m256i flipped = _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80)));
    __m256i pair[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        pair[k] = _mm256_or_si256(_mm256_shuffle_epi8(t.q[k], x), _mm256_shuffle_epi8(t.q[k + 8], flipped));
    // vpblendvb looks at bit 7 of each byte; a 16-bit shift brings bit n of
    // every byte there (bits crossing into the next byte land below bit 7).
    const __m256i bit4 = _mm256_slli_epi16(x, 3);
    const __m256i bit5 = _mm256_slli_epi16(x, 2);
    const __m256i bit6 = _mm256_slli_epi16(x, 1);
    const __m256i s0 = _mm256_blendv_epi8(pair[0], pair[1], bit4);
    const __m256i s1 = _mm256_blendv_epi8(pair[2], pair[3], bit4);
    const __m256i s2 = _mm256_blendv_epi8(pair[4], pair[5], bit4);
    const __m256i s3 = _mm256_blendv_epi8(pair[6], pair[7], bit4);
    const __m256i u0 = _mm256_blendv_epi8(s0, s1, bit5);
    const __m256i u1 = _mm256_blendv_epi8(s2, s3, bit5);
    return _mm256_blendv_epi8(u0, u1, bit6);
}

}  // namespace

__attribute__((target("avx2"))) void mapBytesAvx2(const ByteTable& table, const std::uint8_t* in,
                                                  std::uint8_t* out, std::size_t size) {
    const Quarters t = loadQuarters(table);
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), lookup(t, a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), lookup(t, b));
    }
    if (i + 32 <= size) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), lookup(t, a));
        i += 32;
    }
    if (i < size) {
        // The tail goes through a full vector in scratch memory.
        alignas(32) std::uint8_t scratch[32] = {};
        std::memcpy(scratch, in + i, size - i);
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(scratch));
        _mm256_store_si256(reinterpret_cast<__m256i*>(scratch), lookup(t, a));
        std::memcpy(out + i, scratch, size - i);
    }
}

#else

bool avx2Available() { return false; }
void mapBytesAvx2(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    mapBytesPortable(table, in, out, size);
}

#endif

void mapBytes(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    if (avx2Available())
        mapBytesAvx2(table, in, out, size);
    else
        mapBytesPortable(table, in, out, size);
}

}  // namespace kova
