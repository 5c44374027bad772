// The chip in the socket: each family's memory behaviour, erase timing, OTP registers, IDs and
// the completion answer.

#include "SimHost.h"

#include "sim/SimChip.h"
#include "support/CaseName.h"

#include "support/TestData.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

/// A simulator on the stepped clock, which the test moves by hand, so busy times are exact (and
/// the transfers, paced at any other speed, take no real time).
class SimChipTest : public ::testing::Test
{
protected:
    // A nullopt chip leaves the socket empty. The ASSERT inside this void helper only returns from
    // the helper, so a failed open does not stop the calling test by itself.
    void start(std::optional<ChipRecord> chip)
    {
        SimConfig c;
        c.chip = std::move(chip);
        c.speedFactor = 0;
        m_sim = std::make_unique<SimulatedProgrammer>(c);
        m_host = std::make_unique<SimHost>(*m_sim);
        ASSERT_TRUE(m_host->open());
    }
    SimulatedProgrammer& sim() { return *m_sim; }
    SimHost& host() { return *m_host; }

    // Returns the first byte of the status poll's answer, or -1 when the exchange gets none. These
    // tests read 2 as busy and 0 as idle.
    int statusByte()
    {
        const auto a = host().exchange(plainFrame(CommandCode::StatusPollCmd));
        return a ? (*a)[0] : -1;
    }
    // Asks for the completion answer, waiting up to timeoutMs. These tests expect "AOK" when the
    // work is done and "BSY" while it is pending.
    QByteArray completion(int timeoutMs = 50)
    {
        return host().vendor(VendorRequestCode::CompletionReq, 0, timeoutMs).bytes;
    }

    std::unique_ptr<SimulatedProgrammer> m_sim;
    // Declared after m_sim, so it is destroyed first, while the simulator it was built on still
    // exists.
    std::unique_ptr<SimHost> m_host;
};

// A write can only clear bits: 0xF0 and then 0x3C leave 0xF0 AND 0x3C = 0x30. Only an erase brings
// the bits back to 0xFF.
TEST_F(SimChipTest, FlashBitsOnlyFallUntilErased)
{
    const ChipRecord chip = winbondFlash();
    start(chip);
    CommandFrame page = chipFrame(CommandCode::WriteCmd, chip);
    // One 256-byte page, checked at the start of the array.
    page.end = 256;
    ASSERT_TRUE(host().writeArea(page, QByteArray(256, char(0xF0)), 256));
    ASSERT_TRUE(host().writeArea(page, QByteArray(256, char(0x3C)), 256));
    EXPECT_EQ(sim().memory().left(256), QByteArray(256, char(0x30))) << "new = old AND data";

    ASSERT_TRUE(host().exchange(chipFrame(CommandCode::EraseCmd, chip)).has_value());
    // Advancing by exactly the erase time is enough for the poll to read idle.
    sim().advanceClock(SimChip::chipEraseMs(chip.capacity));
    EXPECT_EQ(statusByte(), 0);
    EXPECT_EQ(sim().memory().left(chip.capacity), QByteArray(int(chip.capacity), char(0xFF)));
}

// Erase time is 300 ms plus 2500 ms per MiB: 16 MiB gives 300 + 40000 = 40300, and 1 MiB gives
// 2800. The clock then steps to 40000 ms, where the chip is still busy, and on to 40400 ms, where
// it is idle.
TEST_F(SimChipTest, FlashEraseReportsBusyForTimeGrowingWithCapacity)
{
    EXPECT_EQ(SimChip::chipEraseMs(16 * 1024 * 1024), 40300u) << "300 ms + 2.5 s per MiB";
    EXPECT_EQ(SimChip::chipEraseMs(1024 * 1024), 2800u);

    const ChipRecord chip = bigFlash();
    start(chip);
    const auto answer = host().exchange(chipFrame(CommandCode::EraseCmd, chip));
    ASSERT_TRUE(answer.has_value()) << "the erase frame is answered at once";
    EXPECT_EQ(statusByte(), 2);
    sim().advanceClock(40000);
    EXPECT_EQ(statusByte(), 2);
    sim().advanceClock(400);
    EXPECT_EQ(statusByte(), 0);
}

TEST_F(SimChipTest, OtpPassesMapTheLinearAreaOntoSecurityRegisters)
{
    // Winbond: three 256-byte registers at 0x1000, 0x2000, 0x3000; the host moves them as one
    // 768-byte block.
    const ChipRecord chip = winbondFlash();
    // The OTP image sits in memory right after the main array, so mid(capacity) is the 768-byte
    // linear OTP block.
    start(chip);
    const QByteArray otp = countingBytes(768, 5);
    ASSERT_TRUE(host().writeArea(chipFrame(CommandCode::WriteCmd, chip, ChipArea::AreaOtp), otp, 768));
    EXPECT_EQ(sim().memory().mid(int(chip.capacity)), otp);
    EXPECT_EQ(sim().memory().left(int(chip.capacity)), QByteArray(int(chip.capacity), char(0xFF)))
        << "OTP writes never reach the main array";
    EXPECT_EQ(host().readArea(chipFrame(CommandCode::ReadCmd, chip, ChipArea::AreaOtp), 768), otp);

    // Erasing the register at 0x2000 clears linear bytes 256..511 only.
    ASSERT_TRUE(host().exchange(otpEraseFrame(chip, 0x2000)).has_value());
    QByteArray expected = otp;
    expected.replace(256, 256, QByteArray(256, char(0xFF)));
    EXPECT_EQ(sim().memory().mid(int(chip.capacity)), expected);
    // After the register erase the chip polls busy, and it is idle again once kRegisterEraseMs has
    // passed.
    EXPECT_EQ(statusByte(), 2) << "a register erase takes time too";
    sim().advanceClock(SimChip::kRegisterEraseMs);
    EXPECT_EQ(statusByte(), 0);

    // Between registers nothing is erased; without an OTP erase command the bits stay.
    ASSERT_TRUE(host().exchange(otpEraseFrame(chip, 0x1100)).has_value());
    // Clearing paramBytes[5] in a frame that otherwise targets register 0x1000 leaves that
    // register as it was. Neither this frame nor the one at 0x1100 starts a busy period.
    CommandFrame oneTime = otpEraseFrame(chip, 0x1000);
    oneTime.paramBytes[5] = 0;
    ASSERT_TRUE(host().exchange(oneTime).has_value());
    EXPECT_EQ(sim().memory().mid(int(chip.capacity)), expected);
    EXPECT_EQ(statusByte(), 0);
}

// With paramDword 0 the OTP is one area starting at 0x1000. An erase at 0x1100 clears the 256
// bytes at offset 0x100 = 256, so linear bytes 256..511 become 0xFF and the rest stay 0.
TEST_F(SimChipTest, ContiguousOtpAreaErasesIn256ByteSteps)
{
    ChipRecord chip = winbondFlash();
    chip.paramDword = 0; // one contiguous area at 0x1000
    start(chip);
    ASSERT_TRUE(
        host().writeArea(chipFrame(CommandCode::WriteCmd, chip, ChipArea::AreaOtp), QByteArray(768, 0), 768));
    ASSERT_TRUE(host().exchange(otpEraseFrame(chip, 0x1100)).has_value());
    QByteArray expected(768, 0);
    expected.replace(256, 256, QByteArray(256, char(0xFF)));
    EXPECT_EQ(sim().memory().mid(int(chip.capacity)), expected);
}

struct EepromCase
{
    const char* name;
    ChipRecord chip;
    bool eraseClears; ///< the erase frame sets every byte to 0xFF (else it changes nothing)
};

void PrintTo(const EepromCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimEepromTest : public SimChipTest, public ::testing::WithParamInterface<EepromCase>
{
};

// Two full writes with different counting patterns check that the second simply replaces the
// first. The erase then either fills the array with 0xFF or leaves the second pattern, as the case
// says.
TEST_P(SimEepromTest, WritesOverwriteAndEraseFollowsTheFamily)
{
    const ChipRecord chip = GetParam().chip;
    start(chip);
    const int size = int(chip.capacity);
    const int page = int(chip.pageSize);
    ASSERT_TRUE(host().writeArea(chipFrame(CommandCode::WriteCmd, chip), countingBytes(size, 1), page));
    ASSERT_TRUE(host().writeArea(chipFrame(CommandCode::WriteCmd, chip), countingBytes(size, 2), page));
    EXPECT_EQ(sim().memory(), countingBytes(size, 2)) << "no AND rule: the last write wins";
    EXPECT_EQ(host().readArea(chipFrame(CommandCode::ReadCmd, chip), page), countingBytes(size, 2));

    ASSERT_TRUE(host().exchange(chipFrame(CommandCode::EraseCmd, chip)).has_value());
    EXPECT_EQ(statusByte(), 0) << "EEPROM erases never report busy";
    EXPECT_EQ(sim().memory(), GetParam().eraseClears ? QByteArray(size, char(0xFF)) : countingBytes(size, 2));
}

// The eeprom25 and eeprom93 erases clear the array; the eeprom24 and encoder erases change
// nothing.
INSTANTIATE_TEST_SUITE_P(Families, SimEepromTest,
                         ::testing::Values(EepromCase{"eeprom24", eeprom24(), false},
                                           EepromCase{"eeprom25", eeprom25(), true},
                                           EepromCase{"eeprom93", eeprom93(), true},
                                           EepromCase{"encoder", encoder(10), false}),
                         CaseName());

// An eeprom24 sits in the socket, and the frames are built for a 256-byte eeprom25. The read gives
// 0xFF throughout, the write is accepted but stored nowhere, and the erase changes nothing, so the
// preloaded counting bytes survive.
TEST_F(SimChipTest, FramesOfAnotherFamilyTalkToNoChip)
{
    const ChipRecord chip = eeprom24();
    start(chip);
    ASSERT_TRUE(sim().setMemory(countingBytes(256), nullptr));
    ChipRecord other = eeprom25();
    other.capacity = 256;

    EXPECT_EQ(host().readArea(chipFrame(CommandCode::ReadCmd, other), 16), QByteArray(256, char(0xFF)));
    ASSERT_TRUE(host().writeArea(chipFrame(CommandCode::WriteCmd, other), QByteArray(256, 0), 16))
        << "the data is taken, and goes nowhere";
    ASSERT_TRUE(host().exchange(chipFrame(CommandCode::EraseCmd, other)).has_value());
    EXPECT_EQ(sim().memory(), countingBytes(256));
}

// The socket's chip holds 256 bytes, so the upper half of the 512-byte write is dropped and
// reading that half gives 0xFF.
TEST_F(SimChipTest, AddressesBeyondTheChipReadErasedAndDropWrites)
{
    const ChipRecord chip = eeprom24();
    start(chip);
    ChipRecord larger = chip;
    larger.capacity = 512; // the user picked a bigger part than the one in the socket
    ASSERT_TRUE(host().writeArea(chipFrame(CommandCode::WriteCmd, larger), countingBytes(512), 8));
    EXPECT_EQ(sim().memory(), countingBytes(512).left(256));
    const auto back = host().readArea(chipFrame(CommandCode::ReadCmd, larger), 8);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->mid(256), QByteArray(256, char(0xFF)));
}

// The test sets a 12-bit organisation, which the simulator refuses. The frame is still answered,
// with kRefused in byte 1. The data phase that follows fails in both directions, completion is not
// "AOK", and the erase leaves memory untouched. The next frame with the good record works
// normally.
TEST_F(SimChipTest, RefusesParametersItCannotDriveTheChipWith)
{
    ChipRecord chip = eeprom93();
    start(chip);
    ASSERT_TRUE(sim().setMemory(countingBytes(128), nullptr));
    ChipRecord bad = chip;
    bad.paramWord = 12; // no 12-bit organisation exists

    const auto answer = host().exchange(chipFrame(CommandCode::WriteCmd, bad));
    ASSERT_TRUE(answer.has_value()) << "the frame itself is answered";
    EXPECT_EQ((*answer)[1], SimDevice::kRefused);
    EXPECT_LT(host().write(QByteArray(16, 0)), 0) << "its data phase fails";
    EXPECT_NE(completion(), QByteArray("AOK"));
    ASSERT_TRUE(host().exchange(chipFrame(CommandCode::ReadCmd, bad)).has_value());
    std::array<std::uint8_t, 16> block{};
    EXPECT_LT(host().read(block.data(), 16), 0);
    ASSERT_TRUE(host().exchange(chipFrame(CommandCode::EraseCmd, bad)).has_value());
    EXPECT_EQ(sim().memory(), countingBytes(128));
    EXPECT_EQ(host().readArea(chipFrame(CommandCode::ReadCmd, chip), 16), countingBytes(128))
        << "and the next good command works";
}

// With four address bytes (paramWord 4), a write at 16 MiB lands there. With three bytes only the
// low 24 bits of the address count: 16 MiB + 256 = 0x1000100 wraps to 0x100, so the second page
// lands at offset 256.
TEST_F(SimChipTest, ThreeByteAddressesWrapAt16MiB)
{
    ChipRecord chip = bigFlash();
    chip.capacity = 32 * 1024 * 1024;
    chip.paramWord = 4;
    start(chip);
    CommandFrame high = chipFrame(CommandCode::WriteCmd, chip);
    high.start = 16 * 1024 * 1024;
    high.end = high.start + 256;
    ASSERT_TRUE(host().writeArea(high, QByteArray(256, 0x11), 256));
    EXPECT_EQ(sim().memory().mid(16 * 1024 * 1024, 256), QByteArray(256, 0x11));

    high.paramWord = 3; // a catalogue entry that forgot the fourth address byte
    high.start += 256;
    high.end += 256;
    ASSERT_TRUE(host().writeArea(high, QByteArray(256, 0x22), 256));
    EXPECT_EQ(sim().memory().mid(256, 256), QByteArray(256, 0x22));
}

// Twelve words at 200 ms each make 2400 ms of programming. Completion says "AOK" while nothing is
// pending, "BSY" after half of the 24 bytes, still "BSY" once all have arrived, and "AOK" only
// after the clock moves 2400 ms.
TEST_F(SimChipTest, EncoderCompletesAfterItsProgrammingTime)
{
    const ChipRecord chip = encoder(200); // 12 words x 200 ms
    start(chip);
    EXPECT_EQ(completion(), QByteArray("AOK")) << "nothing written yet: nothing pending";
    ASSERT_TRUE(host().exchange(chipFrame(CommandCode::WriteCmd, chip)).has_value());
    ASSERT_TRUE(host().sendAll(countingBytes(12), 12));
    EXPECT_EQ(completion(), QByteArray("BSY")) << "half the configuration has arrived";
    ASSERT_TRUE(host().sendAll(countingBytes(12, 12), 12));
    EXPECT_EQ(completion(), QByteArray("BSY")) << "programming takes 2.4 s";
    sim().advanceClock(2400);
    EXPECT_EQ(completion(), QByteArray("AOK"));
    EXPECT_EQ(sim().memory(), countingBytes(12) + countingBytes(12, 12));
}

// Programming takes 12 x 20 = 240 ms, well inside the 1000 ms wait, so the single request is
// expected to return "AOK".
TEST_F(SimChipTest, CompletionHoldsItsAnswerForAShortWrite)
{
    // 12 x 20 ms: the request holds its answer until the chip is done instead of saying "BSY".
    const ChipRecord chip = encoder(20);
    start(chip);
    ASSERT_TRUE(host().writeArea(chipFrame(CommandCode::WriteCmd, chip), countingBytes(24), 24));
    EXPECT_EQ(completion(1000), QByteArray("AOK"));
}

struct IdCase
{
    const char* name;
    std::optional<ChipRecord> chip;
    std::array<std::uint8_t, 3> id;
};

void PrintTo(const IdCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimIdTest : public SimChipTest, public ::testing::WithParamInterface<IdCase>
{
};

// The ID command goes with parameter 0xF0, and only the first three answer bytes are compared. The
// flash gives its ID, while an EEPROM or an empty socket answers 0xFF three times.
TEST_P(SimIdTest, AnswersTheSocketChipsIdentification)
{
    start(GetParam().chip);
    const auto answer = host().exchange(plainFrame(CommandCode::ReadIdCmd, 0xF0));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((std::array<std::uint8_t, 3>{(*answer)[0], (*answer)[1], (*answer)[2]}), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SimIdTest,
                         ::testing::Values(IdCase{"flash", winbondFlash(), {0xEF, 0x40, 0x14}},
                                           IdCase{"eeprom", eeprom25(), {0xFF, 0xFF, 0xFF}},
                                           IdCase{"empty", std::nullopt, {0xFF, 0xFF, 0xFF}}),
                         CaseName());

// A dump of exactly the main array loads, with the OTP area filled with 0xFF after it. The image
// is saved back at that same size while the OTP area stays erased, but once any OTP byte differs
// the full image is saved. A file of any other size is refused, and the error names both sizes
// that are accepted.
TEST(SimChipImage, APlainDumpOfTheMainArrayIsTakenAndKeepsItsShape)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ChipRecord record = winbondFlash();
    // Without an OTP area the two accepted sizes would be the same, and the test would prove
    // nothing.
    ASSERT_GT(record.otpSize, 0u);
    const QString path = dir.filePath(QStringLiteral("dump.bin"));
    const QByteArray dump = countingBytes(int(record.capacity), 3);
    writeFile(path, dump);

    SimChip chip(record);
    QString error;
    ASSERT_TRUE(chip.loadImage(path, &error)) << error.toStdString();
    EXPECT_EQ(chip.image(), dump + QByteArray(int(record.otpSize), '\xFF')) << "the OTP area starts erased";
    ASSERT_TRUE(chip.saveImage(path, &error)) << error.toStdString();
    EXPECT_EQ(readFile(path), dump) << "saved as the dump it came from";

    // Once the OTP area holds something, the whole memory is kept.
    QByteArray withOtp = chip.image();
    withOtp[int(record.capacity)] = 0x12;
    ASSERT_TRUE(chip.setImage(withOtp, &error));
    ASSERT_TRUE(chip.saveImage(path, &error));
    EXPECT_EQ(readFile(path), withOtp);

    // Any other size is refused, naming both sizes it takes.
    writeFile(path, QByteArray(100, '\0'));
    SimChip other(record);
    EXPECT_FALSE(other.loadImage(path, &error));
    EXPECT_TRUE(error.contains(QString::number(record.capacity))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::number(record.capacity + record.otpSize))) << error.toStdString();
}

} // namespace
} // namespace kq::test
