// The checksums of a 64 MiB buffer against the libraries people compute them with, run in the same
// process on the same bytes, in turns: CRC-32 against zlib's crc32_z, SHA-256 against one
// EVP_Digest call of OpenSSL over the whole buffer (ours is fed the way the checksum command and
// the Checksums dialog feed it, 1 MiB at a time), and all three checksums (what `checksum` and the
// dialog run) against Qt's SHA-256 alone. Prints key=value figures in seconds (medians, and the
// fastest round as *_min) for scripts/bench.sh.
#include "buffer/ImageDigest.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr std::size_t kSize = std::size_t(64) << 20;
constexpr std::size_t kBlock = std::size_t(1) << 20;

struct Times
{
    std::vector<double> ours, base;
};

double seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Rounds of ours and the baseline in turns after one warm-up of each, so a machine that gets
/// busy half way slows both.
Times inTurns(int rounds, const std::function<void()>& ours, const std::function<void()>& base)
{
    ours();
    base();
    Times t;
    for (int i = 0; i < rounds; ++i) {
        t.ours.push_back(seconds(ours));
        t.base.push_back(seconds(base));
    }
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

void print(const char* ours, const char* base, const Times& t)
{
    std::printf("%s=%.6f %s=%.6f %s_min=%.6f %s_min=%.6f ", ours, median(t.ours), base, median(t.base), ours,
                least(t.ours), base, least(t.base));
}

int fail(const char* what)
{
    std::fprintf(stderr, "digest_bench: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    std::vector<std::uint8_t> bytes(kSize);
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }
    const std::uint8_t* data = bytes.data();
    const int rounds = 15;
    volatile std::uint32_t sink = 0;

    // CRC-32, both in 1 MiB pieces as the digest takes them.
    std::uint32_t ourCrc = 0;
    uLong zlibCrc = 0;
    const Times crc = inTurns(
        rounds,
        [&] {
            std::uint32_t c = 0;
            for (std::size_t at = 0; at < kSize; at += kBlock)
                c = kq::crc32(data + at, kBlock, c);
            ourCrc = c;
        },
        [&] {
            uLong c = crc32_z(0, nullptr, 0);
            for (std::size_t at = 0; at < kSize; at += kBlock)
                c = crc32_z(c, data + at, kBlock);
            zlibCrc = c;
        });
    if (ourCrc != std::uint32_t(zlibCrc))
        return fail("our CRC-32 and zlib's differ");

    // SHA-256.
    QByteArray ourSha;
    QByteArray sslSha(32, '\0');
    const Times sha = inTurns(
        rounds,
        [&] {
            kq::Sha256 h;
            for (std::size_t at = 0; at < kSize; at += kBlock)
                h.add(data + at, kBlock);
            ourSha = h.result();
        },
        [&] {
            unsigned int n = 0;
            if (EVP_Digest(data, kSize, reinterpret_cast<unsigned char*>(sslSha.data()), &n, EVP_sha256(),
                           nullptr) != 1)
                sslSha.clear();
        });
    if (ourSha != sslSha)
        return fail("our SHA-256 and OpenSSL's differ");

    // All three against Qt's SHA-256 alone.
    const Times all = inTurns(
        5, [&] { sink = sink + kq::digestBytes(data, kSize)->crc32; },
        [&] {
            sink = sink + std::uint8_t(QCryptographicHash::hash(QByteArrayView(data, qsizetype(kSize)),
                                                                QCryptographicHash::Sha256)[0]);
        });
    if (kq::digestBytes(data, kSize)->sha256 != sslSha)
        return fail("the digest's SHA-256 differs from OpenSSL's");

    print("crc", "crc_zlib", crc);
    print("sha", "sha_openssl", sha);
    print("all", "sha_qt", all);
    std::printf("\n");
    return 0;
}
