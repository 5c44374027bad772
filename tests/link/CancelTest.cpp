// Stopping an erase, write or read through the cancel token: where each one stops, what it leaves
// in the caller's bytes, and how the programmer is brought back in step after a broken data phase.

#include "LinkFixture.h"

#include "link/CancelToken.h"

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;

constexpr int kRestartRequest = 0x52;

class CancelTest : public LinkFixture
{
protected:
    CancelTest() { device.setCancelToken(&token); }

    /// Sets the token once the transport has seen `after` calls of `kind`.
    void cancelAfter(Kind kind, int after)
    {
        usb.onCall = [this, kind, after](const UsbCall& c) {
            if (c.kind == kind && usb.count(kind) >= after)
                token.request();
        };
    }

    CancelToken token;
};

TEST_F(CancelTest, AnEraseStopsPollingAndTheProgrammerStaysInStep)
{
    const ChipRecord chip = makeChip("SPI FLASH", 1024 * 1024, 256);
    QByteArray busy(64, '\0');
    busy[0] = char(kEraseBusy);
    usb.bulkInResponder = [busy](int) { return Reply(busy); };
    cancelAfter(Kind::BulkIn, 5); // the erase frame's answer, then four busy polls

    EXPECT_FALSE(device.eraseChip(chip, false));
    EXPECT_TRUE(device.wasCancelled());
    EXPECT_FALSE(device.restartedAfterCancel());
    EXPECT_EQ(usb.count(Kind::BulkIn), 5);
    // Every poll was answered: nothing needs restarting, the handle stays open.
    EXPECT_EQ(usb.count(Kind::Control), 0);
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(sink.events.last(), QStringLiteral("show:0"));
}

TEST_F(CancelTest, AWriteStopsBetweenBlocksAndRestartsTheProgrammer)
{
    const ChipRecord chip = makeChip("25 EEPROM", 256, 16);
    const QByteArray data = countingBytes(256);
    cancelAfter(Kind::BulkOut, 4); // the frame, then three blocks

    EXPECT_FALSE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), false));
    EXPECT_TRUE(device.wasCancelled());
    EXPECT_TRUE(device.restartedAfterCancel());
    EXPECT_EQ(usb.written().size(), 4u);
    // The programmer still expected 13 blocks: the restart request puts it back to a known state,
    // and the stale handle goes.
    const std::vector<UsbCall> controls = usb.callsOf(Kind::Control);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls.front().request, kRestartRequest);
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(sink.events.last(), QStringLiteral("show:0"));
}

TEST_F(CancelTest, ACancelledReadLeavesTheCallersBytesAsTheyWere)
{
    const ChipRecord chip = makeChip("SPI FLASH", 256, 16, 0x1000, 64, 0x1000);
    usb.bulkInResponder = [](int size) { return Reply(QByteArray(size, '\x5A')); };
    cancelAfter(Kind::BulkIn, 18); // the OTP pass has begun: the whole main array has arrived

    QByteArray destination(256 + 64, '\x11');
    EXPECT_FALSE(
        device.readChip(chip, reinterpret_cast<std::uint8_t*>(destination.data()), ReadMode::Read, true));
    EXPECT_TRUE(device.wasCancelled());
    EXPECT_EQ(destination, QByteArray(256 + 64, '\x11'));
    EXPECT_TRUE(device.restartedAfterCancel());
}

TEST_F(CancelTest, ATokenSetBeforeTheStartSendsNothing)
{
    token.request();
    const ChipRecord chip = makeChip("SPI FLASH", 256, 16);
    QByteArray bytes(256, '\0');
    EXPECT_FALSE(device.eraseChip(chip, false));
    EXPECT_FALSE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(bytes.constData()), false));
    EXPECT_FALSE(device.readChip(chip, reinterpret_cast<std::uint8_t*>(bytes.data()), ReadMode::Read, false));
    EXPECT_TRUE(device.wasCancelled());
    EXPECT_EQ(usb.count(Kind::BulkOut), 0);
    EXPECT_TRUE(device.isOpen());
}

} // namespace
} // namespace kq::test
