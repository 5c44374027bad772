/*
 * Tests downloadFirmware against a scripted bootloader that stores each 512-byte bulk-out and
 * returns the stored data on 512-byte reads. A download reopens the link and sends a write frame,
 * the image's whole 512-byte blocks, an 8-byte trailer frame and a read frame. It then reads each
 * block back to compare and sends control request 0x52 only when all of that succeeded. The tests
 * check the frames, transfer counts and progress, and how each failure ends the download.
 */
#include "LinkFixture.h"

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;

class FirmwareTest : public LinkFixture
{
protected:
    /// A bootloader that keeps what it is given and hands it back on a read.
    void scriptBootloader()
    {
        // A 512-byte read returns the next stored block and advances the cursor; any other read
        // gets zeros.
        usb.bulkInResponder = [this](int size) {
            if (size == 512) {
                QByteArray b = m_flash.mid(m_readAt, 512);
                m_readAt += 512;
                return Reply(b);
            }
            return Reply(QByteArray(size, '\0'));
        };
        // Only 512-byte bulk-outs count as stored data; frames of other sizes are left out.
        usb.onCall = [this](const UsbCall& c) {
            if (c.kind == Kind::BulkOut && c.size == 512)
                m_flash += c.data;
        };
    }

    bool download(const QByteArray& image)
    {
        return device.downloadFirmware(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                       std::uint32_t(image.size()));
    }

    // The bootloader's memory and read cursor; looping tests reset both.
    QByteArray m_flash;
    int m_readAt = 0;
};

struct ImageCase
{
    int length;
    int blocks;
    std::vector<int> progress;
};

TEST_F(FirmwareTest, WholeBlocksThenTrailerThenReadBackThenRestart)
{
    // Blocks are the whole 512s before the last 8 bytes: (1544 − 8) / 512 = 3. 1550 also gives 3,
    // with the trailer taken from offset 1536. 519 gives 0 and 520 gives 1. Progress runs once per
    // block for the write, then again for the read-back.
    const ImageCase cases[] = {
        {1544, 3, {33, 66, 100, 33, 66, 100}},
        {1550, 3, {33, 66, 100, 33, 66, 100}}, // bytes 1544.. are never sent
        {8, 0, {}},
        {519, 0, {}},
        {520, 1, {100, 100}},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.length);
        usb.clearCalls();
        sink.events.clear();
        sink.positions.clear();
        m_flash.clear();
        m_readAt = 0;
        scriptBootloader();
        const QByteArray image = countingBytes(c.length, 3);
        const int n = c.blocks * 512;

        EXPECT_TRUE(download(image));

        // A fresh open: the bootloader is a new device.
        EXPECT_EQ(usb.sequence().mid(0, 5),
                  QStringList({"close", "find-busses", "find-devices", "devices", "open"}));
        const auto frames = usb.frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(byteAt(frames[0], 0), 0x05);
        EXPECT_EQ(byteAt(frames[0], 1), 0x00);
        EXPECT_EQ(le16(frames[0], 2), 512u);
        // The write frame spans 10240 to 10240 + n.
        EXPECT_EQ(le32(frames[0], 4), 10240u + n);
        EXPECT_EQ(le32(frames[0], 8), 10240u);
        EXPECT_TRUE(zeroFrom(frames[0], 12));
        EXPECT_EQ(byteAt(frames[1], 0), 0x11);
        EXPECT_EQ(byteAt(frames[1], 1), 0);
        EXPECT_EQ(frames[1].mid(2, 8), image.mid(n, 8));
        EXPECT_TRUE(zeroFrom(frames[1], 10));
        EXPECT_EQ(byteAt(frames[2], 0), 0x03);
        // After its own first byte, the read frame repeats the write frame's fields.
        EXPECT_EQ(frames[2].mid(1), frames[0].mid(1));
        EXPECT_EQ(m_flash, image.left(n));
        // Three frame answers plus one per block read back.
        EXPECT_EQ(usb.count(Kind::BulkIn), 3 + c.blocks);

        const auto controls = usb.callsOf(Kind::Control);
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_EQ(controls[0].request, 0x52);
        EXPECT_EQ(usb.sequence().last(), QStringLiteral("control"));

        EXPECT_EQ(sink.events.mid(0, 3), QStringList({"text:1:Writting..:1:1", "progress:0", "show:1"}));
        EXPECT_TRUE(sink.events.contains(QStringLiteral("text:1:Verifying..:1:0")));
        EXPECT_EQ(sink.middlePositions(), c.progress);
    }
}

TEST_F(FirmwareTest, AFileShorterThanTheTrailerSendsNothing)
{
    // 7 bytes is shorter than the 8-byte trailer, so the download is refused before any sink
    // event.
    EXPECT_FALSE(download(countingBytes(7)));
    EXPECT_TRUE(usb.frames().empty());
    EXPECT_EQ(usb.count(Kind::Control), 0);
    EXPECT_TRUE(sink.events.isEmpty());
}

TEST_F(FirmwareTest, NoProgrammerNoDownload)
{
    usb.bus.clear();
    EXPECT_FALSE(download(countingBytes(1544)));
    EXPECT_TRUE(usb.frames().empty());
}

TEST_F(FirmwareTest, AMismatchFailsWithoutRestartButEveryBlockIsCompared)
{
    scriptBootloader();
    usb.onCall = [this](const UsbCall& c) {
        if (c.kind == Kind::BulkOut && c.size == 512) {
            QByteArray b = c.data;
            if (m_flash.size() == 512)
                b[17] = char(b[17] ^ 1); // the second block does not stick
            m_flash += b;
        }
    };
    EXPECT_FALSE(download(countingBytes(1544)));
    // Three frame answers plus all three blocks, although the second block already differs.
    EXPECT_EQ(usb.count(Kind::BulkIn), 6);
    EXPECT_EQ(usb.count(Kind::Control), 0);
    EXPECT_EQ(sink.events.mid(sink.events.size() - 2), QStringList({"progress:0", "show:0"}));
}

TEST_F(FirmwareTest, AFailedBlockStillSendsTheTrailerAndReadsBack)
{
    scriptBootloader();
    usb.failNth(Kind::BulkOut, 3, -110); // frame, block 1, block 2 fails
    EXPECT_FALSE(download(countingBytes(1544)));
    const auto frames = usb.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(byteAt(frames[1], 0), 0x11);
    EXPECT_EQ(byteAt(frames[2], 0), 0x03);
    EXPECT_EQ(usb.written().size(), 3u + 2); // block 3 is not sent
    EXPECT_EQ(usb.count(Kind::Control), 0);
}

TEST_F(FirmwareTest, AFailedReadBackBlockEndsTheDownload)
{
    scriptBootloader();
    usb.failNth(Kind::BulkIn, 4, -110); // the read frame's answer is the 3rd, then block 1 fails
    EXPECT_FALSE(download(countingBytes(1544)));
    EXPECT_EQ(usb.count(Kind::BulkIn), 4);
    EXPECT_EQ(usb.count(Kind::Control), 0);
}

} // namespace
} // namespace kq::test
