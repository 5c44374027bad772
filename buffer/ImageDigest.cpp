#include "buffer/ImageDigest.h"

#include "buffer/BufferChecksum.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KQ_SHA_INSTRUCTIONS 1
#endif

namespace kq {
namespace {

// Slice-by-8: table k gives the CRC of a byte followed by k zero bytes, so eight bytes are taken
// in one step of eight independent look-ups.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

inline std::uint32_t load32(const std::uint8_t* p)
{
    // Byte by byte, so the order holds on any host; compilers make one load of it.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

constexpr std::size_t kBlock = std::size_t(1) << 20;

#ifdef KQ_SHA_INSTRUCTIONS
alignas(16) constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

/// SHA-256's compression of whole 64-byte blocks on the SHA extensions. The eight state words
/// travel as two registers, ABEF and CDGH, as the round instruction wants them; each group of four
/// rounds adds the round constants to four message words, and while the rounds run, the message
/// words of later groups are worked out from the last sixteen.
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithShaInstructions(std::uint32_t state[8],
                                                                                const std::uint8_t* data,
                                                                                std::size_t blocks)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef = state0;
        const __m128i cdgh = state1;
        __m128i w[4];
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            __m128i msg = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (g >= 3 && g <= 14) {
                // The next group's words: + W[t-7], then the sigma1 terms of the newest words.
                __m128i& next = w[(g + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, w[g % 4]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if (g >= 1 && g <= 12) {
                // W[t-16] + sigma0(W[t-15]) towards the words of three groups on.
                __m128i& older = w[(g + 3) % 4];
                older = _mm_sha256msg1_epu32(older, w[g % 4]);
            }
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);            // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);         // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);      // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);         // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

} // namespace

bool ImageDigester::hasShaInstructions()
{
#ifdef KQ_SHA_INSTRUCTIONS
    // Asked of the processor itself: not every compiler's __builtin_cpu_supports knows "sha".
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool ssse3 = c & (1u << 9);
        const bool sse41 = c & (1u << 19);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return ssse3 && sse41 && (b & (1u << 29)) != 0;
    }();
    return has;
#else
    return false;
#endif
}

void ImageDigester::FastSha256::add(const std::uint8_t* data, std::size_t size)
{
#ifdef KQ_SHA_INSTRUCTIONS
    total += size;
    if (pendingSize > 0) {
        const std::size_t n = std::min(size, 64 - pendingSize);
        std::memcpy(pending + pendingSize, data, n);
        pendingSize += n;
        data += n;
        size -= n;
        if (pendingSize < 64)
            return;
        compressWithShaInstructions(state, pending, 1);
        pendingSize = 0;
    }
    compressWithShaInstructions(state, data, size / 64);
    pendingSize = size % 64;
    if (pendingSize > 0)
        std::memcpy(pending, data + size / 64 * 64, pendingSize);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

QByteArray ImageDigester::FastSha256::result() const
{
    QByteArray out(32, Qt::Uninitialized);
#ifdef KQ_SHA_INSTRUCTIONS
    // The padding: 0x80, zeros up to 8 bytes before a block's end, the length in bits big-endian.
    std::uint32_t s[8];
    std::memcpy(s, state, sizeof s);
    std::uint8_t tail[128] = {};
    std::memcpy(tail, pending, pendingSize);
    tail[pendingSize] = 0x80;
    const std::size_t tailSize = pendingSize < 56 ? 64 : 128;
    const std::uint64_t bits = total * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - std::size_t(i)] = std::uint8_t(bits >> (8 * i));
    compressWithShaInstructions(s, tail, tailSize / 64);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = char(s[i] >> 24);
        out[4 * i + 1] = char(s[i] >> 16);
        out[4 * i + 2] = char(s[i] >> 8);
        out[4 * i + 3] = char(s[i]);
    }
#endif
    return out;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous)
{
    const CrcTables& t = kCrcTables;
    std::uint32_t crc = ~previous;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint32_t one = load32(data + i) ^ crc;
        const std::uint32_t two = load32(data + i + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    for (; i < size; ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF];
    return ~crc;
}

QString ImageDigest::text() const
{
    return QStringLiteral("sum32: 0x%1\ncrc32: 0x%2\nsha256: %3")
        .arg(QString::number(sum32, 16).toUpper().rightJustified(8, QLatin1Char('0')),
             QString::number(crc32, 16).toUpper().rightJustified(8, QLatin1Char('0')),
             QString::fromLatin1(sha256.toHex()));
}

void ImageDigester::add(const std::uint8_t* data, std::size_t size)
{
    m_sum += byteSum(data, size);
    m_crc = crc32(data, size, m_crc);
    if (m_fast)
        m_fastSha.add(data, size);
    else
        m_sha.addData(QByteArrayView(data, qsizetype(size)));
}

ImageDigest ImageDigester::result() const
{
    ImageDigest d;
    d.sum32 = std::uint32_t(m_sum);
    d.crc32 = m_crc;
    d.sha256 = m_fast ? m_fastSha.result() : m_sha.resultView().toByteArray();
    return d;
}

std::optional<ImageDigest> digestBytes(const std::uint8_t* data, std::size_t size, const DigestProgress& progress)
{
    ImageDigester digester;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kBlock, size - done);
        digester.add(data + done, n);
        done += n;
        if (progress && !progress(done, size))
            return std::nullopt;
    }
    return digester.result();
}

} // namespace kq
