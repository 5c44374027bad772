// Fault injection: the fault texts, and what each fault makes the host see, promptly.

#include "SimHost.h"

#include "sim/SimChip.h"
#include "support/CaseName.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace kq::test {
namespace {

// Kinds are matched in any case, with "-" or "_" between words and surrounding spaces ignored. An
// optional "@n" needs a positive number; without it the transfer number is 0. "@0", "@-1", an
// empty number, a non-number, an unknown kind and empty text all fail and fill in the error. Each
// accepted fault must also survive a round trip through simFaultText.
TEST(SimFaultText, ParsesKindsAndTransferNumbers)
{
    struct Case
    {
        const char* text;
        bool ok;
        SimFault fault;
    };
    using K = SimFault::Kind;
    for (const Case& c :
         {Case{"timeout", true, {K::Timeout, 0}}, Case{"short@3", true, {K::Short, 3}},
          Case{"UNPLUG@12", true, {K::Unplug, 12}}, Case{"busy-forever", true, {K::BusyForever, 0}},
          Case{"busy_forever@2", true, {K::BusyForever, 2}},
          Case{"selfcheck-fail", true, {K::SelfCheckFail, 0}}, Case{" no-type ", true, {K::NoType, 0}},
          Case{"wrong-id@1", true, {K::WrongId, 1}}, Case{"timeout@0", false, {}},
          Case{"timeout@-1", false, {}}, Case{"timeout@", false, {}}, Case{"timeout@x", false, {}},
          Case{"melt", false, {}}, Case{"", false, {}}}) {
        SimFault f;
        QString error;
        ASSERT_EQ(parseSimFault(QString::fromLatin1(c.text), f, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(f, c.fault) << c.text;
            SimFault again;
            EXPECT_TRUE(parseSimFault(simFaultText(f), again, nullptr));
            EXPECT_EQ(again, f) << "the text form reads back";
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }

    // A list is separated by commas, with spaces allowed. An empty item between two commas fails
    // the whole list, while empty text gives an empty list.
    std::vector<SimFault> list;
    ASSERT_TRUE(parseSimFaults(QStringLiteral("timeout@2, no-type"), list, nullptr));
    EXPECT_EQ(list, (std::vector<SimFault>{{K::Timeout, 2}, {K::NoType, 0}}));
    EXPECT_FALSE(parseSimFaults(QStringLiteral("timeout@2,,short"), list, nullptr));
    ASSERT_TRUE(parseSimFaults(QString(), list, nullptr));
    EXPECT_TRUE(list.empty());
}

// One fault scenario: the fault text given to the simulator and the host-side check run against
// it.
struct FaultCase
{
    const char* name;
    const char* faults;
    /// Runs the host side and checks what it sees. The device starts opened, with a 1 MiB
    /// Winbond flash in the socket.
    std::function<void(SimulatedProgrammer&, SimHost&)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.faults;
}

class SimFaultTest : public ::testing::TestWithParam<FaultCase>
{
};

// Returns the first three bytes of the ID answer, or an empty array when the exchange gets no
// answer.
QByteArray idOf(SimHost& host)
{
    const auto a = host.exchange(plainFrame(CommandCode::ReadIdCmd, 0xF0));
    return a ? QByteArray(reinterpret_cast<const char*>(a->data()), 3) : QByteArray();
}

// Returns the first status byte, or -1 when there is no answer; 0 means idle and 2 busy.
int statusOf(SimHost& host)
{
    const auto a = host.exchange(plainFrame(CommandCode::StatusPollCmd));
    return a ? (*a)[0] : -1;
}

// In these cases a frame exchange uses two bulk transfers, the frame and its answer. So
// "timeout@2" hits the first answer, "short@4" the second 256-byte block after the read frame's
// exchange, and "unplug@3" the second status poll. In "combined", the first ID is right, the
// second (transfers 3-4) is wrong, and the third exchange times out at transfer 5.
const FaultCase kFaultCases[] = {
    {"timeout", "timeout@2",
     [](SimulatedProgrammer& sim, SimHost& host) {
         const auto frame = plainFrame(CommandCode::StatusPollCmd).encode();
         std::array<std::uint8_t, kFrameSize> answer{};
         EXPECT_EQ(host.write(frame.data(), kFrameSize), kFrameSize);
         EXPECT_EQ(host.read(answer.data(), kFrameSize), -ETIMEDOUT);
         EXPECT_EQ(sim.bulkTransferCount(), 2u);
         EXPECT_EQ(statusOf(host), 0) << "the next exchange works again";
     }},
    {"timeout_everywhere", "timeout",
     [](SimulatedProgrammer&, SimHost& host) {
         const auto frame = plainFrame(CommandCode::StatusPollCmd).encode();
         EXPECT_EQ(host.write(frame.data(), kFrameSize), -ETIMEDOUT);
         EXPECT_EQ(host.write(frame.data(), kFrameSize), -ETIMEDOUT);
     }},
    {"short_write", "short@1",
     [](SimulatedProgrammer&, SimHost& host) {
         const auto frame = plainFrame(CommandCode::StatusPollCmd).encode();
         const int n = host.write(frame.data(), kFrameSize);
         EXPECT_GT(n, 0);
         EXPECT_LT(n, kFrameSize);
         std::array<std::uint8_t, kFrameSize> answer{};
         EXPECT_EQ(host.read(answer.data(), kFrameSize, 20), -ETIMEDOUT) << "half a frame is no command";
         EXPECT_EQ(statusOf(host), 0);
     }},
    {"short_read", "short@4",
     [](SimulatedProgrammer& sim, SimHost& host) {
         const ChipRecord chip = winbondFlash();
         CommandFrame read = chipFrame(CommandCode::ReadCmd, chip);
         read.end = 512;
         ASSERT_TRUE(host.exchange(read).has_value());
         std::array<std::uint8_t, 256> block{};
         EXPECT_EQ(host.read(block.data(), 256), 256);
         const int n = host.read(block.data(), 256);
         EXPECT_GT(n, 0);
         EXPECT_LT(n, 256);
         EXPECT_EQ(sim.bulkTransferCount(), 4u);
         EXPECT_EQ(statusOf(host), 0) << "the broken read does not wedge the next command";
     }},
    {"unplug", "unplug@3",
     [](SimulatedProgrammer& sim, SimHost& host) {
         EXPECT_EQ(statusOf(host), 0);
         EXPECT_EQ(host.exchange(plainFrame(CommandCode::StatusPollCmd)), std::nullopt);
         EXPECT_FALSE(sim.isOnBus());
         EXPECT_EQ(host.vendor(VendorRequestCode::TypeReq).result, -ENODEV);
         sim.advanceClock(60'000);
         EXPECT_FALSE(host.open()) << "gone for good";
     }},
    {"unplugged_from_start", "unplug",
     [](SimulatedProgrammer& sim, SimHost& host) {
         // With "unplug" and no transfer number the device is off the bus from the start, so the
         // test body never opened it.
         EXPECT_FALSE(host.open());
         EXPECT_FALSE(sim.isOnBus());
     }},
    {"busy_forever", "busy-forever",
     [](SimulatedProgrammer& sim, SimHost& host) {
         ASSERT_TRUE(host.exchange(chipFrame(CommandCode::EraseCmd, winbondFlash())).has_value());
         sim.advanceClock(3'600'000);
         EXPECT_EQ(statusOf(host), 2);
     }},
    {"busy_forever_later", "busy-forever@3",
     [](SimulatedProgrammer& sim, SimHost& host) {
         const ChipRecord chip = winbondFlash();
         // The first erase, started before transfer 3, ends normally. Only the erase begun
         // afterwards stays busy even an hour later.
         ASSERT_TRUE(host.exchange(chipFrame(CommandCode::EraseCmd, chip)).has_value()); // transfers 1-2
         sim.advanceClock(SimChip::chipEraseMs(chip.capacity));
         EXPECT_EQ(statusOf(host), 0) << "an erase before transfer 3 still finishes";
         ASSERT_TRUE(host.exchange(chipFrame(CommandCode::EraseCmd, chip)).has_value());
         sim.advanceClock(3'600'000);
         EXPECT_EQ(statusOf(host), 2);
     }},
    {"selfcheck_fail", "selfcheck-fail",
     [](SimulatedProgrammer&, SimHost& host) {
         const auto a = host.vendor(VendorRequestCode::SelfCheckReq);
         EXPECT_EQ(a.result, 10);
         EXPECT_NE(a.bytes, QByteArray(10, '\0'));
     }},
    {"selfcheck_fail_later", "selfcheck-fail@2",
     [](SimulatedProgrammer&, SimHost& host) {
         // The first self-check answers ten zero bytes, which is the passing answer; only the
         // later one fails.
         EXPECT_EQ(host.vendor(VendorRequestCode::SelfCheckReq).bytes, QByteArray(10, '\0'));
         EXPECT_EQ(statusOf(host), 0);
         EXPECT_NE(host.vendor(VendorRequestCode::SelfCheckReq).bytes, QByteArray(10, '\0'));
     }},
    {"no_type", "no-type",
     [](SimulatedProgrammer&, SimHost& host) {
         // Only the type request is silenced; the version request still answers.
         EXPECT_EQ(host.vendor(VendorRequestCode::TypeReq).result, -ETIMEDOUT);
         EXPECT_EQ(host.vendor(VendorRequestCode::VersionReq).bytes, QByteArray("1.00"));
     }},
    {"wrong_id", "wrong-id",
     [](SimulatedProgrammer&, SimHost& host) {
         const QByteArray id = idOf(host);
         ASSERT_EQ(id.size(), 3);
         EXPECT_NE(id, QByteArray("\xEF\x40\x14", 3));
     }},
    {"combined", "wrong-id@3,timeout@5",
     [](SimulatedProgrammer&, SimHost& host) {
         EXPECT_EQ(idOf(host), QByteArray("\xEF\x40\x14", 3));
         const QByteArray id = idOf(host);
         EXPECT_NE(id, QByteArray("\xEF\x40\x14", 3));
         EXPECT_EQ(id.size(), 3);
         EXPECT_EQ(host.exchange(plainFrame(CommandCode::ReadIdCmd, 0xF0)), std::nullopt);
     }},
};

// Each case starts a 1 MiB flash at speed factor 1000 with its faults. The device is opened only
// when it is on the bus, then the case's check runs and must finish in under 500 ms of real time.
TEST_P(SimFaultTest, HostSeesTheFaultPromptly)
{
    SimConfig c;
    c.chip = winbondFlash();
    c.speedFactor = 1000;
    ASSERT_TRUE(parseSimFaults(QString::fromLatin1(GetParam().faults), c.faults, nullptr));
    SimulatedProgrammer sim(c);
    ASSERT_TRUE(sim.load(nullptr));
    SimHost host(sim);
    if (sim.isOnBus()) {
        ASSERT_TRUE(host.open());
    }
    QElapsedTimer timer;
    timer.start();
    GetParam().check(sim, host);
    // Time-outs last 1000 ms of simulated time: one real millisecond at this speed.
    EXPECT_LT(timer.elapsed(), 500);
}

// One instance per entry of kFaultCases.
INSTANTIATE_TEST_SUITE_P(Kinds, SimFaultTest, ::testing::ValuesIn(kFaultCases), CaseName());

} // namespace
} // namespace kq::test
