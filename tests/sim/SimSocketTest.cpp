// Runtime control of the simulated programmer: changing the socket chip (also in the middle of a
// command and from another thread), the image file's binding to its chip, and armed faults.

#include "SimHost.h"

#include "sim/SimChip.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <thread>

namespace kq::test {
namespace {

const QByteArray kWinbondId("\xEF\x40\x14", 3);
const QByteArray kSmallFlashId("\x37\x30\x10", 3);

// Sends a read-ID frame and keeps the first three answer bytes. A failed exchange gives an empty
// array, which differs from both IDs and from the three 0xFF bytes that an empty socket answers.
QByteArray idOf(SimHost& host)
{
    const auto a = host.exchange(plainFrame(CommandCode::ReadIdCmd, 0xF0));
    return a ? QByteArray(reinterpret_cast<const char*>(a->data()), 3) : QByteArray();
}

/// Status poll: byte 0 of the answer, -1 when the exchange failed.
int statusOf(SimHost& host)
{
    const auto a = host.exchange(plainFrame(CommandCode::StatusPollCmd));
    // The tests read 0 as idle and 2 as an erase still running; see erase_then_empty and
    // busy_forever.
    return a ? (*a)[0] : -1;
}

/// A frame over the first length bytes of the chip's main array.
CommandFrame firstBytes(CommandCode command, const ChipRecord& chip, std::uint32_t length)
{
    CommandFrame f = chipFrame(command, chip);
    // chipFrame supplies the start for the chip, and only the exclusive end is moved. With start s
    // and length 512, the frame covers s through s + 511.
    f.end = f.start + length;
    return f;
}

/// A programmer on the stepped clock with a Winbond flash in the socket, opened by a host.
class SimSocketTest : public TempFolderTest
{
protected:
    // Called by SetUp and again by a test that needs an image file, which replaces both the
    // programmer and its host. Speed factor 0 puts the programmer on the stepped clock, so nothing
    // finishes until advanceClock or a command moves time.
    void start(const QString& imagePath = {})
    {
        SimConfig c;
        c.chip = winbondFlash();
        c.imagePath = imagePath;
        c.speedFactor = 0;
        sim = std::make_unique<SimulatedProgrammer>(c);
        QString error;
        // A fatal failure here ends start(). Reached from SetUp, it also makes gtest skip the test
        // body.
        ASSERT_TRUE(sim->load(&error)) << error.toStdString();
        host = std::make_unique<SimHost>(*sim);
        ASSERT_TRUE(host->open());
    }
    void SetUp() override
    {
        TempFolderTest::SetUp();
        start();
    }

    // Swaps the socket chip, and nullptr empties the socket. The ASSERT only returns from put
    // itself, so code after a refused change keeps running.
    void put(const ChipRecord* chip)
    {
        QString error;
        ASSERT_TRUE(sim->setSocketChip(chip, &error)) << error.toStdString();
    }

    std::unique_ptr<SimulatedProgrammer> sim;
    std::unique_ptr<SimHost> host;
};

TEST_F(SimSocketTest, AChangeWhileIdlePutsAFreshChipInTheSocket)
{
    const ChipRecord winbond = winbondFlash();
    // The old chip now holds 512 counting bytes, written in 256-byte blocks, that the new chip
    // must not inherit.
    ASSERT_TRUE(host->writeArea(firstBytes(CommandCode::WriteCmd, winbond, 512), countingBytes(512), 256));
    ASSERT_EQ(idOf(*host), kWinbondId);

    const ChipRecord small = smallFlash();
    put(&small);
    EXPECT_EQ(sim->socketChip()->chipName, small.chipName);
    EXPECT_EQ(idOf(*host), kSmallFlashId)
        << "the host still talks to the programmer, which sees the new chip";
    // A fresh chip's memory spans the main array plus the OTP area, every byte 0xFF.
    EXPECT_EQ(sim->memory(), QByteArray(int(small.capacity + small.otpSize), '\xFF'))
        << "a new chip is erased";
    ASSERT_TRUE(host->writeArea(firstBytes(CommandCode::WriteCmd, small, 256), countingBytes(256, 7), 256));
    EXPECT_EQ(host->readArea(firstBytes(CommandCode::ReadCmd, small, 256), 256), countingBytes(256, 7));

    // The same record goes back in, yet the 512 bytes written earlier read back as 0xFF.
    put(&winbond);
    EXPECT_EQ(host->readArea(firstBytes(CommandCode::ReadCmd, winbond, 512), 256), QByteArray(512, '\xFF'))
        << "putting the same part back is another, blank chip";
}

TEST_F(SimSocketTest, AnEmptySocketAnswersAsNoChip)
{
    // With nullptr the socket is empty: socketChip() has no value and memory() has no bytes.
    put(nullptr);
    EXPECT_FALSE(sim->socketChip().has_value());
    EXPECT_TRUE(sim->memory().isEmpty());
    const ChipRecord winbond = winbondFlash();

    EXPECT_EQ(idOf(*host), QByteArray(3, '\xFF'));
    const auto erase = host->exchange(chipFrame(CommandCode::EraseCmd, winbond));
    ASSERT_TRUE(erase.has_value());
    // Byte 1 of a command's answer carries the device's result. Both the erase and the read aimed
    // at the empty socket report kNoChip.
    EXPECT_EQ((*erase)[1], SimDevice::kNoChip);
    EXPECT_EQ(statusOf(*host), 0) << "an erase of no chip is never busy";
    const auto read = host->exchange(firstBytes(CommandCode::ReadCmd, winbond, 512));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)[1], SimDevice::kNoChip);
    // The read still has its 512-byte data phase, drained here in 256-byte pieces, so the host's
    // transfer counts stay as asked.
    EXPECT_EQ(host->receiveAll(512, 256), QByteArray(512, '\xFF')) << "nobody drives the data line";
    QString error;
    // With no chip there is nothing to hold the bytes, so setMemory refuses and fills the error.
    EXPECT_FALSE(sim->setMemory(QByteArray(16, '\0'), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(SimSocketTest, AChipLargerThanTheSocketTakesIsRefusedAndNothingChanges)
{
    ChipRecord huge = bigFlash();
    huge.capacity = std::uint32_t(SimulatedProgrammer::kMaxSocketBytes + 1);
    QString error;
    EXPECT_FALSE(sim->setSocketChip(&huge, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(sim->socketChip()->chipName, winbondFlash().chipName);
}

// A chip pulled in the middle of a command: the firmware finishes the command with nobody on the
// other side, the host's transfers complete with the counts it asked for, and the next command
// runs normally.
struct MidCommandCase
{
    const char* name;
    bool emptySocket; ///< else another chip goes in
    // Each case calls change at the moment the chip should be swapped. The test binds it to put()
    // with nullptr or smallFlash(), following emptySocket.
    std::function<void(SimulatedProgrammer&, SimHost&, const std::function<void()>& change)> run;
};

class SimSocketMidCommand : public SimSocketTest, public ::testing::WithParamInterface<MidCommandCase>
{
};

// Each case starts a command, moves part of its data, calls change, then finishes the transfer.
// The shared test then checks that the programmer is idle and answers its next command.
const MidCommandCase kMidCommandCases[] = {
    {"read_then_empty", true,
     [](SimulatedProgrammer& sim, SimHost& host, const std::function<void()>& change) {
         const ChipRecord chip = winbondFlash();
         // Main array and OTP are filled with counting bytes, so the first 256 bytes read before
         // the swap can be told apart from the 0xFF that follows.
         ASSERT_TRUE(sim.setMemory(countingBytes(int(chip.capacity + chip.otpSize)), nullptr));
         ASSERT_TRUE(host.exchange(firstBytes(CommandCode::ReadCmd, chip, 512)).has_value());
         EXPECT_EQ(host.receiveAll(256, 256), countingBytes(256));
         change();
         EXPECT_EQ(host.receiveAll(256, 256), QByteArray(256, '\xFF')) << "the rest floats high";
     }},
    {"read_then_other_chip", false,
     [](SimulatedProgrammer& sim, SimHost& host, const std::function<void()>& change) {
         const ChipRecord chip = winbondFlash();
         ASSERT_TRUE(sim.setMemory(countingBytes(int(chip.capacity + chip.otpSize)), nullptr));
         ASSERT_TRUE(host.exchange(firstBytes(CommandCode::ReadCmd, chip, 512)).has_value());
         EXPECT_EQ(host.receiveAll(256, 256), countingBytes(256));
         change();
         EXPECT_EQ(host.receiveAll(256, 256), QByteArray(256, '\xFF'))
             << "a chip put in mid-command has seen no read command";
     }},
    {"write_then_other_chip", false,
     [](SimulatedProgrammer& sim, SimHost& host, const std::function<void()>& change) {
         const ChipRecord chip = winbondFlash();
         ASSERT_TRUE(host.exchange(firstBytes(CommandCode::WriteCmd, chip, 512)).has_value());
         ASSERT_TRUE(host.sendAll(countingBytes(256), 256));
         change();
         // The firmware still accepts the second 256-byte block even though the chip it was meant
         // for is gone.
         EXPECT_TRUE(host.sendAll(countingBytes(256, 1), 256)) << "the firmware takes the rest";
         // The completion request answers "AOK", so the write ended normally from the host's side.
         EXPECT_EQ(host.vendor(VendorRequestCode::CompletionReq).bytes, QByteArray("AOK"));
         // memory() now shows the new chip, which stays blank where the write was aimed.
         EXPECT_EQ(sim.memory().left(512), QByteArray(512, '\xFF')) << "the new chip got none of it";
     }},
    {"erase_then_empty", true,
     [](SimulatedProgrammer&, SimHost& host, const std::function<void()>& change) {
         ASSERT_TRUE(host.exchange(chipFrame(CommandCode::EraseCmd, winbondFlash())).has_value());
         // While the erase runs, the poll reports 2. After the chip leaves, it reports 0.
         ASSERT_EQ(statusOf(host), 2);
         change();
         EXPECT_EQ(statusOf(host), 0) << "the erase ended with the chip";
     }},
};

// With this overload, gtest prints the case's name rather than its raw bytes when a case fails.
void PrintTo(const MidCommandCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST_P(SimSocketMidCommand, TheCommandCompletesCleanlyAndTheNextOneWorks)
{
    const ChipRecord other = smallFlash();
    // The lambda captures other by reference, and other lives until the end of the test body,
    // after run has returned.
    const std::function<void()> change = [&] { put(GetParam().emptySocket ? nullptr : &other); };
    GetParam().run(*sim, *host, change);
    EXPECT_EQ(statusOf(*host), 0);
    // An empty socket answers three 0xFF bytes. A new chip answers with its own ID.
    EXPECT_EQ(idOf(*host), GetParam().emptySocket ? QByteArray(3, '\xFF') : kSmallFlashId);
    if (!GetParam().emptySocket) {
        ASSERT_TRUE(
            host->writeArea(firstBytes(CommandCode::WriteCmd, other, 256), countingBytes(256, 3), 256));
        EXPECT_EQ(host->readArea(firstBytes(CommandCode::ReadCmd, other, 256), 256), countingBytes(256, 3));
    }
}

// Each instance is named after its case, for example
// Socket/SimSocketMidCommand.TheCommandCompletesCleanlyAndTheNextOneWorks/read_then_empty.
INSTANTIATE_TEST_SUITE_P(Socket, SimSocketMidCommand, ::testing::ValuesIn(kMidCommandCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SimSocketTest, TheImageFileStaysWithTheChipItWasLoadedFor)
{
    const QString image = path(QStringLiteral("chip.bin"));
    // Restarts the programmer with chip.bin bound to the loaded chip, replacing the sim and host
    // that SetUp made.
    start(image);
    const ChipRecord chip = winbondFlash();
    ASSERT_TRUE(sim->imageFileAttached());
    ASSERT_TRUE(host->exchange(firstBytes(CommandCode::WriteCmd, chip, 512)).has_value());
    ASSERT_TRUE(host->sendAll(countingBytes(256), 256));
    // The same chip record goes back in, yet the file is detached. Only the first 256-byte block,
    // sent before the swap, is in the file. The second half of the 512-byte range is still 0xFF
    // there.
    put(&chip); // pulled half way: what arrived is in the old chip and in its file
    EXPECT_FALSE(sim->imageFileAttached());
    const QByteArray saved = readFile(QStringLiteral("chip.bin"));
    // The saved file is sized to main array plus OTP, like memory().
    ASSERT_EQ(saved.size(), qsizetype(chip.capacity + chip.otpSize));
    EXPECT_EQ(saved.left(256), countingBytes(256));
    EXPECT_EQ(saved.mid(256, 256), QByteArray(256, '\xFF'));

    // The remaining block, a full write and an erase all go to the new chip, and none of them may
    // reach chip.bin.
    ASSERT_TRUE(host->sendAll(countingBytes(256, 1), 256));
    ASSERT_TRUE(host->writeArea(firstBytes(CommandCode::WriteCmd, chip, 512), countingBytes(512, 9), 256));
    ASSERT_TRUE(host->exchange(chipFrame(CommandCode::EraseCmd, chip)).has_value());
    // Destroying the programmer writes nothing either, so the file still equals what was saved at
    // the swap.
    sim.reset(); // destruction saves nothing either
    EXPECT_EQ(readFile(QStringLiteral("chip.bin")), saved) << "another chip's memory never reaches the file";
}

// ---- armed faults ----

struct ArmedCase
{
    const char* name;
    // fault is the text handed to armFault, and name is the gtest case name. The two differ where
    // the fault text has a hyphen, because gtest case names take only letters, digits and
    // underscores.
    const char* fault;
    /// Runs the next operation, which must fail the fault's way.
    std::function<void(SimulatedProgrammer&, SimHost&)> failing;
    /// The same operation again: it works.
    std::function<void(SimulatedProgrammer&, SimHost&)> working;
};

void PrintTo(const ArmedCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimArmedFault : public SimSocketTest, public ::testing::WithParamInterface<ArmedCase>
{
};

// Each failing lambda checks the single operation the fault hits, and working repeats that
// operation. For unplug, failing also plugs the device back in and reopens the host, since a
// handle from before the unplug stays dead.
const ArmedCase kArmedCases[] = {
    {"timeout", "timeout", [](SimulatedProgrammer&, SimHost& h) { EXPECT_EQ(statusOf(h), -1); },
     [](SimulatedProgrammer&, SimHost& h) { EXPECT_EQ(statusOf(h), 0); }},
    {"short", "short", [](SimulatedProgrammer&, SimHost& h) { EXPECT_EQ(statusOf(h), -1); },
     [](SimulatedProgrammer&, SimHost& h) { EXPECT_EQ(statusOf(h), 0); }},
    {"unplug", "unplug",
     [](SimulatedProgrammer& sim, SimHost& h) {
         EXPECT_EQ(statusOf(h), -1);
         EXPECT_FALSE(sim.isOnBus());
         sim.plugIn();
         ASSERT_TRUE(h.open());
     },
     [](SimulatedProgrammer& sim, SimHost& h) {
         EXPECT_EQ(statusOf(h), 0);
         EXPECT_TRUE(sim.isOnBus());
     }},
    {"busy_forever", "busy-forever",
     [](SimulatedProgrammer& sim, SimHost& h) {
         ASSERT_TRUE(h.exchange(chipFrame(CommandCode::EraseCmd, winbondFlash())).has_value());
         // 3,600,000 ms on the stepped clock is an hour, and the erase still reports 2.
         sim.advanceClock(3'600'000);
         EXPECT_EQ(statusOf(h), 2);
     },
     [](SimulatedProgrammer& sim, SimHost& h) {
         ASSERT_TRUE(h.exchange(chipFrame(CommandCode::EraseCmd, winbondFlash())).has_value());
         // Advancing by exactly chipEraseMs for the chip's capacity is enough for an unfaulted
         // erase to finish.
         sim.advanceClock(SimChip::chipEraseMs(winbondFlash().capacity));
         EXPECT_EQ(statusOf(h), 0);
     }},
    {"selfcheck_fail", "selfcheck-fail",
     [](SimulatedProgrammer&, SimHost& h) {
         // A healthy self-check answers ten zero bytes, and the fault makes the answer differ.
         EXPECT_NE(h.vendor(VendorRequestCode::SelfCheckReq).bytes, QByteArray(10, '\0'));
     },
     [](SimulatedProgrammer&, SimHost& h) {
         EXPECT_EQ(h.vendor(VendorRequestCode::SelfCheckReq).bytes, QByteArray(10, '\0'));
     }},
    {"no_type", "no-type",
     [](SimulatedProgrammer&, SimHost& h) {
         // With the fault armed, the type request ends in -ETIMEDOUT.
         EXPECT_EQ(h.vendor(VendorRequestCode::TypeReq).result, -ETIMEDOUT);
     },
     [](SimulatedProgrammer&, SimHost& h) {
         EXPECT_EQ(h.vendor(VendorRequestCode::TypeReq).bytes, QByteArray(SimDevice::kApplicationType));
     }},
    {"wrong_id", "wrong_id",
     [](SimulatedProgrammer&, SimHost& h) { EXPECT_EQ(idOf(h), QByteArray("\x10\xBF\xEB", 3)); },
     [](SimulatedProgrammer&, SimHost& h) { EXPECT_EQ(idOf(h), kWinbondId); }},
};

TEST_P(SimArmedFault, StrikesOnceAtTheNextOperation)
{
    // Some traffic first: the fault counts from where the programmer is now, not from the start.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(statusOf(*host), 0);
    QString error;
    ASSERT_TRUE(sim->armFault(QString::fromLatin1(GetParam().fault), &error)) << error.toStdString();
    ASSERT_EQ(sim->armedFaults().size(), 1u);
    // Each status poll is two bulk transfers, a frame written and an answer read. Five polls
    // therefore make 10 transfers, so the fault sits at transfer 11.
    EXPECT_EQ(sim->armedFaults()[0].atTransfer, 11) << "from the next bulk transfer on";
    GetParam().failing(*sim, *host);
    // The failing operation consumed the fault, so the list is empty before working runs.
    EXPECT_TRUE(sim->armedFaults().empty()) << "used up";
    GetParam().working(*sim, *host);
}

INSTANTIATE_TEST_SUITE_P(Socket, SimArmedFault, ::testing::ValuesIn(kArmedCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SimSocketTest, AnArmedFaultWithANumberCountsFromNowAndCanBeDisarmed)
{
    ASSERT_EQ(statusOf(*host), 0); // transfers 1-2
    QString error;
    EXPECT_FALSE(sim->armFault(QStringLiteral("melt"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The number counts on from the last transfer done: 2 so far plus 4 puts the timeout at
    // transfer 6.
    ASSERT_TRUE(sim->armFault(QStringLiteral("timeout@4"), &error));
    EXPECT_EQ(sim->armedFaults(), (std::vector<SimFault>{{SimFault::Kind::Timeout, 6}}));
    EXPECT_EQ(statusOf(*host), 0); // 3-4
    // The poll is split into its write, transfer 5, and its read, transfer 6, to show that the
    // timeout lands on the read alone.
    std::array<std::uint8_t, kFrameSize> answer{};
    const auto frame = plainFrame(CommandCode::StatusPollCmd).encode();
    EXPECT_EQ(host->write(frame.data(), kFrameSize), kFrameSize); // 5
    EXPECT_EQ(host->read(answer.data(), kFrameSize), -ETIMEDOUT); // 6
    // Once fired, the fault is gone and the next poll answers 0.
    EXPECT_EQ(statusOf(*host), 0);

    // Disarming clears a fault that was armed but never reached, so the ID answers normally.
    sim->armFault(SimFault{SimFault::Kind::WrongId, 0});
    sim->disarmFaults();
    EXPECT_TRUE(sim->armedFaults().empty());
    EXPECT_EQ(idOf(*host), kWinbondId);
}

// One thread transfers as the device thread does while another changes the socket, arms faults
// and pulls the cable, as the window's menu does. Run under ThreadSanitizer to see the locking.
TEST_F(SimSocketTest, SocketAndCableChangeSafelyWhileAnotherThreadTransfers)
{
    const ChipRecord winbond = winbondFlash();
    const ChipRecord small = smallFlash();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // The device thread keeps its own host. open() fails while the programmer is off the bus, so
    // the loop retries until it is back. Only reads that return data are counted.
    std::thread device([&] {
        SimHost h(*sim);
        while (!done.load()) {
            if (!h.open())
                continue;
            for (int i = 0; i < 4 && !done.load(); ++i) {
                if (h.readArea(firstBytes(CommandCode::ReadCmd, winbond, 1024), 256))
                    ++reads;
                statusOf(h);
                idOf(h);
            }
        }
    });
    // At least 300 changes, and on until the other thread got some reads through (a loaded machine
    // may not schedule it at all during the first 300).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop runs at least 300 changes. After that it goes on while fewer than 3 reads
    // succeeded, but only until the 20-second deadline.
    for (int i = 0; i < 300 || (reads.load() < 3 && std::chrono::steady_clock::now() < giveUp); ++i) {
        const ChipRecord* chips[] = {&small, nullptr, &winbond};
        // The socket cycles through smallFlash, empty and winbondFlash: i = 0, 1, 2 give small,
        // empty, winbond.
        put(chips[i % 3]);
        (void)sim->socketChip();
        // Every 25th change arms fault kind number i % 7. For example, i = 0 arms kind 0 and i =
        // 25 arms kind 4.
        if (i % 25 == 0)
            sim->armFault(SimFault{SimFault::Kind(i % 7), 0});
        // The cable is pulled at i = 10, 60, 110 and so on, and put back at 20, 70, 120.
        if (i % 50 == 10)
            sim->unplug();
        if (i % 50 == 20)
            sim->plugIn();
        std::this_thread::yield();
    }
    // The device thread is stopped and joined before the main host touches the programmer again.
    done = true;
    device.join();
    EXPECT_GT(reads.load(), 0);

    // Faults, cable and socket are restored, and the main host reopens, since its handle may be
    // from before an unplug.
    sim->disarmFaults();
    sim->plugIn();
    put(&winbond);
    ASSERT_TRUE(host->open());
    EXPECT_EQ(idOf(*host), kWinbondId);
    ASSERT_TRUE(host->writeArea(firstBytes(CommandCode::WriteCmd, winbond, 512), countingBytes(512), 256));
    EXPECT_EQ(host->readArea(firstBytes(CommandCode::ReadCmd, winbond, 512), 256), countingBytes(512));
}

} // namespace
} // namespace kq::test
