#include "buffer/BufferChecksum.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kq {

std::uint64_t byteSum(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // psadbw against zero adds 8 bytes into each 64-bit lane: two lanes per 16 bytes, no
    // overflow for any buffer size a chip can have. Four accumulators keep the adds independent.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (; i + 64 <= size; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_loadu_si128(p + 0), zero));
        acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(_mm_loadu_si128(p + 1), zero));
        acc2 = _mm_add_epi64(acc2, _mm_sad_epu8(_mm_loadu_si128(p + 2), zero));
        acc3 = _mm_add_epi64(acc3, _mm_sad_epu8(_mm_loadu_si128(p + 3), zero));
    }
    const __m128i acc = _mm_add_epi64(_mm_add_epi64(acc0, acc1), _mm_add_epi64(acc2, acc3));
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum = lanes[0] + lanes[1];
#else
    // Portable path: eight bytes at a time, splitting each word into its even and odd bytes so
    // that 16-bit lanes collect them; the lanes are flushed before they can overflow.
    constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
    while (i + 8 <= size) {
        std::uint64_t lanes = 0;
        const std::size_t end = std::min(size - (size - i) % 8, i + 8 * 128);
        for (; i < end; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            lanes += (w & kLow) + ((w >> 8) & kLow);
        }
        for (int k = 0; k < 4; ++k)
            sum += (lanes >> (16 * k)) & 0xFFFF;
    }
#endif
    for (; i < size; ++i)
        sum += data[i];
    return sum;
}

QString formatChecksum(const QString& label, std::uint32_t checksum)
{
    return label + QStringLiteral(": %1H").arg(checksum, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace kq
