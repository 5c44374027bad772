/*
 * Tests ImageBuffer as a sparse image with addresses up to 4 GiB. Storage follows only the bytes
 * written, so `dataSize()` counts them while `length()` is one past the highest written address.
 * `copyOut()` gives 0xFF for every byte that was never written or lies out of range. A seeded
 * random test checks overlapping writes against a byte map, where later writes win. Another checks
 * that back-to-back ascending writes merge into one segment.
 */
#include "files/ImageBuffer.h"

#include "support/TestData.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kq {
namespace {

using test::Bytes;

TEST(ImageBuffer, HighAddressCostsOnlyItsOwnBytes)
{
    // 16 bytes at 0x7FFF0000 make the length 0x7FFF0010 while only 16 bytes are stored.
    ImageBuffer image;
    const Bytes data = test::toBytes(test::randomBytes(16, 1));
    ASSERT_TRUE(image.write(0x7FFF0000, data.data(), data.size()));

    EXPECT_EQ(image.length(), 0x7FFF0010u);
    EXPECT_EQ(image.dataSize(), 16u);

    Bytes window(32);
    // The window starts 8 bytes below the data, so bytes 0-7 and 24-31 were never written and read
    // as 0xFF, while 8-23 are the data.
    image.copyOut(0x7FFEFFF8, window.data(), window.size());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(window[i], 0xFF) << i;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), window.begin() + 8));
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(window[i], 0xFF) << i;
}

TEST(ImageBuffer, EmptyImageAndReadsPastTheEndGiveFF)
{
    ImageBuffer image;
    EXPECT_EQ(image.length(), 0u);
    const Bytes one{0x12};
    // One byte at address 2 makes the image 3 bytes long; unwritten bytes before it and bytes past
    // its end both read as 0xFF.
    image.write(2, one.data(), 1);
    Bytes out(6, 0);
    image.copyOut(0, out.data(), out.size());
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x12, 0xFF, 0xFF, 0xFF}));
    // A start past 4 GiB lies wholly outside the address range and still just fills the output
    // with 0xFF.
    image.copyOut(0xFFFFFFFFull + 5, out.data(), out.size());
    EXPECT_EQ(out, Bytes(6, 0xFF));
}

TEST(ImageBuffer, WriteRunningPastFourGiBIsRefusedAndChangesNothing)
{
    ImageBuffer image;
    const Bytes data = test::toBytes(test::randomBytes(16, 1));
    // 0xFFFFFFF0 + 16 = 0x100000000, exactly 4 GiB, which is accepted. Starting one byte higher
    // ends at 0x100000001, so that write is refused and the earlier 16 bytes stay.
    EXPECT_TRUE(image.write(0xFFFFFFF0u, data.data(), 16)); // ends exactly at 4 GiB
    EXPECT_EQ(image.length(), 0x100000000ull);
    EXPECT_FALSE(image.write(0xFFFFFFF1u, data.data(), 16));
    EXPECT_EQ(image.dataSize(), 16u);
    Bytes back(16);
    image.copyOut(0xFFFFFFF0u, back.data(), 16);
    EXPECT_EQ(back, data);
}

// Every order of writes - ascending, descending, overlapping, nested - must read back exactly as
// a byte-by-byte model says, with later writes winning.
TEST(ImageBuffer, RandomWritesMatchAByteModel)
{
    // A fixed seed makes every round repeatable, so a failing round number can be rerun.
    std::mt19937 rng(3857);
    for (int round = 0; round < 200; ++round) {
        ImageBuffer image;
        std::map<std::uint32_t, std::uint8_t> model;
        const int writes = 1 + int(rng() % 12);
        for (int w = 0; w < writes; ++w) {
            // Addresses below 200 with lengths up to 40 end at most at byte 238, inside the
            // 260-byte window read back.
            const std::uint32_t address = rng() % 200;
            const Bytes data = test::toBytes(test::randomBytes(int(1 + rng() % 40), rng()));
            ASSERT_TRUE(image.write(address, data.data(), data.size()));
            for (std::size_t i = 0; i < data.size(); ++i)
                model[address + std::uint32_t(i)] = data[i];
        }
        // The highest written address plus one is the length. The map counts each address once, so
        // overlapping bytes count once in `dataSize`.
        ASSERT_EQ(image.length(), model.rbegin()->first + 1u) << "round " << round;
        ASSERT_EQ(image.dataSize(), model.size()) << "round " << round;
        Bytes expected(260, 0xFF);
        for (const auto& [address, value] : model)
            expected[address] = value;
        Bytes actual(260, 0);
        image.copyOut(0, actual.data(), actual.size());
        ASSERT_EQ(actual, expected) << "round " << round;
        // An unaligned window into the middle reads the same bytes.
        Bytes part(37, 0);
        // Reads bytes 51-87, starting and ending mid-write, to exercise copies that begin and end
        // inside segments.
        image.copyOut(51, part.data(), part.size());
        ASSERT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + 51)) << "round " << round;
    }
}

TEST(ImageBuffer, AscendingRecordsGrowOneSegment)
{
    ImageBuffer image;
    // 4096 writes of 32 bytes, each starting where the previous one ended, must join into one
    // segment of 0x20000 bytes.
    for (std::uint32_t a = 0; a < 0x20000; a += 32) {
        const Bytes data = test::toBytes(test::randomBytes(32, a));
        image.write(a, data.data(), data.size());
    }
    EXPECT_EQ(image.segmentCount(), 1u);
    EXPECT_EQ(image.length(), 0x20000u);
}

} // namespace
} // namespace kq
