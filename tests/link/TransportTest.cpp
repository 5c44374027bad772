/*
 * Tests the transport of CQDDevice over the scripted backend. exchangeFrame writes the 64-byte
 * frame on endpoint 0x02 and reads a 64-byte answer on 0x81 back into the frame, with 1000 ms
 * time-outs. Each transfer, both there and in sendBlock and receiveBlock, is bracketed by a claim
 * and a release of interface 0. Vendor requests go out as control requests without a claim. The
 * tests also cover discovery and open: which programmer is opened, how a replaced handle is
 * closed, and that nothing but discovery reaches the bus without a programmer.
 */
#include "LinkFixture.h"

#include <functional>

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;

class TransportTest : public LinkFixture
{
};

TEST_F(TransportTest, ExchangeBracketsEachTransferAndLeavesTheAnswerInTheFrame)
{
    device.frame().fill(0);
    device.frame()[0] = 0x41;
    // The answer is copied over the frame, so after the exchange the frame holds these 64 bytes.
    usb.bulkIn.push_back(Reply(countingBytes(64, 3)));

    ASSERT_TRUE(device.exchangeFrame());

    // Each transfer gets its own claim and release instead of one claim for the whole exchange.
    EXPECT_EQ(usb.sequence(), QStringList({"claim", "out", "release", "claim", "in", "release"}));
    const auto out = usb.callsOf(Kind::BulkOut).at(0);
    EXPECT_EQ(out.endpoint, 0x02);
    EXPECT_EQ(out.size, 64);
    EXPECT_EQ(out.timeoutMs, 1000);
    EXPECT_EQ(byteAt(out.data, 0), 0x41);
    const auto in = usb.callsOf(Kind::BulkIn).at(0);
    EXPECT_EQ(in.endpoint, 0x81);
    EXPECT_EQ(in.size, 64);
    EXPECT_EQ(in.timeoutMs, 1000);
    for (const UsbCall& c : usb.calls) {
        if (c.kind == Kind::Claim || c.kind == Kind::Release) {
            EXPECT_EQ(c.endpoint, 0);
        }
    }
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(device.frame().data()), 64), countingBytes(64, 3));
}

struct ExchangeFault
{
    const char* name;
    std::function<void(ScriptedUsb&)> inject;
    QStringList sequence;
};

TEST_F(TransportTest, ExchangeFailuresReleaseAfterEveryAttemptedTransfer)
{
    const QStringList writeOnly{"claim", "out", "release"};
    const QStringList full{"claim", "out", "release", "claim", "in", "release"};
    // A refused claim is never followed by a release. A transfer that was attempted, even a short
    // or failed one, is always released before the exchange gives up.
    const ExchangeFault faults[] = {
        {"first claim refused", [](ScriptedUsb& u) { u.failNth(Kind::Claim, 1, -16); }, {"claim"}},
        {"short write", [](ScriptedUsb& u) { u.failNth(Kind::BulkOut, 1, 63); }, writeOnly},
        {"write timeout", [](ScriptedUsb& u) { u.failNth(Kind::BulkOut, 1, -110); }, writeOnly},
        {"second claim refused",
         [](ScriptedUsb& u) { u.failNth(Kind::Claim, 2, -16); },
         {"claim", "out", "release", "claim"}},
        {"short answer", [](ScriptedUsb& u) { u.bulkIn.push_back(Reply(QByteArray(63, 'x'))); }, full},
        {"answer timeout", [](ScriptedUsb& u) { u.failNth(Kind::BulkIn, 1, -110); }, full},
    };
    for (const ExchangeFault& f : faults) {
        SCOPED_TRACE(f.name);
        // A fresh backend per case makes the failNth positions count from 1 again.
        ScriptedUsb u;
        FakeClock c;
        CQDDevice d(u, c);
        ASSERT_TRUE(d.openProgrammer());
        // Opening involves no claim or transfer, so the first claim and first bulk-out counted are
        // the exchange's.
        u.clearCalls();
        f.inject(u);

        EXPECT_FALSE(d.exchangeFrame());
        EXPECT_EQ(u.sequence(), f.sequence);

        // Nothing is held over: the next exchange claims afresh and works.
        u.clearCalls();
        // The injection matched only one call, and the short answer was consumed, so the retry
        // sees a working bus.
        EXPECT_TRUE(d.exchangeFrame());
        EXPECT_EQ(u.sequence(), full);
        EXPECT_TRUE(d.isOpen());
    }
}

TEST(TransportNoDevice, WithoutAProgrammerNothingReachesTheBus)
{
    ScriptedUsb usb;
    // No device on the bus, so openProgrammer finds nothing to open.
    usb.bus.clear();
    FakeClock clock;
    CQDDevice device(usb, clock);

    EXPECT_FALSE(device.openProgrammer());
    EXPECT_FALSE(device.isOpen());
    std::uint8_t block[8] = {};
    EXPECT_FALSE(device.exchangeFrame());
    EXPECT_FALSE(device.sendBlock(block, 8));
    EXPECT_FALSE(device.receiveBlock(block, 8));
    QByteArray answer("stale");
    // The stale answer is emptied and a negative result is returned.
    EXPECT_LT(device.vendorRequest(VendorRequestCode::TypeReq, 0, &answer), 0);
    EXPECT_TRUE(answer.isEmpty());
    // Only discovery happened: no open, claim, transfer or control request.
    EXPECT_EQ(usb.sequence(), QStringList({"init", "find-busses", "find-devices", "devices"}));
}

TEST(TransportOpen, OpensTheFirstProgrammerInBusOrder)
{
    ScriptedUsb usb;
    UsbDeviceInfo mouse;
    mouse.bus = 1;
    mouse.address = 1;
    mouse.vendorId = 0x046D;
    mouse.productId = 0xC52B;
    // The list holds another device first, then programmers at (2, 5) and (1, 3). The first
    // programmer in list order is opened, not the one on the lowest bus.
    usb.bus = {mouse, ScriptedUsb::programmerAt(2, 5), ScriptedUsb::programmerAt(1, 3)};
    FakeClock clock;
    CQDDevice device(usb, clock);
    // The device constructor already made the init call, so after clearing, the sequence starts
    // with the bus scan.
    usb.clearCalls();

    ASSERT_TRUE(device.openProgrammer());

    EXPECT_EQ(usb.sequence(), QStringList({"find-busses", "find-devices", "devices", "open"}));
    const UsbCall open = usb.callsOf(Kind::Open).at(0);
    // The scripted open records the bus in value and the address in endpoint.
    EXPECT_EQ(open.value, 2);    // bus
    EXPECT_EQ(open.endpoint, 5); // address
}

TEST(TransportOpen, ANewOpenClosesTheHandleItReplaces)
{
    ScriptedUsb usb;
    FakeClock clock;
    std::vector<UsbHandle> closed;
    {
        CQDDevice device(usb, clock);
        ASSERT_TRUE(device.openProgrammer());
        const UsbHandle first = usb.callsOf(Kind::Open).back().handle;
        // A second open closes the first handle, and only that one.
        ASSERT_TRUE(device.openProgrammer());
        const UsbHandle second = usb.callsOf(Kind::Open).back().handle;
        EXPECT_EQ(usb.closedHandles(), std::vector<UsbHandle>({first}));

        // The programmer left the bus: the old handle goes, and no handle is left.
        usb.bus.clear();
        // A failed reopen still closes the handle it would have replaced, leaving the device
        // without one.
        EXPECT_FALSE(device.openProgrammer());
        EXPECT_FALSE(device.isOpen());
        EXPECT_EQ(usb.closedHandles(), std::vector<UsbHandle>({first, second}));

        usb.bus = {ScriptedUsb::programmerAt(1, 9)};
        ASSERT_TRUE(device.openProgrammer());
        // Closes recorded before the device goes out of scope, compared below with those recorded
        // after.
        closed = usb.closedHandles();
    }
    // The destructor closes the last one.
    EXPECT_EQ(usb.closedHandles().size(), closed.size() + 1);
}

struct BlockCase
{
    int rc;
    bool ok;
};

TEST_F(TransportTest, BlocksSucceedOnlyWithTheExactCount)
{
    // Only an rc equal to the 16 bytes offered counts as success; a short count, 0 or an error
    // fails.
    const BlockCase cases[] = {{16, true}, {15, false}, {0, false}, {-110, false}};
    const QByteArray bytes = countingBytes(16);
    int attempt = 0;
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.rc);
        usb.clearCalls();
        // clearCalls keeps the per-kind counts, so this case's write is the attempt-th bulk-out
        // since construction.
        usb.failNth(Kind::BulkOut, ++attempt, c.rc);
        EXPECT_EQ(device.sendBlock(reinterpret_cast<const std::uint8_t*>(bytes.constData()), 16), c.ok);
        // The release follows even a failed write.
        EXPECT_EQ(usb.sequence(), QStringList({"claim", "out", "release"}));
        EXPECT_EQ(usb.calls.at(1).endpoint, 0x02);
        EXPECT_EQ(usb.calls.at(1).size, 16);
    }
}

TEST(TransportBlocks, ReceiveBlockCountsAndCopies)
{
    const BlockCase cases[] = {{8, true}, {7, false}, {-110, false}};
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.rc);
        ScriptedUsb usb;
        FakeClock clock;
        CQDDevice device(usb, clock);
        ASSERT_TRUE(device.openProgrammer());
        usb.clearCalls();
        // A non-negative rc is scripted as a reply of exactly that many bytes; a negative one as
        // an error with no bytes.
        usb.bulkIn.push_back(c.rc >= 0 ? Reply(countingBytes(c.rc, 1)) : Reply::error(c.rc));
        std::uint8_t dest[8] = {};
        EXPECT_EQ(device.receiveBlock(dest, 8), c.ok);
        EXPECT_EQ(usb.sequence(), QStringList({"claim", "in", "release"}));
        EXPECT_EQ(usb.calls.at(1).endpoint, 0x81);
        if (c.ok) {
            // The bytes are checked only on success; a short read may leave dest partly filled.
            EXPECT_EQ(QByteArray(reinterpret_cast<char*>(dest), 8), countingBytes(8, 1));
        }
    }
}

TEST_F(TransportTest, ClaimRefusedForABlockSendsNothing)
{
    usb.failNth(Kind::Claim, 1, -16);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(device.sendBlock(bytes, 4));
    // A refused claim sends no bytes and is not followed by a release.
    EXPECT_EQ(usb.sequence(), QStringList({"claim"}));
}

TEST_F(TransportTest, VendorRequestUsesAZeroedAnswerBufferAndCopiesOnlyAnsweredBytes)
{
    // Five bytes counted, two delivered: the rest is the zero-filled buffer, not stale memory.
    usb.control[0x54].push_back(Reply(QByteArray("ab"), 5));
    QByteArray answer;
    EXPECT_EQ(device.vendorRequest(VendorRequestCode::TypeReq, 0x1234, &answer), 5);
    // The answer is sized by the returned count, here 5. Only the 2 delivered bytes are copied,
    // and the rest stay zero.
    EXPECT_EQ(answer, QByteArray("ab\0\0\0", 5));
    const UsbCall c = usb.calls.at(0);
    EXPECT_EQ(c.requestType, 0xC0);
    EXPECT_EQ(c.request, 0x54);
    EXPECT_EQ(c.value, 0x1234);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.size, 512);
    EXPECT_EQ(c.timeoutMs, 1000);
    EXPECT_EQ(usb.sequence(), QStringList({"control"})); // no claim for control requests

    answer = "old";
    // The unscripted default reply has rc 0, so the answer is emptied.
    EXPECT_EQ(device.vendorRequest(VendorRequestCode::TypeReq, 0, &answer), 0);
    EXPECT_TRUE(answer.isEmpty());

    usb.control[0x54].push_back(Reply::error(-110));
    // An error result is returned as it is, and the answer is left empty.
    EXPECT_EQ(device.vendorRequest(VendorRequestCode::TypeReq, 0, &answer), -110);
    EXPECT_TRUE(answer.isEmpty());
}

} // namespace
} // namespace kq::test
