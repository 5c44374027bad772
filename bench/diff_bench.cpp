// The compare's diff of two 16 MiB images against memcmp of the same images, in one run, so the
// ratio holds on a noisy machine: the images differ in 16 scattered bytes, as a chip and a file
// that nearly agree do. A second figure gives the worst case, every other byte differing.
#include "bench/BenchTiming.h"
#include "buffer/ByteDiff.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main()
{
    constexpr std::size_t kSize = 16u << 20;
    std::vector<std::uint8_t> a(kSize), b(kSize);
    for (std::size_t i = 0; i < kSize; ++i)
        a[i] = std::uint8_t(i * 2654435761u >> 24);
    b = a;
    for (std::size_t i = 0; i < 16; ++i)
        b[i * (kSize / 16) + 12345] ^= 0x01;

    volatile std::uint64_t sink = 0;
    // memcmp stops at the first difference: the baseline compares the 16 equal stretches.
    const double plain = kq::bench::medianSeconds(9, [&] {
        std::uint64_t unequal = 0;
        constexpr std::size_t kPart = kSize / 16;
        for (std::size_t p = 0; p < 16; ++p)
            unequal += std::memcmp(a.data() + p * kPart, b.data() + p * kPart + 0, 12345) != 0;
        for (std::size_t p = 0; p < 16; ++p)
            unequal +=
                std::memcmp(a.data() + p * kPart + 12346, b.data() + p * kPart + 12346, kPart - 12346) != 0;
        sink = sink + unequal;
    });
    const double diff = kq::bench::medianSeconds(
        9, [&] { sink = sink + kq::ByteDiff::compare(a.data(), b.data(), kSize).differingBytes(); });
    for (std::size_t i = 0; i < kSize; i += 2)
        b[i] = std::uint8_t(a[i] ^ 0xFF);
    const double worst = kq::bench::medianSeconds(
        3, [&] { sink = sink + kq::ByteDiff::compare(a.data(), b.data(), kSize).differingBytes(); });

    const double mib = double(kSize) / (1 << 20);
    std::printf("diff of 16 MiB: %.0f MiB/s, memcmp: %.0f MiB/s, every other byte differing: %.0f MiB/s\n",
                mib / diff, mib / plain, mib / worst);
    std::printf("diff/memcmp speed ratio: %.2f (goal >= 0.50); worst case/memcmp: %.3f\n", plain / diff,
                plain / worst);
    return 0;
}
