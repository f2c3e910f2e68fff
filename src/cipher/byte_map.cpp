// SPDX-License-Identifier: Apache-2.0
#include "cipher/byte_map.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KOVA_X86 1
// The header speaks C's _Bool, which GCC's C++ takes and clang's does not.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define KOVA_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace kova {

ByteTable byteTableFrom(const std::array<std::int16_t, 256>& table) {
    ByteTable bytes{};
    for (std::size_t i = 0; i < table.size(); ++i)
        bytes[i] = table[i] >= 0 && table[i] <= 255 ? static_cast<std::uint8_t>(table[i]) : 0;
    return bytes;
}

namespace {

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

// The table in four 64-byte registers. vpermi2b picks among 128 bytes by
// an index's low seven bits, so one pick from the first half of the table
// and one from the second, chosen by bit 7, give any entry.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline __m512i lookup512(
    __m512i t0, __m512i t1, __m512i t2, __m512i t3, __m512i x) {
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void mapBytesAvx512Vbmi(const ByteTable& table,
                                                                               const std::uint8_t* in,
                                                                               std::uint8_t* out,
                                                                               std::size_t size) {
    const __m512i t0 = _mm512_loadu_si512(table.data());
    const __m512i t1 = _mm512_loadu_si512(table.data() + 64);
    const __m512i t2 = _mm512_loadu_si512(table.data() + 128);
    const __m512i t3 = _mm512_loadu_si512(table.data() + 192);
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        const __m512i a = _mm512_loadu_si512(in + i);
        const __m512i b = _mm512_loadu_si512(in + i + 64);
        _mm512_storeu_si512(out + i, lookup512(t0, t1, t2, t3, a));
        _mm512_storeu_si512(out + i + 64, lookup512(t0, t1, t2, t3, b));
    }
    // The rest, up to two vectors, through masked loads and stores: the
    // bytes outside the mask are neither read nor written.
    for (; i < size; i += 64) {
        const std::size_t n = size - i < 64 ? size - i : 64;
        const __mmask64 mask = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
        const __m512i a = _mm512_maskz_loadu_epi8(mask, in + i);
        _mm512_mask_storeu_epi8(out + i, mask, lookup512(t0, t1, t2, t3, a));
    }
}

// What the CPU and the system offer, asked once. CPUID is slow under a
// hypervisor, which traps it, and the compiler's own probe asks a dozen in
// every process at start: glibc's answer where it gives one, else three
// questions here.
struct CpuVectors {
    bool avx2 = false;
    bool avx512Vbmi = false;
};

CpuVectors askCpu() {
    CpuVectors found;
#ifdef KOVA_GLIBC_CPU_FEATURES
    // glibc asked the CPU and the system when the process started (and
    // honours the glibc.cpu.hwcaps tunable): no CPUID at all.
    found.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    found.avx512Vbmi =
        CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
    return found;
#else
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    if (a < 7) return found;
    __cpuid(1, a, b, c, d);
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return found;
    const unsigned leaf1 = c;
    __cpuid_count(7, 0, a, b, c, d);
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The system must save the vector registers on a switch: XMM and YMM
    // (XCR0 bits 1 and 2), for AVX-512 also the masks and the upper
    // registers (bits 5 to 7), or using them would corrupt other programs'
    // state.
    const bool ymm = (low & 0x06) == 0x06;
    found.avx2 = ymm && (leaf1 & bit_AVX) && (b & bit_AVX2);
    found.avx512Vbmi =
        (low & 0xe6) == 0xe6 && (b & bit_AVX512F) && (b & bit_AVX512BW) && (c & bit_AVX512VBMI);
    return found;
#endif
}

const CpuVectors& cpuVectors() {
    static const CpuVectors found = askCpu();
    return found;
}

bool cpuHasAvx2() { return cpuVectors().avx2; }
bool cpuHasAvx512Vbmi() { return cpuVectors().avx512Vbmi; }

#else

bool cpuHasAvx2() { return false; }
bool cpuHasAvx512Vbmi() { return false; }
void mapBytesAvx2(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    mapBytesPortable(table, in, out, size);
}
void mapBytesAvx512Vbmi(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    mapBytesPortable(table, in, out, size);
}

#endif

MapKernel widestKernel() {
    if (cpuHasAvx512Vbmi()) return MapKernel::avx512Vbmi;
    if (cpuHasAvx2()) return MapKernel::avx2;
    return MapKernel::portable;
}

MapKernel firstKernel() {
    if (const char* named = std::getenv("KOVA_MAP_KERNEL"))
        if (const auto kernel = mapKernelNamed(named); kernel && mapKernelAvailable(*kernel)) return *kernel;
    return widestKernel();
}

std::atomic<MapKernel>& chosenKernel() {
    static std::atomic<MapKernel> chosen{firstKernel()};
    return chosen;
}

}  // namespace

const char* mapKernelName(MapKernel kernel) {
    switch (kernel) {
        case MapKernel::portable:
            return "portable";
        case MapKernel::avx2:
            return "avx2";
        case MapKernel::avx512Vbmi:
            return "avx512vbmi";
    }
    return "?";
}

std::optional<MapKernel> mapKernelNamed(std::string_view name) {
    for (const MapKernel kernel : allMapKernels)
        if (name == mapKernelName(kernel)) return kernel;
    return std::nullopt;
}

bool mapKernelAvailable(MapKernel kernel) {
    static const bool avx2 = cpuHasAvx2();
    static const bool vbmi = cpuHasAvx512Vbmi();
    switch (kernel) {
        case MapKernel::portable:
            return true;
        case MapKernel::avx2:
            return avx2;
        case MapKernel::avx512Vbmi:
            return vbmi;
    }
    return false;
}

MapKernel mapKernel() { return chosenKernel().load(std::memory_order_relaxed); }

bool forceMapKernel(MapKernel kernel) {
    if (!mapKernelAvailable(kernel)) return false;
    chosenKernel().store(kernel, std::memory_order_relaxed);
    return true;
}

void mapBytesWith(MapKernel kernel, const ByteTable& table, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t size) {
    switch (kernel) {
        case MapKernel::avx512Vbmi:
            mapBytesAvx512Vbmi(table, in, out, size);
            return;
        case MapKernel::avx2:
            mapBytesAvx2(table, in, out, size);
            return;
        case MapKernel::portable:
            break;
    }
    mapBytesPortable(table, in, out, size);
}

void mapBytes(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    mapBytesWith(mapKernel(), table, in, out, size);
}

}  // namespace kova
