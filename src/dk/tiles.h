// Writing dense operator copies by 4 x 4 tiles: four rows of a row-major
// block, four columns at a time, transposed in registers into four columns
// of the column-major copy, and the count of the entries a compressed form
// keeps. Shared by the compile's writer of the nine matrices' operators and
// Sys's writer of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace dk {

// 1 unless the bits of e are those of +0 or -0 (a NaN counts): the entries
// the compressed form keeps, tested as integers.
inline size_t kept(double e) {
    uint64_t bits;
    std::memcpy(&bits, &e, sizeof bits);
    return (bits << 1) != 0;
}

// Rows v[0..3] (four columns each) stored as the four columns t + j * stride,
// each entry e as e + 0.0 (a -0 as the +0 a compressed form would leave);
// each lane of `dropped` goes down by one for every +0 and -0 among them.
__attribute__((target("avx2"), always_inline)) inline void storeTile(const __m256d v[4], double* t,
                                                                     size_t stride,
                                                                     __m256i& dropped) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256i izero = _mm256_setzero_si256();
    const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]), t1 = _mm256_unpackhi_pd(v[0], v[1]);
    const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]), t3 = _mm256_unpackhi_pd(v[2], v[3]);
    const __m256d col[4] = {
        _mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
        _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    for (int j = 0; j < 4; ++j) {
        _mm256_storeu_pd(t + j * stride, _mm256_add_pd(col[j], zero));
        const __m256i b = _mm256_slli_epi64(_mm256_castpd_si256(col[j]), 1);
        dropped = _mm256_add_epi64(dropped, _mm256_cmpeq_epi64(b, izero));
    }
}

// The entries kept of `all` written by tiles whose zeros `dropped` counted.
__attribute__((target("avx2"), always_inline)) inline size_t keptOfTiles(size_t all,
                                                                         __m256i dropped) {
    alignas(32) int64_t lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), dropped);
    return all + static_cast<size_t>(lane[0] + lane[1] + lane[2] + lane[3]);
}

}  // namespace dk
