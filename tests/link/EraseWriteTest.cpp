/*
 * Tests how CQDDevice erases and writes chips over a scripted USB transport and a hand-moved
 * clock. They check the bytes of each command frame, the order of transfers, the time budgets of
 * flash erases, the OTP passes and the progress events a sink receives. EraseTest makes the
 * transport act like a flash chip: each frame starting with 0x09 raises a pass counter, and each
 * read after a frame starting with 0x20 advances the clock and asks the test's predicate whether
 * the chip is still busy. Tests that loop over cases clear the recorded calls and the pass counter
 * before each run, because the fixture and its device last for the whole test.
 */
#include "LinkFixture.h"

#include <QLoggingCategory>

#include <functional>
#include <memory>

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;

constexpr std::uint32_t kMiB = 1024 * 1024;

class EraseTest : public LinkFixture
{
protected:
    /// Answers status polls like a flash chip: each poll takes stepMs, and busy(elapsed, pass)
    /// says whether the chip still erases, elapsed being counted from the first erase frame and
    /// pass from 0 (the main array).
    void scriptFlash(std::uint64_t stepMs, std::function<bool(std::uint64_t, int)> busy)
    {
        // Elapsed time counts from here, so a test scripts the flash right before the erase it
        // measures.
        m_start = clock.now;
        usb.onCall = [this](const UsbCall& c) {
            // Main-array and OTP erase frames alike raise the counter, so the predicate can tell
            // which pass a poll belongs to.
            if (c.kind == Kind::BulkOut && byteAt(c.data, 0) == 0x09)
                ++m_erasePasses;
        };
        // Answers are zero-filled, which this script treats as idle; only an answer to a poll
        // moves the clock, by stepMs, and it reports busy by setting byte 0 to 2.
        usb.bulkInResponder = [this, stepMs, busy](int size) {
            QByteArray answer(size, '\0');
            const QByteArray frame = usb.lastFrame();
            if (byteAt(frame, 0) == 0x20) {
                clock.now += stepMs;
                // The first erase frame raises the counter to 1, so the main array is pass 0 and
                // the OTP passes follow as 1, 2 and so on.
                if (busy(clock.now - m_start, m_erasePasses - 1))
                    answer[0] = 2;
            }
            return Reply(answer);
        };
    }

    // Milliseconds the device spent since scriptFlash, which here means time spent polling.
    std::uint64_t elapsed() const { return clock.now - m_start; }

    // Frames starting with 0x09, in the order sent.
    std::vector<QByteArray> eraseFrames() const
    {
        std::vector<QByteArray> out;
        for (const QByteArray& f : usb.frames()) {
            if (byteAt(f, 0) == 0x09)
                out.push_back(f);
        }
        return out;
    }

    std::uint64_t m_start = 0;
    // scriptFlash does not reset this, so tests that erase more than once zero it themselves.
    int m_erasePasses = 0;
};

TEST_F(EraseTest, EepromEraseIsOneFrameWhateverTheRestOfTheAnswer)
{
    ChipRecord chip = makeChip("25 EEPROM", 512, 16);
    chip.paramWord = 0xABCD1234;
    chip.paramDword = 0x01020304;
    for (int i = 0; i < 16; ++i)
        chip.paramBytes[i] = std::uint8_t(0xA0 + i);
    // Byte 1 says the command was accepted; no other byte of the answer means anything here.
    QByteArray answer(64, '\x02');
    answer[1] = 0;
    usb.bulkIn.push_back(Reply(answer));

    EXPECT_TRUE(device.eraseChip(chip, true));

    // Each transfer sits inside its own claim and release. There is one frame out and one answer
    // in, with no polling.
    EXPECT_EQ(usb.sequence(), QStringList({"claim", "out", "release", "claim", "in", "release"}));
    // Trace: page size 16 at offset 2, capacity 512 at 4, start 0 at 8, only the low half of
    // paramWord (0x1234 of 0xABCD1234) at 12, paramDword at 14, a zero main-array flag at 18, then
    // the 16 paramBytes at 19 to 34.
    const QByteArray f = usb.frames().at(0);
    EXPECT_EQ(byteAt(f, 0), 0x09);
    EXPECT_EQ(byteAt(f, 1), 0x25);
    EXPECT_EQ(le16(f, 2), 16u);
    EXPECT_EQ(le32(f, 4), 512u);
    EXPECT_EQ(le32(f, 8), 0u);
    EXPECT_EQ(le16(f, 12), 0x1234u);
    EXPECT_EQ(le32(f, 14), 0x01020304u);
    EXPECT_EQ(byteAt(f, 18), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(byteAt(f, 19 + i), 0xA0 + i);
    EXPECT_TRUE(zeroFrom(f, 35));
    // The sink sees only the start and the end, with no position between them.
    EXPECT_EQ(sink.events,
              QStringList({"text:1:Erasing..:1:1", "progress:0", "show:1", "progress:0", "show:0"}));
}

// After the three start events, a failed answer leaves only the end events, with no position
// reported.
TEST_F(EraseTest, EepromEraseFailsWithTheExchange)
{
    usb.failNth(Kind::BulkIn, 1, -110);
    EXPECT_FALSE(device.eraseChip(makeChip("93 EEPROM", 256, 16), false));
    EXPECT_EQ(sink.events.mid(3), QStringList({"progress:0", "show:0"}));
}

// The largest capacity of a budget band and the erase time that band allows, in milliseconds.
struct BudgetCase
{
    std::uint32_t capacity;
    std::uint64_t budgetMs;
};

TEST_F(EraseTest, BusyPastTheBudgetFailsAndTheBudgetFollowsTheCapacity)
{
    // Each band is tried at its top capacity and one byte above it: up to 1 MiB gives 20 s, up to
    // 2 MiB 35 s, up to 8 MiB 50 s, up to 16 MiB 250 s, and beyond that 480 s.
    const BudgetCase cases[] = {
        {kMiB, 20000},     {kMiB + 1, 35000},      {2 * kMiB, 35000},   {2 * kMiB + 1, 50000},
        {8 * kMiB, 50000}, {8 * kMiB + 1, 250000}, {16 * kMiB, 250000}, {16 * kMiB + 1, 480000},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.capacity);
        for (const bool finishesInTime : {true, false}) {
            usb.clearCalls();
            // Without this reset, the second run would number its main array as pass 1.
            m_erasePasses = 0;
            // Trace for 1 MiB at 100 ms per poll: idle from 19900 succeeds with 19900 ms spent.
            // Idle only from 20000 fails, because the poll that reads idle already uses up the
            // whole budget.
            const std::uint64_t doneAt = finishesInTime ? c.budgetMs - 100 : c.budgetMs;
            scriptFlash(100, [doneAt](std::uint64_t t, int) { return t < doneAt; });
            EXPECT_EQ(device.eraseChip(makeChip("SPI FLASH", c.capacity, 256), false), finishesInTime);
            EXPECT_EQ(elapsed(), doneAt);
        }
        // A chip that never finishes is given up exactly at the budget.
        usb.clearCalls();
        scriptFlash(100, [](std::uint64_t, int) { return true; });
        EXPECT_FALSE(device.eraseChip(makeChip("SPI FLASH", c.capacity, 256), false));
        // Polling stops with exactly the budget spent, not one poll more.
        EXPECT_EQ(elapsed(), c.budgetMs);
    }
}

// At 4 MiB the budget is 50 s, and the main array never goes idle. The two OTP registers (512
// bytes, 0x1000 apart) are still erased afterwards, and the result stays a failure.
TEST_F(EraseTest, BusyAtFiftySecondsFailsButTheOtpPassesAreStillSent)
{
    ChipRecord chip = makeChip("SPI FLASH", 4 * kMiB, 256, 0x1000, 512, 0x1000);
    scriptFlash(100, [](std::uint64_t, int pass) { return pass == 0; });

    EXPECT_FALSE(device.eraseChip(chip, true));

    const auto frames = eraseFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(le32(frames[1], 8), 0x1000u);
    EXPECT_EQ(le32(frames[2], 8), 0x2000u);
    EXPECT_EQ(sink.events.mid(sink.events.size() - 2), QStringList({"progress:0", "show:0"}));
}

// Inside the 50 s budget of a 4 MiB chip, so the erase succeeds.
TEST_F(EraseTest, MainArrayDoneAfterFortyNineSecondsSucceeds)
{
    scriptFlash(100, [](std::uint64_t t, int) { return t < 49000; });
    EXPECT_TRUE(device.eraseChip(makeChip("SPI FLASH", 4 * kMiB, 256), true));
    EXPECT_EQ(elapsed(), 49000u);
}

TEST_F(EraseTest, EachOtpPassAddsItsBudgetAndThreeSeconds)
{
    // Main array done at once; the OTP passes never finish. The first OTP pass may run until
    // 20 s + 3 s + 20 s, the second another 23 s.
    scriptFlash(100, [](std::uint64_t, int pass) { return pass > 0; });
    // Shared with the callback copy so the test can read what it recorded.
    auto passEnds = std::make_shared<std::vector<std::uint64_t>>();
    // Wraps the counting callback instead of replacing it. The counter is checked before previous
    // raises it, so the main array's own frame is skipped and the first OTP frame is seen with the
    // counter at 1.
    usb.onCall = [this, passEnds, previous = usb.onCall](const UsbCall& c) {
        if (c.kind == Kind::BulkOut && byteAt(c.data, 0) == 0x09 && m_erasePasses > 0)
            passEnds->push_back(elapsed());
        previous(c);
    };

    EXPECT_FALSE(device.eraseChip(makeChip("SPI FLASH", kMiB, 256, 0x0, 512, 0), true));

    // The first OTP frame goes out at 100 ms, when the main array's first poll reads idle. The
    // second goes out at 43000 ms, and the erase ends at 43000 + 23000 = 66000 ms.
    EXPECT_EQ(*passEnds, std::vector<std::uint64_t>({100, 43000}));
    EXPECT_EQ(elapsed(), 66000u);
}

// starts lists the expected start address of each OTP frame, and paramDword is the step between
// registers.
struct OtpCase
{
    bool includeOtp;
    std::uint32_t otpAddress;
    std::uint32_t otpSize;
    std::uint32_t paramDword;
    std::vector<std::uint32_t> starts;
};

TEST_F(EraseTest, OtpPassesWalkTheSecurityRegisters)
{
    // The register count is otpSize in 256-byte units, rounded up: 768 gives 3, 300 gives 2, 256
    // gives 1, and 0 gives none. The step is 256 when paramDword is 0, and includeOtp false sends
    // no OTP pass.
    const OtpCase cases[] = {
        {true, 0x1000, 768, 0x1000, {0x1000, 0x2000, 0x3000}}, // Winbond: three registers 4 KiB apart
        {true, 0x2000, 300, 0, {0x2000, 0x2100}},              // step 256 when none is given
        {true, 0x0, 256, 0x100, {0x0}},
        {true, 0x1000, 0, 0x1000, {}},
        {false, 0x1000, 768, 0x1000, {}},
    };
    for (const OtpCase& c : cases) {
        SCOPED_TRACE(c.otpSize);
        usb.clearCalls();
        m_erasePasses = 0;
        scriptFlash(100, [](std::uint64_t, int) { return false; });
        ChipRecord chip = makeChip("SPI FLASH", 8 * kMiB, 256, c.otpAddress, c.otpSize, c.paramDword);
        EXPECT_TRUE(device.eraseChip(chip, c.includeOtp));
        const auto frames = eraseFrames();
        // Plus one for the main-array frame, whose OTP flag at offset 18 is 0.
        ASSERT_EQ(frames.size(), c.starts.size() + 1);
        EXPECT_EQ(byteAt(frames[0], 18), 0);
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const QByteArray& f = frames[i + 1];
            // Each OTP frame carries 0xF0 at 1, length 256 at 2, end start+256 at 4, start at 8,
            // paramDword at 14 and OTP flag 1 at 18.
            EXPECT_EQ(byteAt(f, 1), 0xF0);
            EXPECT_EQ(le16(f, 2), 256u);
            EXPECT_EQ(le32(f, 4), c.starts[i] + 256);
            EXPECT_EQ(le32(f, 8), c.starts[i]);
            EXPECT_EQ(le32(f, 14), c.paramDword);
            EXPECT_EQ(byteAt(f, 18), 1);
        }
    }
}

// Polls at 100, 200 and 300 ms, the last reading idle; with the erase frame that makes four
// frames, and each poll is its first byte followed by zeros.
TEST_F(EraseTest, PollFramesAreZeroFilled)
{
    usb.bulkIn.push_back(Reply(QByteArray(64, '\x5A'))); // a noisy answer to the erase frame
    scriptFlash(100, [](std::uint64_t t, int) { return t < 300; });
    EXPECT_TRUE(device.eraseChip(makeChip("SPI FLASH", kMiB, 256), false));
    const auto frames = usb.frames();
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(byteAt(frames[i], 0), 0x20);
        EXPECT_TRUE(zeroFrom(frames[i], 1));
    }
}

// Polls come every 50 ms, so two fall in each tenth, yet each position appears once. The positions
// run 1 at 100 ms up to 100 at 10 s, then 0 at 10.1 s and 1 at 10.2 s.
TEST_F(EraseTest, ProgressCountsTenthsOfSecondsAndWrapsAfterAHundred)
{
    scriptFlash(50, [](std::uint64_t t, int) { return t < 10250; });
    EXPECT_TRUE(device.eraseChip(makeChip("SPI FLASH", kMiB, 256), false));
    std::vector<int> expected;
    for (int i = 1; i <= 100; ++i)
        expected.push_back(i);
    expected.push_back(0);
    expected.push_back(1);
    EXPECT_EQ(sink.middlePositions(), expected);
}

TEST_F(EraseTest, AFailedPollEndsTheEraseAtOnce)
{
    ChipRecord chip = makeChip("SPI FLASH", kMiB, 256, 0x1000, 768, 0x1000);
    scriptFlash(100, [](std::uint64_t, int) { return true; });
    usb.failNth(Kind::BulkIn, 4, -110); // erase answer, two polls, then the third poll times out
    EXPECT_FALSE(device.eraseChip(chip, true));
    // No OTP pass follows the failed poll, even though the chip has OTP registers and includeOtp
    // is true.
    EXPECT_EQ(eraseFrames().size(), 1u);
    EXPECT_EQ(usb.frames().size(), 4u);
    EXPECT_EQ(sink.events.mid(sink.events.size() - 2), QStringList({"progress:0", "show:0"}));
}

class WriteTest : public LinkFixture
{
protected:
    // The completion request 0x41 is answered "AOK" unless a test changes this.
    void SetUp() override { usb.controlDefault[0x41] = Reply(QByteArray("AOK")); }
};

// 256 bytes in 16-byte pages plus a 64-byte OTP area: one header, 16 page blocks, an OTP header
// and the 64 bytes in one block.
TEST_F(WriteTest, MainArrayInPagesThenTheOtpAreaInOneBlock)
{
    ChipRecord chip = makeChip("SPI FLASH", 256, 16, 0x1000, 64, 0x1000);
    const QByteArray data = countingBytes(256 + 64);

    EXPECT_TRUE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), true));

    const auto written = usb.written();
    ASSERT_EQ(written.size(), 1u + 16 + 1 + 1);
    const QByteArray& main = written[0];
    EXPECT_EQ(byteAt(main, 0), 0x05);
    EXPECT_EQ(byteAt(main, 1), 0xF0);
    EXPECT_EQ(le16(main, 2), 16u);
    EXPECT_EQ(le32(main, 4), 256u);
    EXPECT_EQ(le32(main, 8), 0u);
    EXPECT_EQ(byteAt(main, 18), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(written[1 + i], data.mid(i * 16, 16)) << i;
    const QByteArray& otp = written[17];
    EXPECT_EQ(byteAt(otp, 0), 0x05);
    EXPECT_EQ(le16(otp, 2), 64u);
    EXPECT_EQ(le32(otp, 4), 0x1000u + 64);
    EXPECT_EQ(le32(otp, 8), 0x1000u);
    EXPECT_EQ(byteAt(otp, 18), 1);
    EXPECT_EQ(written[18], data.mid(256, 64));

    std::vector<int> expected;
    // 320 bytes in all, so each 16-byte page adds 5%: 5 up to 80 after the main array's 256 bytes,
    // then the OTP block brings it to 100.
    for (int p = 5; p <= 80; p += 5)
        expected.push_back(p);
    expected.push_back(100);
    EXPECT_EQ(sink.middlePositions(), expected);
    EXPECT_EQ(sink.events.first(), QStringLiteral("text:1:Writting..:1:1"));
    // One completion check after the data, answered at once.
    EXPECT_EQ(usb.sequence().last(), QStringLiteral("control"));
    EXPECT_EQ(usb.count(Kind::Control), 1);
}

TEST_F(WriteTest, WithoutTheOtpAreaProgressCountsTheMainArrayOnly)
{
    // The total is what this write moves: the bar reaches its end even when the chip has an OTP
    // area that is left out.
    ChipRecord chip = makeChip("SPI FLASH", 256, 16, 0x1000, 64, 0x1000);
    const QByteArray data = countingBytes(256);
    EXPECT_TRUE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), false));
    EXPECT_EQ(usb.frames().size(), 1u);
    EXPECT_EQ(usb.written().size(), 17u);
    EXPECT_EQ(sink.middlePositions().back(), 100);
    ASSERT_GE(sink.reports.size(), 2u);
    // This is the report just before the final Idle one; its total of 256 leaves out the 64 OTP
    // bytes.
    const RecordingSink::Report last = sink.reports[sink.reports.size() - 2];
    EXPECT_EQ(last.done, 256u);
    EXPECT_EQ(last.total, 256u);
}

TEST_F(WriteTest, LargePagesAreCappedInTheHeaderButSentWhole)
{
    ChipRecord chip = makeChip("SPI FLASH", 16384, 4096);
    const QByteArray data = countingBytes(16384);
    EXPECT_TRUE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), false));
    const auto written = usb.written();
    ASSERT_EQ(written.size(), 5u);
    // A page size of 4096 appears as 0x0800 (2048) in the header's 16-bit length field, yet each
    // of the four blocks carries all 4096 bytes.
    EXPECT_EQ(byteAt(written[0], 2), 0x00);
    EXPECT_EQ(byteAt(written[0], 3), 0x08);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(written[i].size(), 4096);
}

TEST_F(WriteTest, AFailedBlockFailsTheWriteButTheOtpPassAndCompletionCheckRun)
{
    ChipRecord chip = makeChip("SPI FLASH", 256, 16, 0x1000, 64, 0x1000);
    const QByteArray data = countingBytes(256 + 64);
    usb.failNth(Kind::BulkOut, 1 + 5, -110); // the 5th data block

    EXPECT_FALSE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), true));

    const auto written = usb.written();
    ASSERT_EQ(written.size(), 1u + 5 + 1 + 1); // blocks 6..16 are not sent
    // written[6] is the OTP header (flag 1 at offset 18), sent right after the failed fifth block.
    EXPECT_EQ(byteAt(written[6], 18), 1);
    EXPECT_EQ(usb.count(Kind::Control), 1);
    // Four blocks landed at 5% each, then the bar jumps to 100 even though the write failed.
    EXPECT_EQ(sink.middlePositions(), std::vector<int>({5, 10, 15, 20, 100}));
}

TEST_F(WriteTest, CompletionIsAskedUpToThreeTimesAndDoesNotDecide)
{
    ChipRecord chip = makeChip("24 EEPROM", 32, 8);
    const QByteArray data = countingBytes(32);
    usb.controlDefault.clear(); // never answers AOK
    EXPECT_TRUE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), false));
    // Never answered "AOK", the check is asked three times and the write still returns true.
    EXPECT_EQ(usb.count(Kind::Control), 3);

    usb.clearCalls();
    // Queued answers: "AO" is not accepted, and "AOK" stops the checks at two.
    usb.control[0x41] = {Reply(QByteArray("AO")), Reply(QByteArray("AOK"))};
    EXPECT_TRUE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), false));
    EXPECT_EQ(usb.count(Kind::Control), 2);
}

// The header's answer fails, so no page, OTP pass or completion check follows.
TEST_F(WriteTest, AFailedFrameEndsTheWriteWithoutCompletionChecks)
{
    ChipRecord chip = makeChip("SPI FLASH", 256, 16, 0x1000, 64, 0x1000);
    const QByteArray data = countingBytes(320);
    usb.failNth(Kind::BulkIn, 1, -110);
    EXPECT_FALSE(device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), true));
    EXPECT_EQ(usb.written().size(), 1u);
    EXPECT_EQ(usb.count(Kind::Control), 0);
    EXPECT_EQ(sink.events,
              QStringList({"text:1:Writting..:1:1", "progress:0", "show:1", "progress:0", "show:0"}));
}

// The answer to a chip command that no chip answers in the socket: the operation ends there, with
// no data phase, poll or completion check, and says why.
TEST(NoChipAnswer, EndsEraseWriteAndReadAtTheirFrame)
{
    const ChipRecord flash = makeChip("SPI FLASH", 256, 16, 0x1000, 64, 0x1000);
    const ChipRecord eeprom = makeChip("24 EEPROM", 256, 8);
    QByteArray data = countingBytes(320);
    auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
    // The lambdas capture by reference, so every case reads the same data, bytes and chip records.
    const struct
    {
        const char* name;
        std::function<bool(CQDDevice&)> run;
    } cases[] = {
        {"flash erase", [&](CQDDevice& d) { return d.eraseChip(flash, true); }},
        {"eeprom erase", [&](CQDDevice& d) { return d.eraseChip(makeChip("93 EEPROM", 128, 2), false); }},
        {"write", [&](CQDDevice& d) { return d.writeChip(eeprom, bytes, false); }},
        {"read", [&](CQDDevice& d) { return d.readChip(flash, bytes, ReadMode::Read, true); }},
        {"blank check",
         [&](CQDDevice& d) {
             std::optional<std::uint64_t> first;
             return d.blankCheckChip(eeprom, false, &first);
         }},
    };
    // usb and clock are declared before device, so they are built first and exist when the device
    // receives them.
    struct Link
    {
        Link() : device(usb, clock)
        {
            device.openProgrammer();
            usb.clearCalls();
        }
        ScriptedUsb usb;
        FakeClock clock;
        CQDDevice device;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh link per case, so no state carries over from the previous operation.
        Link link;
        link.usb.controlDefault[0x41] = Reply(QByteArray("AOK"));
        QByteArray answer(64, '\0');
        // Byte 1 set to 2 is the answer this test treats as no chip.
        answer[1] = 2;
        link.usb.bulkIn.push_back(Reply(answer));
        EXPECT_FALSE(c.run(link.device));
        EXPECT_TRUE(link.device.noChipAnswered());
        EXPECT_EQ(link.usb.written().size(), 1u) << "the command frame alone";
        EXPECT_EQ(link.usb.count(Kind::Control), 0);
        EXPECT_EQ(data, countingBytes(320)) << "nothing read into the caller's bytes";

        // Accepted the next time: the reason went with the operation that met it.
        link.usb.bulkIn.clear();
        link.usb.bulkIn.push_back(Reply(QByteArray(64, '\0')));
        // Same link as the refused operation: a later accepted erase clears the flag.
        EXPECT_TRUE(link.device.eraseChip(eeprom, false));
        EXPECT_FALSE(link.device.noChipAnswered());
    }
}

// The capacity and page size of a chip that must be refused.
struct UnevenCase
{
    std::uint32_t capacity;
    std::uint32_t pageSize;
};

// Cases with a page size of 0, or one that doesn't divide the capacity: 256/48, 100/64 and 0/0.
TEST(PageSizeRule, ChipsThatAreNoWholeNumberOfPagesAreRefusedWithoutTraffic)
{
    const UnevenCase cases[] = {{256, 0}, {256, 48}, {100, 64}, {0, 0}};
    for (const UnevenCase& c : cases) {
        SCOPED_TRACE(c.pageSize);
        ScriptedUsb usb;
        FakeClock clock;
        RecordingSink sink;
        CQDDevice device(usb, clock);
        device.setProgressSink(&sink);
        ASSERT_TRUE(device.openProgrammer());
        usb.clearCalls();
        ChipRecord chip = makeChip("24 EEPROM", c.capacity, c.pageSize);
        chip.chipName = QStringLiteral("ODD24");
        std::vector<std::uint8_t> buffer(512, 0xEE);

        // Static because the lambda must convert to the plain function pointer QtMessageHandler,
        // so it can capture nothing.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler old =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
                if (type == QtWarningMsg)
                    warnings << m;
            });
        EXPECT_FALSE(device.writeChip(chip, buffer.data(), false));
        EXPECT_FALSE(device.readChip(chip, buffer.data(), ReadMode::Read, false));
        // Restored right after the two calls, so only their warnings are collected.
        qInstallMessageHandler(old);

        // The refusal comes before any transfer, claim included.
        EXPECT_TRUE(usb.calls.empty());
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(512, 0xEE));
        // The sink still gets a start and an end for each refused operation.
        EXPECT_EQ(sink.events,
                  QStringList({"text:1:Writting..:1:1", "progress:0", "show:1", "progress:0", "show:0",
                               "text:1:Reading..:1:1", "progress:0", "show:1", "progress:0", "show:0"}));
        // One warning per refused operation; the first one names the chip.
        ASSERT_EQ(warnings.size(), 2);
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("ODD24")));
    }
}

} // namespace
} // namespace kq::test
