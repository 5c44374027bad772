// The checksums of a 64 MiB buffer (what the Checksums dialog and `checksum` work out) against
// baselines run in the same process on the same bytes: the plainest CRC-32 (one table look-up a
// byte) and Qt's SHA-256 in one call (ours runs on the SHA instructions where the processor has
// them). Prints key=value figures in seconds (medians) for
// scripts/bench.sh; the goal, all three checksums of 64 MiB well under a second, is a printed
// figure, not a test.
#include "BenchTiming.h"

#include "buffer/ImageDigest.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

std::uint32_t bytewiseCrc32(const std::uint8_t* data, std::size_t size)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace

int main()
{
    constexpr std::size_t kSize = std::size_t(64) << 20;
    std::vector<std::uint8_t> bytes(kSize);
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    const int rounds = 5;
    volatile std::uint32_t sink = 0;

    const double crc = kq::bench::medianSeconds(rounds, [&] { sink = sink + kq::crc32(bytes.data(), kSize); });
    const double crcBaseline = kq::bench::medianSeconds(rounds, [&] { sink = sink + bytewiseCrc32(bytes.data(), kSize); });
    if (kq::crc32(bytes.data(), kSize) != bytewiseCrc32(bytes.data(), kSize)) {
        std::fprintf(stderr, "digest_bench: the two CRC-32s differ\n");
        return 1;
    }
    const double all = kq::bench::medianSeconds(rounds, [&] { sink = sink + kq::digestBytes(bytes.data(), kSize)->crc32; });
    const double shaBaseline = kq::bench::medianSeconds(rounds, [&] {
        sink = sink + std::uint8_t(QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(kSize)),
                                                            QCryptographicHash::Sha256)[0]);
    });
    std::printf("crc=%.6f crc_baseline=%.6f all=%.6f sha_baseline=%.6f\n", crc, crcBaseline, all, shaBaseline);
    return 0;
}
