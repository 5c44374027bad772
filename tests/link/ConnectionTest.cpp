/*
 * These tests drive ConnectionMonitor over a CQDDevice that talks to a ScriptedUsb and a
 * FakeClock. They check the three flags (present, opened, connected) and the Change each pollTick
 * returns. Presence comes from scanTick, from the deviceArrived and deviceRemoved notifications,
 * or from busScanTick. A pollTick opens a device that is present but not open. A later tick sends
 * two control requests to identify it and reports Connected once; removal reports Disconnected.
 * UsbHotplugMonitor's check of the product string is tested alongside.
 */
#include "LinkTestSupport.h"
#include "ScriptedUsb.h"

#include "link/CQDDevice.h"
#include "link/ConnectionMonitor.h"
#include "link/UsbHotplugMonitor.h"

#include <gtest/gtest.h>

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;
using Change = ConnectionChange;

class ConnectionTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so usb and clock exist before the device uses them,
    // and the device exists before the monitor.
    ConnectionTest() : device(usb, clock), monitor(device) { programmerAnswers("KQ3857V-FW"); }

    void programmerAnswers(const QByteArray& type)
    {
        // Default replies to the two control requests whose answers the tests read back as
        // programmer type and version.
        usb.controlDefault[0x54] = Reply(type);
        usb.controlDefault[0x56] = Reply(QByteArray("2.10"));
    }

    /// Flags as one word: P(resent) O(pened) C(onnected), '-' for a clear flag.
    QString flags() const
    {
        return QString() + (monitor.devicePresent() ? 'P' : '-') + (monitor.deviceOpened() ? 'O' : '-') +
               (monitor.connected() ? 'C' : '-');
    }

    ScriptedUsb usb;
    FakeClock clock;
    CQDDevice device;
    ConnectionMonitor monitor;
};

TEST_F(ConnectionTest, StartingWithTheProgrammerAttached)
{
    // A scan both finds the programmer and opens it in the same step.
    monitor.scanTick();
    EXPECT_EQ(flags(), QStringLiteral("PO-"));

    EXPECT_EQ(monitor.pollTick(), Change::Connected);
    EXPECT_EQ(flags(), QStringLiteral("POC"));
    // The type answer "KQ3857V-FW" is reported as "KQ_3857V".
    EXPECT_EQ(monitor.programmerType(), QStringLiteral("KQ_3857V"));
    EXPECT_EQ(monitor.programmerVersion(), QStringLiteral("2.10"));

    // Connected: shown once, and the poll leaves the bus alone.
    usb.clearCalls();
    // Once connected, ticks report None and send nothing on the bus.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(monitor.pollTick(), Change::None);
    EXPECT_TRUE(usb.calls.empty());
}

TEST_F(ConnectionTest, AnArrivalIsOpenedOnOneTickAndIdentifiedOnTheNext)
{
    // An arrival only marks the device present. Opening waits for the next poll tick, and a
    // repeated arrival has no effect.
    monitor.deviceArrived();
    monitor.deviceArrived(); // a second arrival changes nothing
    EXPECT_EQ(flags(), QStringLiteral("P--"));

    // Each step: an optional notification, then one poll tick.
    const struct
    {
        // Pointer to the notification to call before the tick; nullptr means none.
        void (ConnectionMonitor::*input)();
        const char* flags;
        Change change;
    } steps[] = {
        {nullptr, "PO-", Change::None},
        {nullptr, "POC", Change::Connected},
        {&ConnectionMonitor::deviceArrived, "POC", Change::None},
        {&ConnectionMonitor::deviceRemoved, "---", Change::Disconnected},
        {nullptr, "---", Change::None},
    };
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(step++);
        if (s.input)
            (monitor.*s.input)();
        EXPECT_EQ(monitor.pollTick(), s.change);
        EXPECT_EQ(flags(), QLatin1String(s.flags));
    }
    // One open over the whole sequence, and type and version are cleared after the removal.
    EXPECT_EQ(usb.count(Kind::Open), 1);
    EXPECT_TRUE(monitor.programmerType().isEmpty());
    EXPECT_TRUE(monitor.programmerVersion().isEmpty());
    EXPECT_FALSE(monitor.lastConnected());
}

TEST_F(ConnectionTest, ABootloaderKeepsItsName)
{
    // A "BOOTLOADER" answer is reported as it was received, unlike the firmware type that gets
    // renamed.
    programmerAnswers("BOOTLOADER");
    monitor.scanTick();
    EXPECT_EQ(monitor.pollTick(), Change::Connected);
    EXPECT_EQ(monitor.programmerType(), QStringLiteral("BOOTLOADER"));
}

TEST_F(ConnectionTest, AProgrammerThatNeverIdentifiesStaysOpened)
{
    // With no replies, identification fails on every tick: five ticks times two control requests
    // gives ten. The device stays opened but never connected.
    usb.controlDefault.clear();
    monitor.scanTick();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(monitor.pollTick(), Change::None);
    EXPECT_EQ(flags(), QStringLiteral("PO-"));
    EXPECT_EQ(usb.count(Kind::Control), 10);
}

TEST_F(ConnectionTest, FailedOpensAreRetriedOnEveryTick)
{
    usb.openFails = true;
    // A scan whose open fails leaves the device not even present. After the arrival, each tick
    // retries the open. The four opens are the scan's plus three polls, and the last one succeeds.
    monitor.scanTick();
    EXPECT_EQ(flags(), QStringLiteral("---"));
    monitor.deviceArrived();
    monitor.pollTick();
    monitor.pollTick();
    EXPECT_EQ(flags(), QStringLiteral("P--"));
    usb.openFails = false;
    monitor.pollTick();
    EXPECT_EQ(flags(), QStringLiteral("PO-"));
    EXPECT_EQ(usb.count(Kind::Open), 4);
}

TEST_F(ConnectionTest, AFirmwareUpdateStartsOverWithAScanASecondLater)
{
    monitor.scanTick();
    monitor.pollTick();
    // programmerRestarted clears every flag and returns 1000. The next tick reports the loss, and
    // a fresh scan reconnects.
    EXPECT_EQ(monitor.programmerRestarted(), 1000);
    EXPECT_EQ(flags(), QStringLiteral("---"));
    EXPECT_EQ(monitor.pollTick(), Change::Disconnected);
    monitor.scanTick();
    EXPECT_EQ(monitor.pollTick(), Change::Connected);
}

TEST_F(ConnectionTest, BusScansStandInForHotPlugEvents)
{
    usb.bus.clear();
    monitor.busScanTick();
    EXPECT_EQ(flags(), QStringLiteral("---"));

    usb.bus = {ScriptedUsb::programmerAt(1, 4)};
    // The bus scan only sets presence; the poll ticks open and then identify the device.
    monitor.busScanTick();
    EXPECT_EQ(flags(), QStringLiteral("P--"));
    monitor.pollTick();
    EXPECT_EQ(monitor.pollTick(), Change::Connected);
    monitor.busScanTick();
    EXPECT_EQ(flags(), QStringLiteral("POC"));

    // Re-enumerated at a new address between two scans (the switch to the bootloader): the old
    // handle is useless, so it counts as a removal and an arrival.
    usb.bus = {ScriptedUsb::programmerAt(1, 5)};
    monitor.busScanTick();
    EXPECT_EQ(flags(), QStringLiteral("P--"));
    // Because the scan already cleared the flags, this tick reports Disconnected rather than a new
    // connection.
    EXPECT_EQ(monitor.pollTick(), Change::Disconnected);

    usb.bus.clear();
    monitor.busScanTick();
    EXPECT_EQ(flags(), QStringLiteral("---"));
    // The scans only look; both opens were the poll's.
    EXPECT_EQ(usb.count(Kind::Open), 2);
}

TEST(HotplugProduct, ThePRODUCTPropertyNamesTheProgrammer)
{
    // Three slash-separated hex fields are expected. Leading zeros in the first field and a
    // different last field are accepted. Another middle field, another first field, a missing
    // separator or an empty string are rejected.
    EXPECT_TRUE(UsbHotplugMonitor::isProgrammerProduct("314/1011/100"));
    EXPECT_TRUE(UsbHotplugMonitor::isProgrammerProduct("0314/1011/0"));
    EXPECT_FALSE(UsbHotplugMonitor::isProgrammerProduct("314/1012/100"));
    EXPECT_FALSE(UsbHotplugMonitor::isProgrammerProduct("46d/c52b/1200"));
    EXPECT_FALSE(UsbHotplugMonitor::isProgrammerProduct("3141011"));
    EXPECT_FALSE(UsbHotplugMonitor::isProgrammerProduct(""));
}

TEST(HotplugMonitor, SaysWhyWhenItCannotWatch)
{
    UsbHotplugMonitor monitor;
    // Holds whether or not watching is possible here: active exactly when no reason is given.
    EXPECT_EQ(monitor.isActive(), monitor.reason().isEmpty());
}

} // namespace
} // namespace kq::test
