#include "buffer/BufferChecksum.h"
#include "buffer/DataBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace kq;

TEST(DataBuffer, StartsEmptyAndResetsToAllFF)
{
    DataBuffer buffer;
    EXPECT_EQ(buffer.bufferSize(), 0u);
    EXPECT_EQ(formatChecksum(QStringLiteral("Checksum"), buffer.checksum()),
              QStringLiteral("Checksum: 00000000H"));

    buffer.resetBuffer(320); // 256 bytes + 64 bytes of OTP
    ASSERT_EQ(buffer.bufferSize(), 320u);
    const std::uint8_t* p = buffer.constData();
    EXPECT_TRUE(std::all_of(p, p + 320, [](std::uint8_t b) { return b == 0xFF; }));
    buffer.resetBuffer(256);
    EXPECT_EQ(formatChecksum(QStringLiteral("Checksum"), buffer.checksum()),
              QStringLiteral("Checksum: 0000FF00H"));
}

// A fresh buffer is filled only when first reached; an overwriting access takes over that duty
// once, and every other way in sees 0xFF.
TEST(DataBuffer, AFreshBufferIsFilledWhenReachedOrHandedToOneOverwriter)
{
    const auto allFF = [](const std::uint8_t* p, std::uint32_t n) {
        return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; });
    };
    DataBuffer buffer;
    buffer.resetBuffer(4096);
    {
        BufferAccess first(buffer, BufferAccess::ForOverwrite{});
        EXPECT_TRUE(first.unfilled());
        std::fill_n(first.data(), 4096, std::uint8_t(0x5A));
        BufferAccess second(buffer, BufferAccess::ForOverwrite{});
        EXPECT_FALSE(second.unfilled()) << "the duty to fill passes once";
    }
    EXPECT_EQ(buffer.constData()[4095], 0x5A) << "what the overwriter wrote stays";

    buffer.resetBuffer(4096);
    {
        BufferAccess plain(buffer);
        EXPECT_TRUE(allFF(plain.data(), plain.size()));
        BufferAccess over(buffer, BufferAccess::ForOverwrite{});
        EXPECT_FALSE(over.unfilled()) << "a plain access has filled it";
    }
    buffer.resetBuffer(4096);
    EXPECT_EQ(buffer.constData()[0], 0xFF);
    BufferAccess after(buffer, BufferAccess::ForOverwrite{});
    EXPECT_FALSE(after.unfilled());
    EXPECT_TRUE(allFF(after.data(), after.size()));
}

TEST(DataBuffer, ChecksumOfFourBytesAndWrapOver32Bits)
{
    const std::uint8_t four[] = {1, 2, 3, 4};
    EXPECT_EQ(formatChecksum(QStringLiteral("Checksum"), bufferChecksum(four, 4)),
              QStringLiteral("Checksum: 0000000AH"));

    DataBuffer big;
    big.resetBuffer(32u << 20);
    EXPECT_EQ(big.checksum(), 0xFE000000u);
    EXPECT_EQ(byteSum(big.constData(), big.bufferSize()), 0xFFull * (32u << 20));
}

TEST(DataBuffer, ChecksumMatchesAPlainSumAtEveryLengthAndAlignment)
{
    std::vector<std::uint8_t> bytes(4096 + 67);
    std::mt19937 rng(7);
    for (auto& b : bytes)
        b = std::uint8_t(rng());
    for (std::size_t offset : {0, 1, 3, 15}) {
        for (std::size_t length : {0, 1, 15, 16, 63, 64, 65, 127, 1000, 4096}) {
            const std::uint8_t* p = bytes.data() + offset;
            const std::uint64_t plain = std::accumulate(p, p + length, std::uint64_t(0));
            EXPECT_EQ(byteSum(p, length), plain) << offset << "+" << length;
        }
    }
}

TEST(DataBuffer, AccessesNestAndAReplacedBufferLivesUntilReleased)
{
    DataBuffer buffer;
    buffer.resetBuffer(16);
    std::uint8_t* first = buffer.accessBytes();
    std::uint8_t* again = buffer.accessBytes();
    EXPECT_EQ(first, again);
    EXPECT_EQ(buffer.accessCount(), 2);

    buffer.resetBuffer(32); // replaced while a worker still holds the old bytes
    first[15] = 0x12;       // must still be valid memory (checked under ASan)
    EXPECT_EQ(buffer.bufferSize(), 32u);
    EXPECT_EQ(buffer.constData()[15], 0xFF);

    buffer.releaseBytes();
    buffer.releaseBytes();
    EXPECT_EQ(buffer.accessCount(), 0);
    {
        BufferAccess access(buffer);
        EXPECT_EQ(access.size(), 32u);
        access.data()[0] = 0;
        EXPECT_EQ(buffer.accessCount(), 1);
    }
    EXPECT_EQ(buffer.accessCount(), 0);
    EXPECT_EQ(buffer.checksum(), 31u * 0xFF);
}

// A worker taking an access while the owner replaces the buffer must get the size of the very
// bytes it got, or it reads past a small buffer. Every installed allocation is logged with its
// size under a lock the resetting thread holds across the reset, so the worker can look up what
// its pointer really holds: no other allocation can reuse that address while the access keeps
// the bytes alive.
TEST(DataBuffer, AccessPairsTheBytesWithTheirOwnSizeWhileAnotherThreadResets)
{
    DataBuffer buffer;
    std::mutex logMutex;
    std::unordered_map<const std::uint8_t*, std::uint32_t> sizeOf;
    auto reset = [&](std::uint32_t size) {
        std::lock_guard lock(logMutex);
        buffer.resetBuffer(size);
        sizeOf[buffer.constData()] = size;
    };
    reset(16);

    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        constexpr std::uint32_t kSizes[] = {16, 4096, 48, 65536};
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i)
            reset(kSizes[i % 4]);
    });

    int accesses = 0;
    int mismatches = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mismatches == 0 && accesses < 3000000 && std::chrono::steady_clock::now() < deadline) {
        BufferAccess access(buffer);
        std::lock_guard lock(logMutex);
        mismatches += sizeOf.at(access.data()) != access.size();
        ++accesses;
    }
    stop = true;
    resetter.join();
    EXPECT_EQ(mismatches, 0) << "a size from another allocation after " << accesses << " accesses";
}
