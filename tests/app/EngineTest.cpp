// The operation engine against the simulated programmer: completion codes, the Auto sequence,
// status texts and sounds, the order in which a write reports itself, and cancelling. Every test
// connects the engine as a window does: progress blocking-queued from the device thread, everything
// else on the owner's thread, which every test checks.

#include "app/DeviceThread.h"
#include "app/EncoderProduction.h"
#include "app/OperationEngine.h"
#include "app/SoundPlayer.h"
#include "app/StatusText.h"
#include "buffer/BufferModel.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "encoder/EncoderImage.h"
#include "settings/SettingsStore.h"
#include "link/CQDDevice.h"
#include "sim/SimFault.h"
#include "sim/SimulatedProgrammer.h"
#include "support/CaseName.h"
#include "support/TestChips.h"
#include "support/TestData.h"
#include "support/TestPrograms.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kq {
namespace {

using test::bigFlash;
using test::countingBytes;
using test::eeprom24;
using test::encoder;
using test::smallFlash;

// The stepped clock: simulated time passes only when the host or the simulator waits on it, so
// no outcome depends on how busy the machine is, and erases and time-outs take no real time.
constexpr double kStepped = 0.0;
// Real time a command may take before the test gives up on it.
constexpr int kCommandTimeoutMs = 20000;

// An EEPROM record with only its type name changed. The WriteUnknownType case expects a result of
// 0, no status text and no sound for this type.
ChipRecord unknownType()
{
    ChipRecord r = eeprom24();
    r.typeName = QStringLiteral("27 EPROM");
    return r;
}

// Prints with no zero padding, so 0x88 becomes "0x88". This matches the literal event strings such
// as "done:0x80/0x88" that the tests compare against.
std::string hex(quint32 v)
{
    return QStringLiteral("0x%1").arg(v, 0, 16).toStdString();
}

// Gives the stage name used in recorded progress events such as "progress:write:40". Any stage not
// listed here is recorded as "other".
const char* stageName(ProgressStage stage)
{
    switch (stage) {
    case ProgressStage::Idle:
        return "idle";
    case ProgressStage::Erase:
        return "erase";
    case ProgressStage::Write:
        return "write";
    case ProgressStage::Read:
        return "read";
    case ProgressStage::Verify:
        return "verify";
    default:
        break;
    }
    return "other";
}

// Records each requested sound instead of playing it, so tests can compare the exact list. start
// clears the list.
class FakeSoundPlayer final : public SoundPlayer
{
public:
    void play(ResultSound sound) override { played.push_back(sound); }
    std::vector<ResultSound> played;
};

/// Everything the engine tells its owner, in the order it happens, from any thread.
class Recorder
{
public:
    // Events can be added from whichever thread runs a handler, so every access to the list goes
    // through the mutex.
    void add(std::string event)
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Returns a copy taken under the lock, so callers can iterate over it while other threads keep
    // adding events.
    std::vector<std::string> events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // rfind(prefix, 0) == 0 is a starts-with test. For example, "done:" keeps only the completion
    // events, in their recorded order.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& e : events()) {
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        }
        return out;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class EngineTest : public ::testing::Test
{
protected:
    // Both flags are set by the handlers installed in record(), so every test checks the thread
    // rules without asking for it.
    void TearDown() override
    {
        EXPECT_FALSE(m_ownerSignalOffThread) << "an owner's signal came from another thread";
        EXPECT_FALSE(m_progressOnOwner) << "progress came from the owner's thread";
    }

    // Sets up a simulator, device, device thread and engine for chip, with optional fault text and
    // speed factor. It can be called again within one test.
    void start(const ChipRecord& chip, const char* faults = "", double speed = kStepped)
    {
        // A second start within one test replaces everything, users first.
        m_engine.reset();
        // The thread, device and simulator are released only after the engine, because the engine
        // uses all three.
        m_thread.reset();
        m_device.reset();
        m_sim.reset();
        m_events.clear();
        m_shown.clear();
        m_sound.played.clear();
        // The engine keeps a pointer to the chip record, so the record is copied into a member
        // that outlives every engine built on it.
        m_chip = chip;
        SimConfig config;
        config.chip = chip;
        config.speedFactor = speed;
        QString error;
        // An empty fault string must parse to no faults. A bad string fails the test before
        // anything is built.
        ASSERT_TRUE(parseSimFaults(QString::fromLatin1(faults), config.faults, &error))
            << error.toStdString();
        m_sim = std::make_unique<SimulatedProgrammer>(config);
        ASSERT_TRUE(m_sim->load(&error)) << error.toStdString();
        m_device = std::make_unique<CQDDevice>(*m_sim, m_sim->clock());
        ASSERT_TRUE(m_device->openProgrammer());
        // The buffer is sized to the chip's operation length and reset, so each start begins from
        // a fresh buffer.
        m_buffer.resetBuffer(std::uint32_t(chip.operationLength(false)));
        m_thread = std::make_unique<DeviceThread>();
        m_engine = std::make_unique<OperationEngine>(*m_device, *m_thread, m_sim->clock(), m_buffer);
        m_engine->setCurrentChip(&m_chip);
        m_engine->setConnected(true);
        m_engine->setSoundPlayer(&m_sound);
        // The connections are made after the engine is fully set up, so the recorded events cover
        // only what the test runs.
        record();
    }

    /// Connects as a window would: progress blocking-queued to an object on this thread, the rest
    /// directly (so a signal emitted on the wrong thread would be handled there, and is caught).
    void record()
    {
        // Progress is recorded through a blocking queued connection to m_receiver. The device
        // thread waits until the owner thread has recorded the step and run m_onProgress. A cancel
        // issued there therefore lands at a known point, from the owner's thread as a button's
        // would.
        OperationEngine* e = m_engine.get();
        Recorder* r = &m_events;
        QThread* owner = QThread::currentThread();
        auto onOwner = [this, owner] {
            if (QThread::currentThread() != owner)
                m_ownerSignalOffThread = true;
        };
        QObject::connect(
            e, &OperationEngine::progress, &m_receiver,
            [this, r](ProgressStage stage, quint64 done, quint64 total) {
                r->add(std::string("progress:") + stageName(stage) +
                       (stage == ProgressStage::Idle
                            ? ""
                            : ":" + std::to_string(progressPercent(stage, done, total))));
                if (m_onProgress)
                    m_onProgress(stage, done, total);
            },
            Qt::BlockingQueuedConnection);
        // This direct handler runs on the thread that emitted progress. Progress emitted from the
        // owner's thread is flagged, because the blocking connection above expects it to come from
        // another thread.
        QObject::connect(
            e, &OperationEngine::progress, e,
            [this, owner] {
                if (QThread::currentThread() == owner)
                    m_progressOnOwner = true;
            },
            Qt::DirectConnection);
        // Every other signal goes through onOwner. It flags any handler that runs on a thread
        // other than the one that called record(). TearDown reports that flag.
        QObject::connect(e, &OperationEngine::controlsEnabledChanged, e, [r, onOwner](bool en) {
            onOwner();
            r->add(en ? "controls:1" : "controls:0");
        });
        // Keeps the code and the full text of each shown status, since tests match whole texts and
        // timed patterns, not only the code.
        QObject::connect(e, &OperationEngine::statusShown, e,
                         [r, onOwner, this](quint32 code, const QString& text) {
                             onOwner();
                             m_shown.push_back({code, text});
                             r->add("shown:" + hex(code));
                         });
        QObject::connect(e, &OperationEngine::operationDone, e, [r, onOwner](quint32 op, quint32 result) {
            onOwner();
            r->add("done:" + hex(op) + "/" + hex(result));
        });
        QObject::connect(e, &OperationEngine::operationCompleted, e, [r, onOwner](quint32 code) {
            onOwner();
            r->add("completed:" + hex(code));
        });
        QObject::connect(e, &OperationEngine::programmerRestarted, e, [r, onOwner] {
            onOwner();
            r->add("restarted");
        });
    }

    /// Runs one engine command until the engine reports it over; the final status code, or nullopt
    /// when the command did not start.
    std::optional<quint32> run(bool (OperationEngine::*command)())
    {
        // Connects before starting the command, because a command may complete inside the start
        // call. The empty Auto sequence is one such case; the finalCode check after the call
        // covers it.
        QEventLoop loop;
        std::optional<quint32> finalCode;
        const QMetaObject::Connection c =
            QObject::connect(m_engine.get(), &OperationEngine::operationCompleted, &loop, [&](quint32 code) {
                finalCode = code;
                loop.quit();
            });
        const bool started = ((*m_engine).*command)();
        if (started && !finalCode) {
            QTimer::singleShot(kCommandTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Disconnects so that later completions do not write into this call's dead locals or quit
        // a loop that is gone.
        QObject::disconnect(c);
        if (started && !finalCode) {
            ADD_FAILURE() << "the command did not complete in " << kCommandTimeoutMs << " ms";
            // After a time-out the engine is destroyed, which cancels and waits for the worker, so
            // the test does not hang in teardown.
            m_engine.reset(); // cancels and waits
        }
        // A command that never started yields nullopt. The not-connected test relies on this.
        return started ? finalCode : std::nullopt;
    }

    void fillBuffer(const QByteArray& bytes)
    {
        // The bytes must be exactly the buffer's size. The ASSERT returns early on a mismatch
        // instead of copying past the end.
        BufferAccess access(m_buffer);
        ASSERT_EQ(access.size(), std::uint32_t(bytes.size()));
        std::memcpy(access.data(), bytes.constData(), std::size_t(bytes.size()));
    }
    QByteArray bufferBytes() const
    {
        // Takes a copy of the whole buffer, so later runs cannot change what a test compares.
        return QByteArray(reinterpret_cast<const char*>(m_buffer.constData()),
                          qsizetype(m_buffer.bufferSize()));
    }

    struct Shown
    {
        quint32 code;
        QString text;
    };

    ChipRecord m_chip;
    DataBuffer m_buffer;
    FakeSoundPlayer m_sound;
    Recorder m_events;
    std::vector<Shown> m_shown;
    QObject m_receiver; ///< lives on the owner's thread: the target of the blocking connection
    // Called on the owner's thread from the blocking progress handler with each stage, done and
    // total. Tests use it to cancel at a chosen point.
    std::function<void(ProgressStage, quint64, quint64)> m_onProgress;
    bool m_ownerSignalOffThread = false;
    bool m_progressOnOwner = false;
    // Destroyed in reverse: the engine (which waits for its worker) and the device thread before
    // the device and the programmer they use.
    std::unique_ptr<SimulatedProgrammer> m_sim;
    std::unique_ptr<CQDDevice> m_device;
    std::unique_ptr<DeviceThread> m_thread;
    std::unique_ptr<OperationEngine> m_engine;
};

// A timed status text: the text, then the elapsed time in brackets.
QRegularExpression timedText(const char* text)
{
    // The text is escaped, so characters such as '!' match literally. The time must be hours, then
    // two-digit minutes, seconds and hundredths, e.g. "Write successful! [Elapsed Time:
    // 0:00'05\"27]".
    return QRegularExpression(QStringLiteral("^%1 \\[Elapsed Time: \\d+:\\d\\d'\\d\\d\"\\d\\d\\]$")
                                  .arg(QRegularExpression::escape(QLatin1String(text))));
}

// ---------------------------------------------------------------------------------------------
// Single operations

enum class Command
{
    Erase,
    Write,
    Read,
    Verify,
    BlankCheck,
};

// Maps a test command to the engine's member function. Every enumerator has a case, so the nullptr
// is never returned for these values.
bool (OperationEngine::*engineCommand(Command command))()
{
    switch (command) {
    case Command::Erase:
        return &OperationEngine::erase;
    case Command::Write:
        return &OperationEngine::write;
    case Command::Read:
        return &OperationEngine::read;
    case Command::Verify:
        return &OperationEngine::verify;
    case Command::BlankCheck:
        return &OperationEngine::blankCheck;
    }
    return nullptr;
}

struct SingleCase
{
    const char* name;
    ChipRecord (*chip)();
    Command command;
    const char* faults;
    bool chipDiffersInLastByte; ///< for verify: the chip's last byte is not the buffer's
    quint32 operation;
    quint32 result;
    const char* text; ///< the status text ("" for none)
    bool timed;
    ResultSound sound;
};

// Makes gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const SingleCase& c, std::ostream* os)
{
    *os << c.name;
}

class SingleOperation : public EngineTest, public ::testing::WithParamInterface<SingleCase>
{
};

TEST_P(SingleOperation, ReportsItsCodeTextAndSound)
{
    const SingleCase& c = GetParam();
    start(c.chip(), c.faults);
    // The chip gets counting bytes of its full capacity. Write and verify also load them into the
    // buffer, so a clean run ends equal.
    const QByteArray chipBytes = countingBytes(int(m_chip.capacity), 3);
    QByteArray onChip = chipBytes;
    if (c.chipDiffersInLastByte)
        onChip[onChip.size() - 1] = char(onChip.back() ^ 0x01);
    ASSERT_TRUE(m_sim->setMemory(onChip, nullptr));
    // Read cases leave the buffer fresh, so a successful read must fill it from the chip.
    if (c.command == Command::Write || c.command == Command::Verify)
        fillBuffer(chipBytes);

    const std::optional<quint32> final = run(engineCommand(c.command));
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(*final, c.result);
    // Exactly one done event is expected, pairing the operation code with the same result that the
    // completion reported.
    EXPECT_EQ(m_events.starting("done:"),
              std::vector<std::string>{"done:" + hex(c.operation) + "/" + hex(c.result)});

    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].code, c.result);
    if (c.timed) {
        EXPECT_TRUE(timedText(c.text).match(m_shown[0].text).hasMatch()) << m_shown[0].text.toStdString();
    } else {
        EXPECT_EQ(m_shown[0].text, QLatin1String(c.text));
    }

    EXPECT_EQ(m_sound.played,
              c.sound == ResultSound::None ? std::vector<ResultSound>{} : std::vector<ResultSound>{c.sound});
    EXPECT_TRUE(m_engine->controlsEnabled());
    EXPECT_FALSE(m_engine->busy());
    // The worker must have released its buffer access by the time the completion is seen;
    // otherwise the editor would stay locked out.
    EXPECT_EQ(m_buffer.accessCount(), 0) << "the worker gave its access back";

    // In this table, 0x08 in the result marks success (0x108 for a read), so only a successful
    // read is compared with the chip's bytes.
    if (c.command == Command::Read && (c.result & 0x08)) {
        EXPECT_EQ(bufferBytes(), chipBytes);
    }
}

// In these cases the result is the operation code plus 0x08 for success or 0x10 for failure. The
// unplugged cases add 0x20000 and a failed verify adds 0x2000. The "name@n" faults fire at the
// n-th bulk transfer.
INSTANTIATE_TEST_SUITE_P(
    Engine, SingleOperation,
    ::testing::Values(SingleCase{"Write24", eeprom24, Command::Write, "", false, 0x80, 0x88,
                                 "Write successful!", true, ResultSound::Success},
                      SingleCase{"WriteTimesOut", eeprom24, Command::Write, "timeout@7", false, 0x80, 0x90,
                                 "Write fail!", false, ResultSound::Failure},
                      SingleCase{"Read24", eeprom24, Command::Read, "", false, 0x100, 0x108,
                                 "Read successful!", true, ResultSound::Success},
                      SingleCase{"VerifyMatches", eeprom24, Command::Verify, "", false, 0x200, 0x208,
                                 "Verify successful!", true, ResultSound::Success},
                      SingleCase{"VerifyLastByteDiffers", eeprom24, Command::Verify, "", true, 0x200, 0x2210,
                                 "Verify fail! First difference at 0x000000FF.", false, ResultSound::Failure},
                      SingleCase{"EraseFlash", smallFlash, Command::Erase, "", false, 0x40, 0x48,
                                 "Erase successful!", true, ResultSound::Success},
                      SingleCase{"EraseFlashNeverFinishes", smallFlash, Command::Erase, "busy-forever", false,
                                 0x40, 0x50, "Erase fail!", false, ResultSound::Failure},
                      // The cable pulled half-way: the failure says why, whichever operation ran.
                      SingleCase{"EraseFlashUnplugged", smallFlash, Command::Erase, "unplug@3", false, 0x40,
                                 0x20050, "Erase fail! The programmer was disconnected.", false,
                                 ResultSound::Failure},
                      SingleCase{"WriteUnplugged", eeprom24, Command::Write, "unplug@5", false, 0x80, 0x20090,
                                 "Write fail! The programmer was disconnected.", false, ResultSound::Failure},
                      SingleCase{"ReadUnplugged", eeprom24, Command::Read, "unplug@4", false, 0x100, 0x20110,
                                 "Read fail! The programmer was disconnected.", false, ResultSound::Failure},
                      SingleCase{"VerifyUnplugged", eeprom24, Command::Verify, "unplug@4", false, 0x200,
                                 0x20210, "Verify fail! The programmer was disconnected.", false,
                                 ResultSound::Failure},
                      // A type no worker knows: result 0, nothing shown, no sound, the controls come back.
                      SingleCase{"WriteUnknownType", unknownType, Command::Write, "", false, 0x80, 0x80, "",
                                 false, ResultSound::None}),
    test::CaseName());

// ---------------------------------------------------------------------------------------------
// No chip answers: an empty socket, or a chip of another family than the one chosen. The
// programmer drives nothing and says so; the operation fails with that reason instead of
// reporting an erase, a write or a blank chip that never happened.

struct NoChipCase
{
    const char* name;
    ChipRecord (*chosen)();
    ChipRecord (*inSocket)(); ///< null: an empty socket
    Command command;
    quint32 result;
    const char* text;
};

void PrintTo(const NoChipCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoChipAnswers : public EngineTest, public ::testing::WithParamInterface<NoChipCase>
{
};

TEST_P(NoChipAnswers, TheOperationFailsAndSaysWhy)
{
    const NoChipCase& c = GetParam();
    start(c.chosen());
    // A null inSocket leaves the socket empty. Otherwise another family's chip is put in place of
    // the chosen one.
    const std::optional<ChipRecord> other =
        c.inSocket ? std::optional<ChipRecord>(c.inSocket()) : std::nullopt;
    QString error;
    ASSERT_TRUE(m_sim->setSocketChip(other ? &*other : nullptr, &error)) << error.toStdString();
    // Both the socket's contents and the buffer are captured before the run, to show that the
    // failed operation changed neither.
    const QByteArray socketBefore = m_sim->memory();
    const QByteArray bufferBefore = countingBytes(int(m_chip.capacity), 9);
    fillBuffer(bufferBefore);

    EXPECT_EQ(run(engineCommand(c.command)), std::optional<quint32>(c.result));
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text.toStdString(), std::string(c.text));
    EXPECT_EQ(m_sound.played, std::vector<ResultSound>{ResultSound::Failure});
    EXPECT_EQ(m_sim->memory(), socketBefore) << "nothing was driven";
    EXPECT_EQ(bufferBytes(), bufferBefore) << "a failed read leaves the buffer as it was";
}

// The macro is a string literal so it can be glued to each prefix at compile time. It is undefined
// right after the table.
#define KQ_NO_CHIP_TEXT                                                                                      \
    "No chip answers in the socket: it is empty, or holds a chip of another kind than the one chosen."
INSTANTIATE_TEST_SUITE_P(
    Engine, NoChipAnswers,
    ::testing::Values(NoChipCase{"EraseFlashEmptySocket", smallFlash, nullptr, Command::Erase, 0x40050,
                                 "Erase fail! " KQ_NO_CHIP_TEXT},
                      NoChipCase{"WriteFlashEmptySocket", smallFlash, nullptr, Command::Write, 0x40090,
                                 "Write fail! " KQ_NO_CHIP_TEXT},
                      NoChipCase{"BlankCheckFlashEmptySocket", smallFlash, nullptr, Command::BlankCheck,
                                 0x40810, "Blank check fail! " KQ_NO_CHIP_TEXT},
                      NoChipCase{"ReadFlashEmptySocket", smallFlash, nullptr, Command::Read, 0x40110,
                                 "Read fail! " KQ_NO_CHIP_TEXT},
                      NoChipCase{"VerifyFlashEmptySocket", smallFlash, nullptr, Command::Verify, 0x40210,
                                 "Verify fail! " KQ_NO_CHIP_TEXT},
                      NoChipCase{"EraseFlashWithAnEepromInTheSocket", smallFlash, eeprom24, Command::Erase,
                                 0x40050, "Erase fail! " KQ_NO_CHIP_TEXT},
                      NoChipCase{"WriteEepromWithAFlashInTheSocket", eeprom24, smallFlash, Command::Write,
                                 0x40090, "Write fail! " KQ_NO_CHIP_TEXT},
                      NoChipCase{"BlankCheckEepromWithAFlashInTheSocket", eeprom24, smallFlash,
                                 Command::BlankCheck, 0x40810, "Blank check fail! " KQ_NO_CHIP_TEXT}),
    test::CaseName());
#undef KQ_NO_CHIP_TEXT

// The reason belongs to the operation that met it: with the chip put back, the next one succeeds,
// and an Auto sequence names the step that found no chip.
TEST_F(EngineTest, NoChipIsTheReasonOfThatOperationOnly)
{
    start(smallFlash());
    QString error;
    ASSERT_TRUE(m_sim->setSocketChip(nullptr, &error));
    m_engine->setAutoSequence({QStringLiteral("ERASE"), QStringLiteral("WRITE"), QStringLiteral("VERIFY")});
    fillBuffer(countingBytes(int(m_chip.capacity), 5));
    // The Auto code carries the same 0x40000 no-chip bit as the single erase, and the text names
    // the Erase step.
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x40070u);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_TRUE(m_shown[0].text.startsWith(QStringLiteral("Operation fail! Erase fail! No chip answers")))
        << m_shown[0].text.toStdString();

    const ChipRecord chip = smallFlash();
    // With a chip back in the socket, a plain erase succeeds, so the earlier failure left no
    // lasting state.
    ASSERT_TRUE(m_sim->setSocketChip(&chip, &error));
    EXPECT_EQ(run(&OperationEngine::erase), 0x48u);
}

TEST_F(EngineTest, CommandsDoNothingWhileNotConnected)
{
    start(eeprom24());
    m_engine->setConnected(false);
    // Each command must refuse to start, so run returns nullopt and no signal, event or bulk
    // transfer happens.
    for (bool (OperationEngine::*command)() :
         {&OperationEngine::erase, &OperationEngine::write, &OperationEngine::read, &OperationEngine::verify,
          &OperationEngine::autoProgram, &OperationEngine::selfCheck})
        EXPECT_FALSE(run(command).has_value());
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_TRUE(m_engine->controlsEnabled());
    EXPECT_EQ(m_sim->bulkTransferCount(), 0u);
}

TEST_F(EngineTest, EraseOfPartsWithoutEraseSendsNothing)
{
    // Neither part has an erase. The engine still reports a timed success (0x48) without any bulk
    // transfer.
    for (const ChipRecord& chip : {eeprom24(), encoder(50)}) {
        start(chip);
        SCOPED_TRACE(m_chip.typeName.toStdString());
        EXPECT_EQ(run(&OperationEngine::erase), 0x48u);
        EXPECT_EQ(m_sim->bulkTransferCount(), 0u);
        ASSERT_EQ(m_shown.size(), 1u);
        EXPECT_TRUE(timedText("Erase successful!").match(m_shown[0].text).hasMatch())
            << m_shown[0].text.toStdString();
    }
}

TEST_F(EngineTest, ReadFailureLeavesTheBufferAsItWas)
{
    // The time-out strikes part-way through the read. The buffer must keep the 99-based pattern
    // loaded before it.
    start(eeprom24(), "timeout@10");
    ASSERT_TRUE(m_sim->setMemory(countingBytes(256, 1), nullptr));
    const QByteArray before = countingBytes(256, 99);
    fillBuffer(before);
    EXPECT_EQ(run(&OperationEngine::read), 0x110u);
    EXPECT_EQ(bufferBytes(), before);
}

// A buffer nobody has written since its reset is read into directly: a failure must still leave
// its 0xFF bytes, and a success must fill it whole.
TEST_F(EngineTest, ReadIntoAFreshBufferLeavesItErasedOnFailureAndWholeOnSuccess)
{
    // Nothing has written the buffer since its reset, so it still holds 0xFF. The failed read must
    // leave all 256 bytes at 0xFF.
    start(eeprom24(), "timeout@10");
    ASSERT_TRUE(m_sim->setMemory(countingBytes(256, 1), nullptr));
    EXPECT_EQ(run(&OperationEngine::read), 0x110u);
    EXPECT_EQ(bufferBytes(), QByteArray(256, '\xFF'));

    start(eeprom24());
    ASSERT_TRUE(m_sim->setMemory(countingBytes(256, 3), nullptr));
    EXPECT_EQ(run(&OperationEngine::read), 0x108u);
    EXPECT_EQ(bufferBytes(), countingBytes(256, 3));
}

TEST_F(EngineTest, VerifyFindsADifferenceInTheLastByte)
{
    start(eeprom24());
    const QByteArray chip = countingBytes(256, 4);
    ASSERT_TRUE(m_sim->setMemory(chip, nullptr));
    QByteArray other = chip;
    // Inverting the last byte gives 0x2210, a verify failure with its difference. Loading the
    // chip's own bytes afterwards gives 0x208.
    other[255] = char(~other[255]);
    fillBuffer(other);
    EXPECT_EQ(run(&OperationEngine::verify), 0x2210u) << "a failed verify, with its difference";
    fillBuffer(chip);
    EXPECT_EQ(run(&OperationEngine::verify), 0x208u) << "a successful verify";
}

// ---------------------------------------------------------------------------------------------
// Auto sequence

TEST_F(EngineTest, AutoShowsOneTextAtTheEnd)
{
    start(eeprom24());
    m_engine->setAutoSequence({QStringLiteral("ERASE"), QStringLiteral("WRITE"), QStringLiteral("VERIFY")});
    const QByteArray data = countingBytes(256, 5);
    fillBuffer(data);

    // The Auto code differs from the step codes: 0x28 on success here, 0x30 on failure below. Each
    // step still emits its own done event.
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x28u);
    EXPECT_EQ(m_events.starting("done:"),
              (std::vector<std::string>{"done:0x40/0x48", "done:0x80/0x88", "done:0x200/0x208"}));
    // The controls stay disabled from the first step to the end.
    EXPECT_EQ(m_events.starting("controls:"), (std::vector<std::string>{"controls:0", "controls:1"}));
    ASSERT_EQ(m_shown.size(), 1u) << "no step texts";
    EXPECT_EQ(m_shown[0].code, 0x28u);
    EXPECT_TRUE(timedText("Program successful!").match(m_shown[0].text).hasMatch())
        << m_shown[0].text.toStdString();
    EXPECT_EQ(m_sound.played, std::vector<ResultSound>{ResultSound::Success});
    EXPECT_EQ(m_sim->memory(), data);
    // -1 means no Auto step is running once the sequence has ended.
    EXPECT_EQ(m_engine->autoStepIndex(), -1);
}

TEST_F(EngineTest, AutoStopsAtTheFailingWrite)
{
    // The 24C02 erase sends nothing, so the write's frame is transfer 1 and its data start at 3.
    start(eeprom24(), "timeout@5");
    m_engine->setAutoSequence({QStringLiteral("ERASE"), QStringLiteral("WRITE"), QStringLiteral("VERIFY")});
    fillBuffer(countingBytes(256, 5));

    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x30u);
    EXPECT_EQ(m_events.starting("done:"), (std::vector<std::string>{"done:0x40/0x48", "done:0x80/0x90"}));
    EXPECT_EQ(m_sim->bulkTransferCount(), 5u) << "verify never started";
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Operation fail!"));
    EXPECT_EQ(m_sound.played, std::vector<ResultSound>{ResultSound::Failure});
    EXPECT_TRUE(m_engine->controlsEnabled());
    EXPECT_EQ(m_engine->autoStepIndex(), -1);
}

TEST_F(EngineTest, AutoNamesTheStepThatLostTheProgrammer)
{
    start(eeprom24(), "unplug@5");
    m_engine->setAutoSequence({QStringLiteral("ERASE"), QStringLiteral("WRITE"), QStringLiteral("VERIFY")});
    fillBuffer(countingBytes(256, 5));

    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x200b0u);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text,
              QStringLiteral("Operation fail! Write fail! The programmer was disconnected."));
    EXPECT_EQ(m_sound.played, std::vector<ResultSound>{ResultSound::Failure});
}

// The connection's loss reaches the owner after the failed step: the step's text, which says more,
// stays; a new connection and its later loss are shown again.
TEST_F(EngineTest, NotConnectedDoesNotHideWhyTheOperationFailed)
{
    start(smallFlash(), "unplug@3");
    // The unplugged erase leaves its failure text. Marking the engine not connected and showing
    // code 1 must not replace it.
    EXPECT_EQ(run(&OperationEngine::erase), 0x20050u);
    m_engine->setConnected(false);
    m_engine->showStatus(1);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_engine->lastStatusText(), QStringLiteral("Erase fail! The programmer was disconnected."));
    // Code 0 repeats the last status, the failure with its 0x20050 code. Codes 2 then 1 show the
    // connect and loss texts, since this is a new connection.
    m_engine->showStatus(0); // a language change shows the failure again
    ASSERT_EQ(m_shown.size(), 2u);
    EXPECT_EQ(m_shown[1].code, 0x20050u);

    m_engine->showStatus(2);
    m_engine->showStatus(1);
    ASSERT_EQ(m_shown.size(), 4u);
    EXPECT_EQ(m_shown[2].text, QStringLiteral("Device is connected!"));
    EXPECT_EQ(m_shown[3].text, QStringLiteral("Device is not connected!"));
}

TEST_F(EngineTest, AFailureWithTheProgrammerStillThereIsNotCalledADisconnection)
{
    // An erase that never finishes fails with 0x50, without the disconnection bit. So a later code
    // 1 is shown as "Device is not connected!".
    start(smallFlash(), "busy-forever");
    EXPECT_EQ(run(&OperationEngine::erase), 0x50u);
    m_engine->showStatus(1);
    ASSERT_EQ(m_shown.size(), 2u);
    EXPECT_EQ(m_shown[1].text, QStringLiteral("Device is not connected!"));
}

TEST_F(EngineTest, EmptyAutoSequenceChangesNothing)
{
    start(eeprom24());
    // An empty sequence only emits completion with code 0: no controls change, no text, no sound.
    m_engine->setAutoSequence({});
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0u);
    EXPECT_EQ(m_events.events(), std::vector<std::string>{"completed:0x0"});
    EXPECT_TRUE(m_engine->controlsEnabled());
    EXPECT_TRUE(m_sound.played.empty());
}

TEST_F(EngineTest, UnknownAutoStepEndsTheSequence)
{
    start(eeprom24());
    // Step names are exact: "Write" is not a step.
    m_engine->setAutoSequence({QStringLiteral("ERASE"), QStringLiteral("Write"), QStringLiteral("VERIFY")});
    // The erase ran; the sequence then ends as a failure, never as "Program successful!".
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x30u);
    EXPECT_EQ(m_events.starting("done:"), std::vector<std::string>{"done:0x40/0x48"});
    EXPECT_EQ(m_events.starting("controls:"), (std::vector<std::string>{"controls:0", "controls:1"}));
    EXPECT_EQ(m_sim->bulkTransferCount(), 0u);
    EXPECT_EQ(m_engine->autoStepIndex(), -1);
    EXPECT_FALSE(m_engine->busy());

    // As the first step nothing starts at all.
    m_events.clear();
    // An unknown first step fails with 0x30 before any step runs, so there is no done event. The
    // controls end enabled.
    m_engine->setAutoSequence({QStringLiteral("BOGUS"), QStringLiteral("WRITE")});
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x30u);
    EXPECT_TRUE(m_events.starting("done:").empty());
    EXPECT_TRUE(m_engine->controlsEnabled());
    EXPECT_EQ(m_engine->autoStepIndex(), -1);

    // And the engine takes the next command.
    m_engine->setAutoSequence({QStringLiteral("WRITE")});
    // After two failed sequences, a valid one runs normally, so no busy or step state was left
    // behind.
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x28u);
}

// ---------------------------------------------------------------------------------------------
// Status texts and sounds

TEST_F(EngineTest, SoundOffStillShowsTheText)
{
    start(eeprom24());
    // With sound off, the status text is still shown, but the player receives nothing.
    m_engine->setSoundEnabled(false);
    EXPECT_EQ(run(&OperationEngine::write), 0x88u);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_FALSE(m_shown[0].text.isEmpty());
    EXPECT_TRUE(m_sound.played.empty());
}

TEST_F(EngineTest, ShowStatusZeroRepeatsTheLastTextSilently)
{
    start(eeprom24());
    EXPECT_EQ(run(&OperationEngine::write), 0x88u);
    ASSERT_EQ(m_shown.size(), 1u);
    ASSERT_EQ(m_sound.played.size(), 1u);

    // Code 0 shows the last status again, with the same code and elapsed text, and plays no sound.
    m_engine->showStatus(0);
    ASSERT_EQ(m_shown.size(), 2u);
    EXPECT_EQ(m_shown[1].code, 0x88u);
    EXPECT_EQ(m_shown[1].text, m_shown[0].text) << "same text, same elapsed time";
    EXPECT_EQ(m_sound.played.size(), 1u);
    EXPECT_EQ(m_engine->lastStatusText(), m_shown[0].text);
}

TEST_F(EngineTest, ShowStatusNormalisesCodesAndPicksSounds)
{
    start(eeprom24());
    struct Case
    {
        quint32 code;
        std::uint32_t elapsedMs;
        quint32 shownCode;
        const char* text;
        std::optional<ResultSound> sound;
    };
    // 0x41 is shown as 1. A zero elapsed time leaves success texts untimed, while 1500 ms gives
    // "0:00'01\"50". Code 0x20 is shown with no text and no sound.
    for (const Case& c : {
             Case{0x41, 0, 1, "Device is not connected!", {}}, // a worker's NotConnected
             Case{2, 0, 2, "Device is connected!", {}},
             Case{4, 0, 4, "Timeout!", {}},
             Case{0x28, 1500, 0x28, "Program successful! [Elapsed Time: 0:00'01\"50]", ResultSound::Success},
             Case{0x30, 1500, 0x30, "Operation fail!", ResultSound::Failure},
             Case{0x20, 0, 0x20, "", {}}, // an Auto step that was not connected: no text, no sound
             Case{0x408, 1500, 0x408, "Self Check successful!", ResultSound::Success},
             Case{0x410, 0, 0x410, "Self Check fail!", ResultSound::Failure},
         }) {
        SCOPED_TRACE(hex(c.code));
        m_shown.clear();
        m_sound.played.clear();
        m_engine->showStatus(c.code, c.elapsedMs);
        ASSERT_EQ(m_shown.size(), 1u);
        EXPECT_EQ(m_shown[0].code, c.shownCode);
        EXPECT_EQ(m_shown[0].text.toStdString(), std::string(c.text));
        EXPECT_EQ(m_sound.played, c.sound ? std::vector<ResultSound>{*c.sound} : std::vector<ResultSound>{});
    }
}

TEST(StatusText, ElapsedTimeFormat)
{
    // 3723456 ms is 1 h 2 min 3 s 456 ms, and the hundredths are cut to 45, not rounded.
    // 0xFFFFFFFF ms comes to 1193 h 2 min 47 s 295 ms, hence "29".
    EXPECT_EQ(formatElapsed(3723456), QStringLiteral(": 1:02'03\"45"));
    EXPECT_EQ(formatElapsed(0), QStringLiteral(": 0:00'00\"00"));
    EXPECT_EQ(formatElapsed(5270), QStringLiteral(": 0:00'05\"27"));
    EXPECT_EQ(formatElapsed(0xFFFFFFFFu), QStringLiteral(": 1193:02'47\"29")) << "unsigned 32-bit count";
    EXPECT_EQ(statusText(0x88, 5270, nullptr),
              QStringLiteral("Write successful! [Elapsed Time: 0:00'05\"27]"));
}

// ---------------------------------------------------------------------------------------------
// What the owner sees of one write, in order

TEST_F(EngineTest, WriteReportsProgressThenCompletion)
{
    start(eeprom24());
    EXPECT_EQ(run(&OperationEngine::write), 0x88u);

    std::vector<std::string> events = m_events.events();
    // The progress steps in the middle: rising, ending at 100, one per page (each moves the percent).
    std::vector<int> steps;
    // The page steps follow "progress:write:0". They are gathered and cut out, so the fixed order
    // of the other events can be compared exactly.
    const auto firstStep = std::find(events.begin(), events.end(), "progress:write:0");
    ASSERT_NE(firstStep, events.end());
    auto it = firstStep + 1;
    for (; it != events.end() && it->rfind("progress:write:", 0) == 0; ++it)
        steps.push_back(std::stoi(it->substr(15)));
    events.erase(firstStep + 1, it);
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(steps.back(), 100);
    // 256 bytes in 8-byte pages is 32 pages. Each page moves the percent, so there is one event
    // per page.
    EXPECT_EQ(steps.size(), 32u) << "one step per 8-byte page";

    const std::vector<std::string> expected{
        "controls:0",
        "progress:write:0",
        // ... the page steps
        "progress:idle",
        "done:0x80/0x88",
        "controls:1",
        "shown:0x88",
        "completed:0x88",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(EngineTest, SelfCheckAndDetectionRunOnTheDeviceThread)
{
    start(smallFlash());
    EXPECT_EQ(run(&OperationEngine::selfCheck), 0x408u);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Self Check successful!"));

    ChipCatalogue catalogue;
    ASSERT_TRUE(catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
    ChipDetectionResult detected;
    QObject::connect(m_engine.get(), &OperationEngine::chipDetected, m_engine.get(),
                     [&](const ChipDetectionResult& r) { detected = r; });
    QEventLoop loop;
    QObject::connect(m_engine.get(), &OperationEngine::operationCompleted, &loop, &QEventLoop::quit);
    ASSERT_TRUE(m_engine->detectChip(catalogue));
    // While the first detection is running, a second request is refused; the engine runs one
    // command at a time.
    EXPECT_FALSE(m_engine->detectChip(catalogue)) << "one command at a time";
    loop.exec();
    EXPECT_EQ(detected.id, (std::array<std::uint8_t, 3>{0x37, 0x30, 0x10}));
    EXPECT_NE(detected.outcome, ChipDetectionResult::Outcome::ReadFailed);
}

// ---------------------------------------------------------------------------------------------
// The editor's model

// While a command runs the editor cannot change the bytes; what a read brought in is announced
// once, before the result is shown; a command waits for a file save to end.
TEST_F(EngineTest, TheBufferModelIsBusyWhileACommandRunsAndHearsOfWhatAReadChanged)
{
    start(eeprom24());
    BufferModel model;
    ASSERT_EQ(model.resetBuffer(256), BufferError::None);
    // A second engine is built on the same device and thread but uses the model's buffer, so the
    // model can see the command run.
    OperationEngine engine(*m_device, *m_thread, m_sim->clock(), model.dataBuffer());
    engine.setCurrentChip(&m_chip);
    engine.setConnected(true);
    engine.setBufferModel(&model);
    ASSERT_TRUE(m_sim->setMemory(countingBytes(256, 4), nullptr));

    std::vector<std::string> seen;
    QObject::connect(&model, &BufferModel::busyChanged, &model, [&](bool busy) {
        seen.push_back(busy ? "busy" : "free");
        // Each time the model turns busy, this tries an edit. It must be refused with Busy while
        // the command holds the bytes.
        if (busy)
            seen.push_back(model.write(0, QByteArray("x")) == BufferError::Busy ? "edit refused"
                                                                                : "edit taken");
    });
    QObject::connect(&model, &BufferModel::changed, &model, [&](quint64 offset, quint64 length) {
        seen.push_back("changed " + std::to_string(offset) + "+" + std::to_string(length));
    });
    QObject::connect(&engine, &OperationEngine::statusShown, &engine,
                     [&](quint32 code, const QString&) { seen.push_back("shown " + hex(code)); });
    auto runOn = [&](bool (OperationEngine::*command)()) {
        QEventLoop loop;
        QObject::connect(&engine, &OperationEngine::operationCompleted, &loop, &QEventLoop::quit);
        if ((engine.*command)())
            loop.exec();
    };

    runOn(&OperationEngine::read);
    runOn(&OperationEngine::write);
    // The read announces the whole 256-byte range once, after the model is free and before the
    // result is shown. The write announces no change.
    EXPECT_EQ(seen, (std::vector<std::string>{"busy", "edit refused", "free", "changed 0+256", "shown 0x108",
                                              "busy", "edit refused", "free", "shown 0x88"}));
    EXPECT_EQ(model.read(0, 256), countingBytes(256, 4));

    // With the model held busy, as during a file save, write refuses to start.
    model.setBusy(true); // a file save holds the bytes
    EXPECT_FALSE(engine.write());
}

// ---------------------------------------------------------------------------------------------
// Encoder production

// The serial advances on the owner's thread after a part was written and read back equal, and is
// in the buffer and in the settings before the part's result is shown; a failed part keeps it.
TEST_F(EngineTest, TheNextSerialIsStoredBeforeThePartsResultIsShown)
{
    start(encoder(50));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SettingsStore store(dir.filePath(QStringLiteral("Setting.ini")));
    EncoderParams params;
    // The serial counts in hex: "000000FF" plus one is "00000100".
    params.serial = QStringLiteral("000000FF");
    params.autoIncrease = true;
    std::vector<std::pair<QString, QString>> atResult; // stored serial, serial in the buffer's image
    QByteArray firstPart;
    EncoderParams next;
    {
        EncoderProduction production(*m_engine, m_buffer, store, m_chip.chipName, params);
        production.rebuildImage();
        QObject::connect(
            m_engine.get(), &OperationEngine::statusShown, m_engine.get(), [&](quint32, const QString&) {
                EncoderParams inImage = production.params();
                const EncoderImage image = buildEncoderImage(m_chip.chipName, inImage);
                // Compares the buffer with an image rebuilt from the current params. A match shows
                // that the buffer already held the new serial when the result appeared.
                const bool bufferHoldsIt = std::memcmp(m_buffer.constData(), image.data(), image.size()) == 0;
                atResult.emplace_back(store.read(production.section(), encoderKey(EncoderField::Serial)),
                                      bufferHoldsIt ? inImage.serial : QString());
            });
        EXPECT_EQ(run(&OperationEngine::write), 0x88u);
        EXPECT_EQ(production.params().serial, QStringLiteral("00000100"));
        firstPart = m_sim->memory();
        next = production.params();
    }

    // The next part fails (its read-back is lost): its serial stays reserved for the retry, and is
    // given back when production stops without one.
    {
        // timeout@3 breaks the read-back. The stored serial is already 00000101, reserved for a
        // retry, while the buffer keeps 00000100.
        start(encoder(50), "timeout@3");
        EncoderProduction retry(*m_engine, m_buffer, store, m_chip.chipName, next);
        retry.rebuildImage();
        QObject::connect(
            m_engine.get(), &OperationEngine::statusShown, m_engine.get(), [&](quint32, const QString&) {
                atResult.emplace_back(store.read(retry.section(), encoderKey(EncoderField::Serial)),
                                      retry.params().serial);
            });
        EXPECT_EQ(run(&OperationEngine::write), 0x90u);
    }

    ASSERT_EQ(atResult.size(), 2u);
    EXPECT_EQ(atResult[0], (std::pair{QStringLiteral("00000100"), QStringLiteral("00000100")}));
    EXPECT_EQ(atResult[1], (std::pair{QStringLiteral("00000101"), QStringLiteral("00000100")}));
    // When the retry's production object ends without a success, the reserved serial is given back
    // and the store reads 00000100 again.
    EXPECT_EQ(store.read(encoderSection(m_chip.chipName), encoderKey(EncoderField::Serial)),
              QStringLiteral("00000100"));
    EXPECT_NE(firstPart, QByteArray()) << "the first part was programmed";
}

// ---------------------------------------------------------------------------------------------
// Cancelling

struct CancelCase
{
    const char* name;
    Command command;
    quint32 code; ///< the final status code
    const char* text;
    bool restarted; ///< a data phase was broken off
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}

class Cancelling : public EngineTest, public ::testing::WithParamInterface<CancelCase>
{
};

// A 16 MiB chip at four times real speed (an erase takes about 10 s, a write's pages 7 s): the
// command ends within a block or a poll of the request.
TEST_P(Cancelling, ASixteenMebibyteOperationStopsAtOnce)
{
    const CancelCase& c = GetParam();
    start(bigFlash(), "", 4.0);
    // 64 bytes repeated 262144 times is 16 MiB, matching the big flash, so a cancelled read can be
    // checked against it.
    const QByteArray before = countingBytes(64, 9).repeated(256 * 1024);
    fillBuffer(before);

    // Read is the fallback of the chain, since only the five cancel commands are ever passed.
    bool (OperationEngine::*command)() = c.command == Command::Erase        ? &OperationEngine::erase
                                         : c.command == Command::Write      ? &OperationEngine::write
                                         : c.command == Command::Verify     ? &OperationEngine::verify
                                         : c.command == Command::BlankCheck ? &OperationEngine::blankCheck
                                                                            : &OperationEngine::read;
    // Cancelled from the owner's thread once the step is under way (the first percent moved; an
    // erase reports every 100 ms of its run), as a Cancel button would. The transfers are paced
    // at this speed: a tenth of the write would take most of a second.
    QElapsedTimer sinceCancel;
    // Cancels once, at the first step that has moved 1%: done*100 >= total. When total is 0, done
    // >= 100 is used instead. The timer starts at that moment, so the latency check measures only
    // the cancel.
    m_onProgress = [&](ProgressStage stage, quint64 done, quint64 total) {
        if (stage != ProgressStage::Idle && !sinceCancel.isValid() &&
            (total ? done * 100 >= total : done >= 100)) {
            sinceCancel.start();
            m_engine->cancel();
        }
    };
    const std::optional<quint32> final = run(command);
    // -1 marks a command that ended before it was cancelled; the ASSERT below catches it.
    const qint64 latencyMs = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    std::printf("[ figures  ] %s cancelled %lld ms after the request\n", c.name,
                static_cast<long long>(latencyMs));
    ASSERT_TRUE(final.has_value());
    ASSERT_GE(latencyMs, 0) << "the command ended before it was cancelled";
    // The command must stop within 100 ms of the cancel.
    EXPECT_LT(latencyMs, 100);

    EXPECT_EQ(*final, c.code);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text.toStdString(), std::string(c.text));
    EXPECT_TRUE(m_sound.played.empty()) << "neither the success nor the failure sound";
    EXPECT_TRUE(m_engine->controlsEnabled());
    // In this table, only the erase reports no restart; every other command expects exactly one
    // restarted event.
    EXPECT_EQ(m_events.starting("restarted").size(), c.restarted ? 1u : 0u);
    EXPECT_EQ(bufferBytes(), before) << "a cancelled read leaves the buffer as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Cancelling,
    ::testing::Values(CancelCase{"Erase", Command::Erase, 0x1040,
                                 "Operation cancelled! The chip is now partly erased.", false},
                      CancelCase{"Write", Command::Write, 0x1080,
                                 "Operation cancelled! The chip is now partly written.", true},
                      CancelCase{"Read", Command::Read, 0x1100, "Operation cancelled!", true},
                      CancelCase{"Verify", Command::Verify, 0x1200, "Operation cancelled!", true},
                      CancelCase{"BlankCheck", Command::BlankCheck, 0x1800, "Operation cancelled!", true}),
    test::CaseName());

TEST_F(EngineTest, AutoStartsNoStepAfterACancel)
{
    start(eeprom24());
    m_engine->setAutoSequence({QStringLiteral("ERASE"), QStringLiteral("WRITE"), QStringLiteral("VERIFY")});
    fillBuffer(countingBytes(256, 5));
    // Cancelled half-way through the write's pages.
    m_onProgress = [this](ProgressStage stage, quint64 done, quint64) {
        if (stage == ProgressStage::Write && done >= 128)
            m_engine->cancel();
    };
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x10a0u);
    EXPECT_EQ(m_events.starting("done:"), (std::vector<std::string>{"done:0x40/0x48", "done:0x80/0x1080"}));
    EXPECT_TRUE(m_events.starting("progress:verify").empty()) << "verify never started";
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Operation cancelled! The chip is now partly written."));
}

TEST_F(EngineTest, ACancelAsAStepEndsIsHonouredBeforeTheNextOne)
{
    start(eeprom24());
    fillBuffer(countingBytes(256, 5));
    // The cancel arrives as the write reports idle, its last progress. The write still succeeds
    // with 0x88, but verify is never started.
    m_onProgress = [this](ProgressStage stage, quint64, quint64) {
        if (stage == ProgressStage::Idle)
            m_engine->cancel();
    };
    m_engine->setAutoSequence({QStringLiteral("WRITE"), QStringLiteral("VERIFY")});
    EXPECT_EQ(run(&OperationEngine::autoProgram), 0x1020u);
    EXPECT_EQ(m_events.starting("done:"), std::vector<std::string>{"done:0x80/0x88"});
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Operation cancelled!"));
}

TEST_F(EngineTest, DestroyingTheEngineMidEraseReturnsPromptly)
{
    // At real speed the erase runs long. Destroying the engine 50 ms in must return within a
    // second and leave the device thread shut down.
    start(bigFlash(), "", 1.0);
    ASSERT_TRUE(m_engine->erase());
    QEventLoop wait;
    QTimer::singleShot(50, &wait, &QEventLoop::quit);
    wait.exec();
    ASSERT_TRUE(m_engine->busy());
    QElapsedTimer timer;
    timer.start();
    m_engine.reset();
    std::printf("[ figures  ] engine destroyed mid-erase in %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    EXPECT_LT(timer.elapsed(), 1000) << "the 40 s erase was not waited for";
    EXPECT_TRUE(m_thread->isShutDown());
}

} // namespace
} // namespace kq
