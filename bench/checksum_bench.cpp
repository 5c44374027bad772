// Checksum speed against memcpy of the same 32 MiB buffer, measured in one run, so the ratio holds
// on a noisy machine. A ratio above 1 means the checksum is faster than copying the buffer.
#include "buffer/BufferChecksum.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

template <typename F> double bestSeconds(int rounds, F&& f)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main()
{
    constexpr std::size_t kSize = 32u << 20;
    std::vector<std::uint8_t> src(kSize), dst(kSize);
    for (std::size_t i = 0; i < kSize; ++i)
        src[i] = std::uint8_t(i * 2654435761u >> 24);
    std::memcpy(dst.data(), src.data(), kSize); // fault the pages in before timing

    volatile std::uint64_t sink = 0;
    const int rounds = 15;
    const double copy = bestSeconds(rounds, [&] {
        std::memcpy(dst.data(), src.data(), kSize);
        sink = sink + dst[kSize / 2];
    });
    const double sum = bestSeconds(rounds, [&] { sink = sink + kq::byteSum(src.data(), kSize); });
    const double plain = bestSeconds(5, [&] {
        std::uint64_t s = 0;
        const volatile std::uint8_t* p = src.data();
        for (std::size_t i = 0; i < kSize; ++i)
            s += p[i];
        sink = sink + s;
    });

    const double mib = double(kSize) / (1 << 20);
    std::printf("checksum of 32 MiB: %.0f MiB/s, memcpy: %.0f MiB/s, plain byte loop: %.0f MiB/s\n",
                mib / sum, mib / copy, mib / plain);
    std::printf("checksum/memcpy speed ratio: %.2f (goal >= 1.00); byte loop/memcpy: %.2f\n", copy / sum,
                copy / plain);
    return 0;
}
