/*
 * Tests readChip over the scripted transport. Each test queues a 64-byte answer for the command
 * frame and then the chip's bytes in blocks, calls readChip, and checks the frames written, the
 * bulk reads, the destination buffer and the progress events the sink saw. Together they show that
 * the main array is read block by block and the OTP area is read only when asked and lands after
 * the main array. They also show that a failed block or frame leaves the buffer as it was.
 */
#include "LinkFixture.h"

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;

class ReadTest : public LinkFixture
{
protected:
    /// Scripts the answers of a read: the frame's answer, then the chip's bytes in blocks.
    void scriptRead(const QByteArray& bytes, int blockSize)
    {
        // The first bulk read answers the exchanged command frame, so the chip's bytes begin with
        // the second read.
        usb.bulkIn.push_back(Reply(QByteArray(64, '\0')));
        // With 128 bytes and blocks of 8 this queues 16 replies; if the size is not a multiple of
        // blockSize, the last reply is shorter.
        for (int at = 0; at < bytes.size(); at += blockSize)
            usb.bulkIn.push_back(Reply(bytes.mid(at, blockSize)));
    }
};

TEST_F(ReadTest, EepromIsReadPageByPage)
{
    const QByteArray chipBytes = countingBytes(128, 5);
    scriptRead(chipBytes, 8);
    std::vector<std::uint8_t> buffer(128, 0xFF);

    EXPECT_TRUE(device.readChip(makeChip("24 EEPROM", 128, 8), buffer.data(), ReadMode::Read, false));

    const auto frames = usb.frames();
    ASSERT_EQ(frames.size(), 1u);
    // The frame lays out its fields in little-endian: a 16-bit block size at offset 2, a 32-bit
    // end at offset 4 and a 32-bit start at offset 8. Here that is 8, 128 and 0.
    EXPECT_EQ(byteAt(frames[0], 0), 0x03);
    EXPECT_EQ(byteAt(frames[0], 1), 0x24);
    EXPECT_EQ(le16(frames[0], 2), 8u);
    EXPECT_EQ(le32(frames[0], 4), 128u);
    EXPECT_EQ(le32(frames[0], 8), 0u);
    // Byte 18 is 0 for the main-array pass and 1 for the OTP pass.
    EXPECT_EQ(byteAt(frames[0], 18), 0);
    const auto reads = usb.callsOf(Kind::BulkIn);
    // 17 reads are one 64-byte frame answer plus 128 / 8 = 16 blocks.
    ASSERT_EQ(reads.size(), 17u);
    // Index 0 is the frame answer, so only the later reads are checked against the block size.
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].size, 8);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer.data()), 128), chipBytes);
    EXPECT_EQ(sink.events.first(), QStringLiteral("text:1:Reading..:1:1"));
    // One middle progress position per block, ending at 100.
    EXPECT_EQ(sink.middlePositions().size(), 16u);
    EXPECT_EQ(sink.middlePositions().back(), 100);
}

TEST_F(ReadTest, ATimedOutBlockLeavesTheBufferUnchanged)
{
    scriptRead(countingBytes(128, 5), 8);
    // Call 1 is the frame answer, so the 11th bulk read, the tenth block, times out.
    usb.failNth(Kind::BulkIn, 1 + 10, -110);
    std::vector<std::uint8_t> buffer(128, 0xA5);

    EXPECT_FALSE(device.readChip(makeChip("24 EEPROM", 128, 8), buffer.data(), ReadMode::Read, false));

    EXPECT_EQ(buffer, std::vector<std::uint8_t>(128, 0xA5));
    // The read stops at the failed block: 1 frame answer + 10 blocks.
    EXPECT_EQ(usb.count(Kind::BulkIn), 11); // no block after the failed one
    EXPECT_EQ(sink.events.mid(sink.events.size() - 2), QStringList({"progress:0", "show:0"}));
}

TEST_F(ReadTest, OtpAreaLandsAfterTheMainArray)
{
    ChipRecord chip = makeChip("SPI FLASH", 256, 32, 0x1000, 64, 0x1000);
    const QByteArray main = countingBytes(256, 1);
    const QByteArray otp = countingBytes(64, 9);
    scriptRead(main, 32);
    scriptRead(otp, 64);
    std::vector<std::uint8_t> buffer(320, 0);

    EXPECT_TRUE(device.readChip(chip, buffer.data(), ReadMode::Verify, true));

    const auto frames = usb.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(byteAt(frames[1], 0), 0x03);
    EXPECT_EQ(le16(frames[1], 2), 64u);
    // For the OTP pass the end is start + size: 0x1000 + 64 = 0x1040.
    EXPECT_EQ(le32(frames[1], 4), 0x1040u);
    EXPECT_EQ(le32(frames[1], 8), 0x1000u);
    EXPECT_EQ(byteAt(frames[1], 18), 1);
    // The buffer holds 256 + 64 = 320 bytes, and the OTP bytes follow the main array directly.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer.data()), 320), main + otp);
    EXPECT_EQ(sink.events.first(), QStringLiteral("text:1:Verifying..:1:1"));
    // The test expects the eight 32-byte main blocks to report 10 through 80, and the single
    // 64-byte OTP block to report 100.
    EXPECT_EQ(sink.middlePositions(), std::vector<int>({10, 20, 30, 40, 50, 60, 70, 80, 100}));
}

TEST_F(ReadTest, WithoutTheOtpAreaTheBytesAfterTheMainArrayAreUntouched)
{
    ChipRecord chip = makeChip("SPI FLASH", 256, 32, 0x1000, 64, 0x1000);
    scriptRead(countingBytes(256, 1), 32);
    std::vector<std::uint8_t> buffer(320, 0x77);

    // With the last argument false, only one frame is sent and the 64 bytes after the main array
    // are never written.
    EXPECT_TRUE(device.readChip(chip, buffer.data(), ReadMode::Read, false));

    EXPECT_EQ(usb.frames().size(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 256, buffer.end()),
              std::vector<std::uint8_t>(64, 0x77));
}

TEST_F(ReadTest, TheOtpPassRunsAfterAFailedMainPassButIsNotKept)
{
    ChipRecord chip = makeChip("SPI FLASH", 256, 32, 0x1000, 64, 0x1000);
    scriptRead(countingBytes(256, 1), 32);
    scriptRead(countingBytes(64, 9), 64);
    // The queue holds the frame answer at 0, main blocks at 1 to 8, the OTP frame answer at 9 and
    // the OTP block at 10. Index 3 is the third main block, cut to 31 bytes.
    usb.bulkIn[3] = Reply(QByteArray(31, 'x'));                       // third block arrives short
    // Removing indexes 4 to 8 makes the next queued reply the OTP frame answer. The second frame
    // shows the OTP pass still runs, yet the buffer stays at 0x11.
    usb.bulkIn.erase(usb.bulkIn.begin() + 4, usb.bulkIn.begin() + 9); // the chip sends no more main blocks
    std::vector<std::uint8_t> buffer(320, 0x11);

    EXPECT_FALSE(device.readChip(chip, buffer.data(), ReadMode::Read, true));

    EXPECT_EQ(usb.frames().size(), 2u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(320, 0x11));
}

TEST_F(ReadTest, AFailedFrameEndsTheRead)
{
    ChipRecord chip = makeChip("SPI FLASH", 256, 32, 0x1000, 64, 0x1000);
    // The first bulk-out, the command frame, fails, so no bulk read is ever made.
    usb.failNth(Kind::BulkOut, 1, -19);
    std::vector<std::uint8_t> buffer(320, 0x11);
    EXPECT_FALSE(device.readChip(chip, buffer.data(), ReadMode::Read, true));
    EXPECT_EQ(usb.frames().size(), 1u);
    EXPECT_EQ(usb.count(Kind::BulkIn), 0);
}

} // namespace
} // namespace kq::test
