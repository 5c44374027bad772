// Blank check and compare in the operation engine on the simulated programmer: where a chip is not
// blank (its OTP area too), refusal for encoders, cancelling; the compare's differences with the
// buffer left alone; BLANK as an Auto step; and verify naming its first difference.

#include "app/AutoSteps.h"
#include "app/DeviceThread.h"
#include "app/OperationEngine.h"
#include "app/StatusText.h"
#include "buffer/DataBuffer.h"
#include "link/CQDDevice.h"
#include "sim/SimFault.h"
#include "sim/SimulatedProgrammer.h"
#include "support/CaseName.h"
#include "support/TestChips.h"
#include "support/TestData.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>

namespace kq {
namespace {

// Upper bound on how long run() waits for operationCompleted; when it runs out, run() returns an
// empty optional, so the test's assertion fails instead of hanging.
constexpr int kCommandTimeoutMs = 20000;

/// The engine on a simulator holding chip, run as the window runs it.
class BlankCompareTest : public ::testing::Test
{
protected:
    // Rebuilds the whole stack for one chip, so a test may call this again to switch chips. The
    // engine is reset first because it holds references to the device, thread and buffer, and the
    // device is reset before the simulator it refers to. speed is handed to the simulator
    // unchanged.
    void start(const ChipRecord& chip, bool includeOtp = false, double speed = 0.0)
    {
        m_engine.reset();
        m_thread.reset();
        m_device.reset();
        m_sim.reset();
        m_chip = chip;
        SimConfig config;
        config.chip = chip;
        config.speedFactor = speed;
        m_sim = std::make_unique<SimulatedProgrammer>(config);
        QString error;
        // An ASSERT in this helper returns only from the helper, not from the test, which then
        // carries on with a half-built stack.
        ASSERT_TRUE(m_sim->load(&error)) << error.toStdString();
        m_device = std::make_unique<CQDDevice>(*m_sim, m_sim->clock());
        ASSERT_TRUE(m_device->openProgrammer());
        // The buffer is sized by operationLength(includeOtp), so with the OTP area included it
        // spans the main array followed by the OTP bytes.
        m_buffer.resetBuffer(std::uint32_t(chip.operationLength(includeOtp)));
        m_thread = std::make_unique<DeviceThread>();
        m_engine = std::make_unique<OperationEngine>(*m_device, *m_thread, m_sim->clock(), m_buffer);
        // The engine keeps the address of m_chip, the fixture's own copy, so the chip must stay a
        // member that outlives the engine.
        m_engine->setCurrentChip(&m_chip);
        m_engine->setIncludeOtp(includeOtp);
        m_engine->setConnected(true);
        // Records every status text the engine shows; run() empties the list first, so it holds
        // only the last command's messages.
        QObject::connect(m_engine.get(), &OperationEngine::statusShown, m_engine.get(),
                         [this](quint32, const QString& text) { m_shown << text; });
    }

    // Starts a command through a member pointer and waits in a local event loop until
    // operationCompleted gives its result code. It returns an empty optional when the command
    // refuses to start or the timeout passes.
    std::optional<quint32> run(bool (OperationEngine::*command)(),
                               const std::function<void(ProgressStage, quint64, quint64)>& onProgress = {})
    {
        m_shown.clear();
        QEventLoop loop;
        std::optional<quint32> code;
        // Connected before the command is invoked, so a completion emitted inside the call itself
        // is caught, and the wait below is then skipped.
        QObject::connect(m_engine.get(), &OperationEngine::operationCompleted, &loop, [&](quint32 c) {
            code = c;
            loop.quit();
        });
        // With BlockingQueuedConnection the callback runs in this thread's event loop while the
        // emitting thread waits for it to return. A cancel from the callback therefore lands
        // before the next progress step. Destroying the receiver on return drops the connection.
        QObject progressReceiver;
        if (onProgress)
            QObject::connect(m_engine.get(), &OperationEngine::progress, &progressReceiver, onProgress,
                             Qt::BlockingQueuedConnection);
        if (!((*m_engine).*command)())
            return std::nullopt;
        if (!code) {
            QTimer::singleShot(kCommandTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Drops the completion connection before the loop and the captured code go out of scope.
        QObject::disconnect(m_engine.get(), &OperationEngine::operationCompleted, &loop, nullptr);
        return code;
    }

    // Writes the simulator's memory directly, with no programmer traffic, to set up what the chip
    // holds.
    void setChipBytes(const QByteArray& bytes) { ASSERT_TRUE(m_sim->setMemory(bytes, nullptr)); }
    // The bytes must match the buffer size exactly; otherwise the ASSERT leaves the buffer as it
    // was.
    void setBuffer(const QByteArray& bytes)
    {
        BufferAccess access(m_buffer);
        ASSERT_EQ(access.size(), std::uint32_t(bytes.size()));
        std::memcpy(access.data(), bytes.constData(), std::size_t(bytes.size()));
    }
    QByteArray bufferBytes() const
    {
        return QByteArray(reinterpret_cast<const char*>(m_buffer.constData()),
                          qsizetype(m_buffer.bufferSize()));
    }
    // One message is returned as it is. Several are joined with " | ", so a test expecting a
    // single message fails visibly if more were shown.
    QString shown() const
    {
        return m_shown.size() == 1 ? m_shown.first() : m_shown.join(QLatin1String(" | "));
    }

    ChipRecord m_chip;
    DataBuffer m_buffer;
    QStringList m_shown;
    std::unique_ptr<SimulatedProgrammer> m_sim;
    std::unique_ptr<CQDDevice> m_device;
    std::unique_ptr<DeviceThread> m_thread;
    std::unique_ptr<OperationEngine> m_engine;
};

// True when text begins with start and ends with an elapsed-time suffix, e.g. "The chip is blank!
// [Elapsed Time: 0:00'01\"23]". The regex is static, so it is built once.
bool isTimed(const QString& text, const char* start)
{
    static const QRegularExpression elapsed(
        QStringLiteral(" \\[Elapsed Time: \\d+:\\d\\d'\\d\\d\"\\d\\d\\]$"));
    return text.startsWith(QLatin1String(start)) && elapsed.match(text).hasMatch();
}

// ---------------------------------------------------------------------------------------------
// Blank check

struct BlankCase
{
    const char* name;
    bool includeOtp;
    int programmed; ///< position in the image (main array, then OTP area) that is not FF; -1 none
    // The full result code run() must return.
    quint32 code;
    const char* text; ///< the status text; timed when it ends in '!'
};

void PrintTo(const BlankCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlankCheck : public BlankCompareTest, public ::testing::WithParamInterface<BlankCase>
{
};

// W25Q80: 1 MiB main array (0x100000 bytes) and 768 bytes of security registers.
TEST_P(BlankCheck, NamesTheFirstByteThatIsNotFF)
{
    const BlankCase& c = GetParam();
    start(test::winbondFlash(), c.includeOtp);
    // The image always covers the main array and then the OTP area, whether or not the OTP area is
    // included, so OTP bytes exist either to be found or to be ignored.
    QByteArray image(int(m_chip.capacity + m_chip.otpSize), char(0xFF));
    if (c.programmed >= 0)
        image[c.programmed] = char(0x7F);
    setChipBytes(image);
    const QByteArray bufferBefore = bufferBytes();

    // Comparing the optional with c.code also fails when the command never started or timed out.
    ASSERT_EQ(run(&OperationEngine::blankCheck), c.code);
    const QString text = QString::fromLatin1(c.text);
    // Texts ending in '!' carry an elapsed time, so only their prefix and the time's shape are
    // checked; the others must match exactly.
    if (text.endsWith(QLatin1Char('!')))
        EXPECT_TRUE(isTimed(shown(), c.text)) << shown().toStdString();
    else
        EXPECT_EQ(shown(), text);
    EXPECT_EQ(bufferBytes(), bufferBefore) << "a blank check leaves the buffer alone";
    // The check must not write to the chip either.
    EXPECT_EQ(m_sim->memory(), image);
}

// OtpNotBlank puts the byte at 0x100000 + 600 = 0x100258. OtpNotIncluded pokes the same byte, but
// with the OTP area left out it reads as blank.
INSTANTIATE_TEST_SUITE_P(
    Engine, BlankCheck,
    ::testing::Values(BlankCase{"Blank", false, -1, 0x808, "The chip is blank!"},
                      BlankCase{"FirstByte", false, 0, 0x2810,
                                "The chip is not blank: the first byte that is not FF is at 0x00000000."},
                      BlankCase{"Middle", false, 0x80001, 0x2810,
                                "The chip is not blank: the first byte that is not FF is at 0x00080001."},
                      BlankCase{"LastByte", false, 0xFFFFF, 0x2810,
                                "The chip is not blank: the first byte that is not FF is at 0x000FFFFF."},
                      // The OTP area counts only when it is included; its bytes follow the main array.
                      BlankCase{"OtpNotIncluded", false, 0x100000 + 600, 0x808, "The chip is blank!"},
                      BlankCase{"OtpBlank", true, -1, 0x808, "The chip is blank!"},
                      BlankCase{"OtpNotBlank", true, 0x100000 + 600, 0x2810,
                                "The chip is not blank: the first byte that is not FF is at 0x00100258."}),
    test::CaseName());

// The non-FF byte at 3 is in the main array, so the check stops after that array and never opens
// the OTP pass. 4096 reads over 0x100000 bytes is 256 bytes per read.
TEST_F(BlankCompareTest, ANonBlankMainArraySkipsTheOtpPass)
{
    start(test::winbondFlash(), true);
    QByteArray image(int(m_chip.capacity + m_chip.otpSize), char(0xFF));
    image[3] = 0;
    setChipBytes(image);
    ASSERT_EQ(run(&OperationEngine::blankCheck), 0x2810u);
    // One frame and 4096 page reads of the main array; no OTP frame.
    EXPECT_EQ(m_sim->bulkTransferCount(), 2u + 4096u);
}

// Both commands must finish with a code, not refuse to start. Each code must carry the Unsupported
// and Fail bits, and the counter checked after the loop shows that neither command reached the
// simulator.
TEST_F(BlankCompareTest, EncodersAreRefusedWithoutTouchingTheProgrammer)
{
    start(test::encoder(50));
    for (bool (OperationEngine::*command)() : {&OperationEngine::blankCheck, &OperationEngine::compareChip}) {
        const std::optional<quint32> code = run(command);
        ASSERT_TRUE(code.has_value());
        EXPECT_TRUE(*code & bits(OperationResult::Unsupported)) << std::hex << *code;
        EXPECT_TRUE(*code & bits(OperationResult::Fail)) << "never a success";
        EXPECT_EQ(shown(), QStringLiteral("This operation is not possible for this chip type."));
    }
    EXPECT_EQ(m_sim->bulkTransferCount(), 0u);
}

TEST_F(BlankCompareTest, ACancelledBlankCheckSaysSo)
{
    // The simulator is run at speed 1.0 on a large chip, and the callback cancels once done
    // reaches a tenth of total. For example, with total 1000 it cancels at done 100.
    start(test::bigFlash(), false, 1.0);
    std::optional<quint32> code =
        run(&OperationEngine::blankCheck, [this](ProgressStage stage, quint64 done, quint64 total) {
            if (stage == ProgressStage::BlankCheck && total && done * 10 >= total)
                m_engine->cancel();
        });
    EXPECT_EQ(code, 0x1800u);
    EXPECT_EQ(shown(), QStringLiteral("Operation cancelled!"));
    // After cancelling, the engine must be free for the next command.
    EXPECT_FALSE(m_engine->busy());
}

// ---------------------------------------------------------------------------------------------
// Compare

TEST_F(BlankCompareTest, CompareListsTheDifferencesAndLeavesTheBufferAlone)
{
    // The chip and the buffer hold the same bytes, so the first compare reports an empty diff.
    start(test::eeprom24());
    const QByteArray chip = test::countingBytes(256, 4);
    setChipBytes(chip);
    setBuffer(chip);
    ASSERT_EQ(run(&OperationEngine::compareChip), 0x10008u);
    EXPECT_TRUE(isTimed(shown(), "The chip and the buffer are the same!")) << shown().toStdString();
    ASSERT_TRUE(m_engine->lastComparison());
    EXPECT_TRUE(m_engine->lastComparison()->diff.isEmpty());

    // Both ends differ.
    QByteArray buffer = chip;
    // Editing both ends gives two one-byte runs, {0,1} and {255,1}. The entries in first hold each
    // address with the chip's and the buffer's byte, in address order.
    buffer[0] = char(0xAA);
    buffer[255] = char(0xBB);
    setBuffer(buffer);
    ASSERT_EQ(run(&OperationEngine::compareChip), 0x12010u);
    EXPECT_EQ(shown(),
              QStringLiteral("Differing bytes between the chip and the buffer: 2; the first at 0x00000000."));
    const auto comparison = m_engine->lastComparison();
    ASSERT_TRUE(comparison);
    EXPECT_EQ(comparison->diff.ranges(), (std::vector<ByteRange>{{0, 1}, {255, 1}}));
    ASSERT_EQ(comparison->first.size(), 2u);
    EXPECT_EQ(comparison->first[0].address, 0u);
    EXPECT_EQ(comparison->first[0].chip, std::uint8_t(chip[0]));
    EXPECT_EQ(comparison->first[0].buffer, 0xAA);
    EXPECT_EQ(comparison->first[1].address, 255u);
    EXPECT_EQ(comparison->first[1].buffer, 0xBB);
    // Still the edited buffer, not the chip's bytes.
    EXPECT_EQ(bufferBytes(), buffer) << "the chip was read into an area of the compare's own";
}

TEST_F(BlankCompareTest, CompareCoversTheOtpAreaWhenIncluded)
{
    // The changed byte is at 0x100000 + 767 = 0x1002FF, the last of the OTP area's 768 bytes, so
    // the compare must read past the main array.
    start(test::winbondFlash(), true);
    QByteArray image(int(m_chip.capacity + m_chip.otpSize), char(0xFF));
    image[0x100000 + 767] = 0x12;
    setChipBytes(image);
    ASSERT_EQ(run(&OperationEngine::compareChip), 0x12010u);
    EXPECT_EQ(shown(),
              QStringLiteral("Differing bytes between the chip and the buffer: 1; the first at 0x001002FF."));
}

// ---------------------------------------------------------------------------------------------
// Auto with BLANK, and verify naming its first difference

TEST_F(BlankCompareTest, AutoStopsAtANonBlankChipBeforeWriting)
{
    // Checks that the step name "BLANK" maps to the blank-check operation.
    EXPECT_EQ(autoStepOperation(QStringLiteral("BLANK")), OperationCode::BlankCheck);
    start(test::eeprom24());
    m_engine->setAutoSequence({QStringLiteral("BLANK"), QStringLiteral("WRITE"), QStringLiteral("VERIFY")});
    const QByteArray data = test::countingBytes(256, 9);
    setBuffer(data);

    // The simulator's fresh chip passes the blank check, so the write and verify steps run.
    ASSERT_EQ(run(&OperationEngine::autoProgram), 0x28u) << "a blank chip is written and verified";
    EXPECT_EQ(m_sim->memory(), data);

    // The chip now holds data, whose first byte is not FF according to the expected text, so BLANK
    // fails at 0 and the new buffer is never written.
    setBuffer(test::countingBytes(256, 1));
    ASSERT_EQ(run(&OperationEngine::autoProgram), 0x2830u);
    EXPECT_EQ(shown(),
              QStringLiteral("Operation fail! The chip is not blank: the first byte that is not FF is at "
                             "0x00000000."));
    EXPECT_EQ(m_sim->memory(), data) << "the write never started";
}

TEST_F(BlankCompareTest, VerifyNamesTheFirstDifferenceAlsoInAuto)
{
    start(test::eeprom24());
    const QByteArray chip = test::countingBytes(256, 2);
    setChipBytes(chip);
    QByteArray buffer = chip;
    // Two bytes are inverted, but the message names only the first, 0x41. Under Auto the same text
    // follows "Operation fail! ".
    buffer[0x41] = char(~buffer[0x41]);
    buffer[0x90] = char(~buffer[0x90]);
    setBuffer(buffer);
    ASSERT_EQ(run(&OperationEngine::verify), 0x2210u);
    EXPECT_EQ(shown(), QStringLiteral("Verify fail! First difference at 0x00000041."));

    m_engine->setAutoSequence({QStringLiteral("VERIFY")});
    ASSERT_EQ(run(&OperationEngine::autoProgram), 0x2230u);
    EXPECT_EQ(shown(), QStringLiteral("Operation fail! Verify fail! First difference at 0x00000041."));
}

} // namespace
} // namespace kq
