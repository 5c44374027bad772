/*
 * Tests TracingBackend, which forwards every call to a wrapped backend and writes one line per
 * call, to a QIODevice or a file. A line shows the call's arguments, its result and every byte
 * moved, in upper-case hex. A "+ms" prefix appears once a clock is set. The file also checks that
 * LibusbBackend refuses calls with kNoUsbHandle or an unknown token, and that
 * describeOperatingSystem gives a single line ending in the bitness.
 */
#include "LinkFixture.h"

#include "link/LibusbBackend.h"
#include "link/OperatingSystem.h"
#include "link/TracingBackend.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QTemporaryDir>

namespace kq::test {
namespace {

TEST(Trace, OneGreppableLinePerCallWithEveryByte)
{
    ScriptedUsb usb;
    usb.bulkIn.push_back(Reply(countingBytes(64, 1)));
    usb.control[0x54].push_back(Reply(QByteArray("BOOT\0", 5)));
    // Claims 1 and 2 bracket the frame exchange's write and read, so the block send's claim is the
    // one refused.
    usb.failNth(UsbCall::Kind::Claim, 3, -16);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        TracingBackend trace(usb, &out);
        FakeClock clock;
        CQDDevice device(trace, clock);
        ASSERT_TRUE(device.openProgrammer());
        // Three bytes set and the rest zero, so the traced frame ends in 61 " 00" groups.
        device.frame().fill(0);
        device.frame()[0] = 0x03;
        device.frame()[1] = 0x24;
        device.frame()[2] = 0x08;
        ASSERT_TRUE(device.exchangeFrame());
        const std::uint8_t block[3] = {0xDE, 0xAD, 0x01};
        // The refused claim leaves no bulk-out and no release in the trace.
        EXPECT_FALSE(device.sendBlock(block, 3)); // claim refused
        // The control request needs no claim and offers a 512-byte buffer; the trace shows the
        // five bytes answered.
        device.vendorRequest(VendorRequestCode::TypeReq, 0);
    }
    const QList<QByteArray> lines = out.data().split('\n');
    const QByteArray frameOut = "03 24 08" + QByteArray(" 00").repeated(61);
    const QByteArray frameIn = countingBytes(64, 1).toHex(' ').toUpper();
    const QList<QByteArray> expected = {
        "init",
        "find-busses rc=1",
        "find-devices rc=1",
        "devices n=1",
        "open rc=1 bus=1 dev=2 vid=0x0314 pid=0x1011",
        "claim if=0 rc=0",
        "bulk-out ep=0x02 len=64 rc=64 data=" + frameOut,
        "release if=0 rc=0",
        "claim if=0 rc=0",
        "bulk-in ep=0x81 len=64 rc=64 data=" + frameIn,
        "release if=0 rc=0",
        "claim if=0 rc=-16",
        "control type=0xC0 req=0x54 value=0x0000 index=0x0000 len=512 rc=5 data=42 4F 4F 54 00",
        "close",
        "",
    };
    EXPECT_EQ(lines, expected);
}

TEST(Trace, FailedTransfersShowWhatWasOfferedAndNothingReceived)
{
    ScriptedUsb usb;
    usb.failNth(UsbCall::Kind::BulkOut, 1, -110);
    usb.failNth(UsbCall::Kind::BulkIn, 1, -110);
    // A failed open is traced with rc=0.
    usb.openFails = true;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TracingBackend trace(usb, &out);
    const std::uint8_t bytes[2] = {0x0A, 0xFF};
    std::uint8_t in[4] = {};
    // Handle 7 comes from no open; the scripted backend does not check handles.
    trace.bulkWrite(7, 0x02, bytes, 2, 1000);
    trace.bulkRead(7, 0x81, in, 4, 1000);
    // Bus 3, address 4 show up in the open line as bus=3 dev=4.
    trace.open(ScriptedUsb::programmerAt(3, 4));
    EXPECT_EQ(out.data(), QByteArray("bulk-out ep=0x02 len=2 rc=-110 data=0A FF\n"
                                     "bulk-in ep=0x81 len=4 rc=-110 data=\n"
                                     "open rc=0 bus=3 dev=4 vid=0x0314 pid=0x1011\n"));
}

TEST(Trace, LinesCarryTheTimeSinceTheTraceBeganOnItsClock)
{
    ScriptedUsb usb;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TracingBackend trace(usb, &out);
    FakeClock clock;
    trace.findBusses();
    // Lines before a clock is set carry no time prefix; the first line after setClock shows +0.
    trace.setClock(&clock);
    trace.findBusses();
    // Advancing the fake clock by 1500 ms shows up as +1500 on the next line.
    clock.now += 1500; // a transfer's time-out, say
    trace.findDevices();
    EXPECT_EQ(out.data(), QByteArray("find-busses rc=1\n+0 find-busses rc=1\n+1500 find-devices rc=1\n"));
}

TEST(Trace, AFileTraceIsOnDiskBeforeTheTracerEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("usb.trace"));
    ScriptedUsb usb;
    TracingBackend trace(usb, path);
    ASSERT_TRUE(trace.isTracing());
    trace.findBusses();
    // The file is read while the tracer is still alive, so each line must already have reached the
    // disk.
    EXPECT_EQ(readFile(path), QByteArray("find-busses rc=1\n"));

    // The parent directory does not exist, so the trace file cannot be opened.
    TracingBackend nowhere(usb, dir.filePath(QStringLiteral("missing/dir/usb.trace")));
    EXPECT_FALSE(nowhere.isTracing());
    EXPECT_FALSE(nowhere.errorString().isEmpty());
    // Without a trace file, calls are still forwarded, and the scripted scan reports 1.
    EXPECT_EQ(nowhere.findBusses(), 1); // still forwards
}

TEST(LibusbBackendTest, NoHandleNeverReachesTheLibrary)
{
    LibusbBackend usb;
    usb.init();
    std::uint8_t buffer[8] = {};
    // Every call made with kNoUsbHandle returns a negative result.
    EXPECT_LT(usb.claimInterface(kNoUsbHandle, 0), 0);
    EXPECT_LT(usb.releaseInterface(kNoUsbHandle, 0), 0);
    EXPECT_LT(usb.bulkWrite(kNoUsbHandle, 2, buffer, 8, 10), 0);
    EXPECT_LT(usb.bulkRead(kNoUsbHandle, 0x81, buffer, 8, 10), 0);
    EXPECT_LT(usb.controlMsg(kNoUsbHandle, 0xC0, 0x54, 0, 0, buffer, 8, 10), 0);
    EXPECT_LT(usb.close(kNoUsbHandle), 0);
    // A token that is not in the library's list is not opened.
    UsbDeviceInfo bogus = ScriptedUsb::programmerAt(1, 1);
    // A token that was never listed is not opened and yields kNoUsbHandle.
    bogus.token = 0x1234;
    usb.findBusses();
    usb.findDevices();
    EXPECT_EQ(usb.open(bogus), kNoUsbHandle);
    // Any device the library lists has a non-zero token; with no devices the loop checks nothing.
    for (const UsbDeviceInfo& d : usb.devices())
        EXPECT_NE(d.token, 0u);
}

TEST(OperatingSystemTest, OneLineWithTheBitness)
{
    const QString os = describeOperatingSystem();
    EXPECT_FALSE(os.contains(QLatin1Char('\n')));
    // On failure the description is printed, so the actual text can be seen.
    EXPECT_TRUE(os.endsWith(QLatin1String("-bit"))) << os.toStdString();
}

} // namespace
} // namespace kq::test
