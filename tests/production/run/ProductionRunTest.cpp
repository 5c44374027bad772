// A production run on the simulated programmer with an SQLite store: each part's serial reserved,
// written into the chip and confirmed or failed with its log line; and the operation recorder's
// log of plain commands.

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/OperationRecorder.h"
#include "app/ProductionRun.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "buffer/DataBuffer.h"
#include "buffer/ImageDigest.h"
#include "catalogue/ChipCatalogue.h"
#include "encoder/EncoderImage.h"
#include "production/ProductionStore.h"
#include "production/Project.h"
#include "sim/SimulatedProgrammer.h"
#include "support/EventWait.h"
#include "support/TestData.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kq {
namespace {

// Upper bound in milliseconds for each wait below on session, run and store signals.
constexpr int kWaitMs = 20000;

// Hashes bytes into the hex form that the log's imageSha256 is compared with. The tests apply it
// to the image they expect in the chip.
QString sha256Hex(const QByteArray& bytes)
{
    Sha256 sha;
    sha.add(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    return QString::fromLatin1(sha.result().toHex());
}

QString examples()
{
    return test::sourceDir() + QStringLiteral("/docs/examples");
}

// SetUp points KQ3857V_CONFIG_DIR at one temporary folder, loads the chip catalogue, and names a
// SQLite file in a second folder as the store. open() connects a simulated session and builds the
// store client and recorder on it. startRun() adds a ProductionRun on top. Results arrive by
// signal and are gathered into the vectors below.
class RunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_dir.isValid());
        // Set before any session opens, and removed in TearDown so it reaches only this test.
        qputenv("KQ3857V_CONFIG_DIR", m_config.path().toLocal8Bit());
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        m_uri = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("Production.db"));
    }
    void TearDown() override
    {
        m_run.reset(); // before the store client (its end of a part is queued there)
        // Objects are torn down in the reverse of the order open() and startRun() build them: run,
        // recorder, then store client. The session they were built on shuts down last.
        m_recorder.reset();
        m_store.reset();
        m_session.shutdown();
        qunsetenv("KQ3857V_CONFIG_DIR");
    }

    /// The session on the simulated programmer with chipName in its socket, connected, and the
    /// store and recorder on it.
    void open(const char* chipName, double speed = 0, const QString& uri = {})
    {
        const ChipLookup chip = resolveChip(m_catalogue, QString::fromLatin1(chipName));
        ASSERT_NE(chip.chip, nullptr) << chip.error.toStdString();
        m_chip = chip.chip;
        // The buffer is sized to the chip's capacity before the session is opened on it.
        m_buffer.resetBuffer(m_chip->capacity);
        SessionOptions options;
        options.simulate = true;
        options.simSpeed = speed;
        QString error;
        ASSERT_TRUE(m_session.open(options, m_catalogue, m_chip, m_buffer, nullptr, &error))
            << error.toStdString();
        bool done = false;
        bool connected = false;
        // Connecting is asynchronous. The lambda records the attempt's result, and waitUntil runs
        // events until it arrives or kWaitMs passes.
        QObject::connect(&m_session.connection(), &ConnectionController::attemptFinished,
                         &m_session.connection(), [&](bool ok) {
                             connected = ok;
                             done = true;
                         });
        m_session.connection().connectOnce();
        ASSERT_TRUE(test::waitUntil([&] { return done; }, kWaitMs));
        ASSERT_TRUE(connected);
        // The engine is told directly of the connection and the chip, and sound is turned off.
        m_session.engine().setConnected(true);
        m_session.engine().setSoundEnabled(false);
        m_session.engine().setCurrentChip(m_chip);
        // An empty uri means the fixture's SQLite file; a test may pass another store.
        m_store = std::make_unique<StoreClient>(uri.isEmpty() ? m_uri : uri);
        // The lines this recorder writes carry station-1, and after setSimulated the programmer
        // simulated, as the tests below check.
        m_recorder = std::make_unique<OperationRecorder>(m_session.engine(), m_session.connection(), m_buffer,
                                                         *m_store, QStringLiteral("station-1"));
        m_recorder->setSimulated(true);
        QObject::connect(m_recorder.get(), &OperationRecorder::logged,
                         [this](const OperationRecord& r) { m_logged.push_back(r); });
        QObject::connect(m_recorder.get(), &OperationRecorder::logFailed,
                         [this](const QString& e) { m_logErrors.push_back(e); });
    }

    /// A run of the project file; prepared, or the test fails.
    void startRun(const QString& projectPath, bool expectReady = true)
    {
        QString error;
        // The run is built on the same engine, buffer, store client and recorder as plain
        // commands, plus the project, its path and the chip.
        std::optional<Project> project = readProject(projectPath, &error);
        ASSERT_TRUE(project) << error.toStdString();
        m_run = std::make_unique<ProductionRun>(m_session.engine(), m_buffer, *m_store, *m_recorder, *project,
                                                projectPath, *m_chip);
        QObject::connect(m_run.get(), &ProductionRun::partFinished,
                         [this](const PartOutcome& o) { m_outcomes.push_back(o); });
        QObject::connect(m_run.get(), &ProductionRun::storeFailed,
                         [this](const QString& e) { m_storeErrors.push_back(e); });
        // prepare() answers by signal, and prepared holds its (ok, message) pair once it comes.
        // With expectReady false a test can check a refused preparation, whose message stays in
        // m_prepareError.
        std::optional<std::pair<bool, QString>> prepared;
        QObject::connect(m_run.get(), &ProductionRun::prepared,
                         [&](bool ok, const QString& e) { prepared = std::make_pair(ok, e); });
        m_run->prepare();
        ASSERT_TRUE(test::waitUntil([&] { return prepared.has_value(); }, kWaitMs));
        ASSERT_EQ(prepared->first, expectReady) << prepared->second.toStdString();
        m_prepareError = prepared->second;
    }

    /// Makes one part; its outcome.
    PartOutcome part()
    {
        // Outcomes are counted first and the wait is for one more, so the outcome returned is this
        // part's. If none arrives the expectations fail and a default PartOutcome is returned.
        const std::size_t before = m_outcomes.size();
        EXPECT_TRUE(m_run->startPart());
        EXPECT_TRUE(test::waitUntil([&] { return m_outcomes.size() > before; }, kWaitMs));
        return m_outcomes.size() > before ? m_outcomes.back() : PartOutcome{};
    }

    /// The store as another station sees it.
    std::unique_ptr<ProductionStore> store()
    {
        QString error;
        // Opens a ProductionStore of its own on the same URI, apart from the run's StoreClient, so
        // readbacks show only what was stored.
        auto s = ProductionStore::open(m_uri, &error);
        EXPECT_TRUE(s) << error.toStdString();
        return s;
    }
    std::vector<SerialRecord> serials(const QString& sequence)
    {
        QString error;
        auto s = store();
        // Returns an empty vector when opening or reading fails, after the expectation has
        // reported it.
        auto list = s ? s->readSerials(sequence, &error) : std::nullopt;
        EXPECT_TRUE(list) << error.toStdString();
        return list ? *list : std::vector<SerialRecord>{};
    }
    std::vector<OperationRecord> log()
    {
        QString error;
        auto s = store();
        auto list = s ? s->readLog(std::nullopt, &error) : std::nullopt;
        EXPECT_TRUE(list) << error.toStdString();
        return list ? *list : std::vector<OperationRecord>{};
    }

    QTemporaryDir m_config;
    QTemporaryDir m_dir;
    QString m_uri;
    ChipCatalogue m_catalogue;
    const ChipRecord* m_chip = nullptr;
    DataBuffer m_buffer;
    Session m_session;
    std::unique_ptr<StoreClient> m_store;
    std::unique_ptr<OperationRecorder> m_recorder;
    std::unique_ptr<ProductionRun> m_run;
    std::vector<PartOutcome> m_outcomes;
    std::vector<QString> m_storeErrors;
    std::vector<OperationRecord> m_logged;
    std::vector<QString> m_logErrors;
    QString m_prepareError;
};

// Writes v as eight zero-padded hex digits and turns them into four bytes, most significant first:
// 1003 gives 000003eb, so 00 00 03 EB.
QByteArray bigEndian(std::uint32_t v)
{
    return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
}

// The example project on AT24C02 hands out 1000 first. Part i must pass with serial 1000 + i,
// leaving the 256-byte example image in the chip with that serial, four bytes big-endian, at 0x10.
TEST_F(RunTest, PartsGetTheirSerialsInTheChipAndInTheStore)
{
    open("AT24C02");
    startRun(examples() + QStringLiteral("/serial-24c02.kqproj"));
    EXPECT_EQ(m_run->nextSerialHint(), QStringLiteral("1000"));
    const QByteArray image = test::readFile(examples() + QStringLiteral("/serial-24c02.bin"));
    ASSERT_EQ(image.size(), 256);
    std::vector<QString> digests;
    for (std::uint32_t i = 0; i < 5; ++i) {
        const PartOutcome o = part();
        EXPECT_TRUE(o.passed()) << o.text.toStdString();
        EXPECT_EQ(o.serial, QString::number(1000 + i));
        // The chip holds the project's image with this part's serial, and nothing of the last.
        QByteArray expected = image;
        // Bytes 0x10..0x13 are overwritten in place, so expected stays 256 bytes; for part 3 they
        // become 00 00 03 EB.
        expected.replace(0x10, 4, bigEndian(1000 + i));
        // The whole memory is compared, so any byte left from an earlier part would show.
        EXPECT_EQ(m_session.simulator()->memory().toHex(), expected.toHex()) << "part " << i;
        digests.push_back(sha256Hex(expected));
    }
    EXPECT_EQ(m_run->passedCount(), 5);
    EXPECT_EQ(m_run->failedCount(), 0);
    EXPECT_EQ(m_run->nextSerialHint(), QStringLiteral("1005")) << "known when the last part is told";

    const std::vector<SerialRecord> s = serials(QStringLiteral("serial-24c02"));
    ASSERT_EQ(s.size(), 5u);
    const std::vector<OperationRecord> lines = log();
    ASSERT_EQ(lines.size(), 5u) << "the recorder logs no second line for a part";
    // Records and log lines are matched by index, so the store must return both in the order the
    // parts ran. Each line carries that part's serial and the digest of that part's image.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i].state, SerialState::Confirmed);
        EXPECT_EQ(s[i].value, QString::number(1000 + i));
        EXPECT_EQ(s[i].station, QStringLiteral("station-1"));
        EXPECT_EQ(lines[i].serial, QString::number(1000 + i));
        EXPECT_EQ(lines[i].result, QStringLiteral("pass"));
        EXPECT_EQ(lines[i].steps, QStringLiteral("WRITE|VERIFY"));
        EXPECT_EQ(lines[i].chip, QStringLiteral("24 EEPROM Atmel AT24C02"));
        EXPECT_EQ(lines[i].programmer, QStringLiteral("simulated"));
        EXPECT_EQ(lines[i].project, QStringLiteral("serial-24c02.kqproj"));
        EXPECT_EQ(lines[i].imageSha256, digests[i]);
        EXPECT_GT(lines[i].modelledMs, 0);
    }
    // The store holds five lines, yet none came through the recorder's logged signal.
    EXPECT_TRUE(m_logged.empty()) << "the recorder is paused while the run lives";
}

TEST_F(RunTest, AFailedPartFailsItsSerialAndTheNextPartGetsTheNext)
{
    open("AT24C02");
    startRun(examples() + QStringLiteral("/serial-24c02.kqproj"));
    EXPECT_TRUE(part().passed());
    // The chip does not keep what was written (as when the simulator cannot save its image).
    m_session.engine().setChipStorageCheck([] { return QStringLiteral("the chip image was not kept"); });
    const PartOutcome failed = part();
    EXPECT_EQ(failed.result, QStringLiteral("fail"));
    EXPECT_EQ(failed.serial, QStringLiteral("1001"));
    EXPECT_TRUE(failed.text.contains(QLatin1String("the chip image was not kept")))
        << failed.text.toStdString();
    m_session.engine().setChipStorageCheck({});
    const PartOutcome next = part();
    EXPECT_TRUE(next.passed()) << next.text.toStdString() << " / failed: " << failed.text.toStdString();
    // Serial 1001 is spent as Failed and not handed out again, so the next part gets 1002.
    EXPECT_EQ(next.serial, QStringLiteral("1002"));
    EXPECT_EQ(m_run->passedCount(), 2);
    EXPECT_EQ(m_run->failedCount(), 1);
    EXPECT_TRUE(m_storeErrors.empty());

    const std::vector<SerialRecord> s = serials(QStringLiteral("serial-24c02"));
    ASSERT_EQ(s.size(), 3u);
    // The three records are confirmed, failed with a reason, and confirmed. The failed part's log
    // line carries its serial and the same text as its outcome.
    EXPECT_EQ(s[0].state, SerialState::Confirmed);
    EXPECT_EQ(s[1].state, SerialState::Failed);
    EXPECT_FALSE(s[1].reason.isEmpty());
    EXPECT_EQ(s[2].state, SerialState::Confirmed);
    const std::vector<OperationRecord> lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].result, QStringLiteral("fail"));
    EXPECT_EQ(lines[1].serial, QStringLiteral("1001"));
    EXPECT_EQ(lines[1].text, failed.text);
}

TEST_F(RunTest, StopCancelsThePartAndFailsItsSerial)
{
    // Speed 0.25 slows the simulated programmer, so progress signals arrive while a part is being
    // written.
    open("AT24C02", 0.25);
    startRun(examples() + QStringLiteral("/serial-24c02.kqproj"));
    // Stopped while the programmer writes.
    QObject guard;
    // Queued, so stop() runs from the event loop after the engine has emitted progress, not inside
    // its emit. guard is the context object, so the disconnect below removes exactly this handler.
    QObject::connect(
        &m_session.engine(), &OperationEngine::progress, &guard,
        [this](ProgressStage stage) {
            if (stage != ProgressStage::Idle && m_run)
                m_run->stop();
        },
        Qt::QueuedConnection);
    const PartOutcome stopped = part();
    EXPECT_EQ(stopped.result, QStringLiteral("cancelled")) << stopped.text.toStdString();
    EXPECT_EQ(stopped.serial, QStringLiteral("1000"));
    // Removed so the second part is not stopped by this handler.
    QObject::disconnect(&m_session.engine(), nullptr, &guard, nullptr);

    // Stopped before the store answered the reservation: nothing is programmed.
    const QByteArray chipBefore = m_session.simulator()->memory();
    ASSERT_TRUE(m_run->startPart());
    // stop() comes in the same turn as startPart(), before the event loop runs. The outcome still
    // names 1001, so that serial was already the part's and is failed too.
    m_run->stop();
    ASSERT_TRUE(test::waitUntil([&] { return m_outcomes.size() == 2; }, kWaitMs));
    EXPECT_EQ(m_outcomes.back().result, QStringLiteral("cancelled"));
    EXPECT_EQ(m_outcomes.back().serial, QStringLiteral("1001"));
    EXPECT_EQ(m_session.simulator()->memory(), chipBefore);

    const std::vector<SerialRecord> s = serials(QStringLiteral("serial-24c02"));
    ASSERT_EQ(s.size(), 2u);
    // Both stopped parts end as Failed serials with cancelled log lines, and the run stays ready
    // for more parts.
    EXPECT_EQ(s[0].state, SerialState::Failed);
    EXPECT_EQ(s[1].state, SerialState::Failed);
    const std::vector<OperationRecord> lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].result, QStringLiteral("cancelled"));
    EXPECT_EQ(lines[1].result, QStringLiteral("cancelled"));
    EXPECT_EQ(m_run->failedCount(), 2);
    // Production goes on after a stop.
    EXPECT_TRUE(m_run->ready());
}

TEST_F(RunTest, ARunDestroyedMidPartFailsItsSerial)
{
    open("AT24C02", 0.25);
    startRun(examples() + QStringLiteral("/serial-24c02.kqproj"));
    // Set on the first progress stage other than Idle, that is, once the programmer is at work on
    // the part.
    bool writing = false;
    QObject guard;
    QObject::connect(
        &m_session.engine(), &OperationEngine::progress, &guard,
        [&](ProgressStage stage) { writing = writing || stage != ProgressStage::Idle; },
        Qt::QueuedConnection);
    ASSERT_TRUE(m_run->startPart());
    ASSERT_TRUE(test::waitUntil([&] { return writing; }, kWaitMs));
    // The run is destroyed while the engine writes. After the engine is idle and the recorder and
    // store client are gone, serial 1000 must be Failed with reason station stopped and have one
    // cancelled log line.
    m_run.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !m_session.engine().busy(); }, kWaitMs));
    m_recorder.reset();
    m_store.reset(); // runs what is queued
    const std::vector<SerialRecord> s = serials(QStringLiteral("serial-24c02"));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].state, SerialState::Failed);
    EXPECT_EQ(s[0].reason, QStringLiteral("station stopped"));
    const std::vector<OperationRecord> lines = log();
    ASSERT_EQ(lines.size(), 1u) << "the cancelled command is the part's, not a line of its own";
    EXPECT_EQ(lines[0].result, QStringLiteral("cancelled"));
    EXPECT_EQ(lines[0].serial, QStringLiteral("1000"));
}

TEST_F(RunTest, APartTheStoreCannotConfirmFailsAndStopsProduction)
{
    open("AT24C02");
    startRun(examples() + QStringLiteral("/serial-24c02.kqproj"));
    // Another connection ends the reservation while the part is programmed: the confirmation
    // that the part's transaction needs cannot be stored.
    QObject::connect(m_run.get(), &ProductionRun::partStarted, [this](const QString& serial) {
        // On partStarted, a second connection finishes this part's own serial as Failed, so the
        // run's later confirmation cannot be stored. An ASSERT here returns only from the lambda.
        auto other = store();
        QString error;
        const auto list = other->readSerials(QStringLiteral("serial-24c02"), &error);
        ASSERT_TRUE(list) << error.toStdString();
        for (const SerialRecord& r : *list)
            if (r.value == serial) {
                ASSERT_TRUE(other->finishSerial(r.id, SerialState::Failed, QStringLiteral("taken away"),
                                                OperationRecord{}, &error))
                    << error.toStdString();
            }
    });
    const PartOutcome o = part();
    // The part was programmed, yet its outcome is fail. One storeFailed arrives, the run stops
    // being ready, no part counts as passed, and no serial is left Confirmed.
    EXPECT_EQ(o.result, QStringLiteral("fail")) << "programmed, but not stored as passed";
    EXPECT_FALSE(o.text.isEmpty());
    ASSERT_EQ(m_storeErrors.size(), 1u);
    EXPECT_FALSE(m_run->ready());
    EXPECT_FALSE(m_run->startPart()) << "no further part after the store failed";
    EXPECT_EQ(m_run->passedCount(), 0);
    for (const SerialRecord& r : serials(QStringLiteral("serial-24c02")))
        EXPECT_NE(r.state, SerialState::Confirmed);
}

TEST_F(RunTest, AStoreThatCannotBeOpenedStopsProductionBeforeAnyPart)
{
    // The SQLite file's place is taken by a folder.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Production.db")));
    open("AT24C02");
    const QByteArray chipBefore = m_session.simulator()->memory();
    // With the store unopenable, prepare reports not ready with a message and storeFailed fires
    // once. startPart is then refused, and the chip keeps what it held.
    startRun(examples() + QStringLiteral("/serial-24c02.kqproj"), false);
    EXPECT_FALSE(m_prepareError.isEmpty());
    EXPECT_EQ(m_storeErrors.size(), 1u);
    EXPECT_FALSE(m_run->startPart());
    EXPECT_TRUE(test::waitUntil([&] { return m_session.simulator()->memory() == chipBefore; }, 200))
        << "nothing is programmed";
}

TEST_F(RunTest, ListSerialsAndEncoderSerialsGoIntoTheirParts)
{
    open("AT24C02");
    // The MAC list project gives part i the address 02:4B:51:00:00:0i. It is written as six bytes
    // at 0xFA, the last six of the 256, and reads back as the same colon text in upper case.
    startRun(examples() + QStringLiteral("/mac-24c02.kqproj"));
    for (int i = 0; i < 2; ++i) {
        const PartOutcome o = part();
        EXPECT_TRUE(o.passed()) << o.text.toStdString();
        const QString mac = QStringLiteral("02:4B:51:00:00:%1").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(o.serial, mac);
        EXPECT_EQ(m_session.simulator()->memory().mid(0xFA).toHex(':').toUpper(), mac.toLatin1());
    }
    // Torn down in the fixture's order so open() can start a fresh session for the second chip.
    // m_uri is unchanged, so both projects share one SQLite file under different sequence names.
    m_run.reset();
    m_recorder.reset();
    m_store.reset();
    m_session.shutdown();

    open("HCS301");
    const QString path = examples() + QStringLiteral("/hcs301.kqproj");
    startRun(path);
    QString error;
    const std::optional<Project> project = readProject(path, &error);
    ASSERT_TRUE(project);
    for (int i = 0; i < 2; ++i) {
        const PartOutcome o = part();
        EXPECT_TRUE(o.passed()) << o.text.toStdString();
        // Serials count from 0x100000 and are reported in decimal: 1048576, then 1048577. The
        // encoder image is rebuilt from the project's parameters with the serial as eight
        // upper-case hex digits (00100001 for the second part) and must equal the chip memory.
        EXPECT_EQ(o.serial, QString::number(0x100000 + i));
        EncoderParams params = *project->encoder;
        params.serial = QStringLiteral("%1").arg(0x100000 + i, 8, 16, QLatin1Char('0')).toUpper();
        const EncoderImage expected = buildEncoderImage(QStringLiteral("HCS301"), params);
        EXPECT_EQ(m_session.simulator()->memory(),
                  QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));
    }
    const std::vector<SerialRecord> s = serials(QStringLiteral("hcs301-line"));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].value, QString::number(0x100001));
}

TEST_F(RunTest, TheRecorderLogsPlainCommandsWithTheirResultAndImage)
{
    open("AT24C02");
    QByteArray bytes(256, '\0');
    // Byte i is i × 3 truncated to eight bits, so byte 100 is 300 − 256 = 44.
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i * 3);
    {
        // Each block ends its BufferAccess before any command runs on the buffer.
        BufferAccess access(m_buffer);
        std::memcpy(access.data(), bytes.constData(), 256);
    }
    OperationEngine& engine = m_session.engine();
    // Runs an engine command, then waits until the recorder has either logged it or reported a
    // logging error, counting both signals together.
    const auto run = [&](bool (OperationEngine::*command)()) {
        const std::size_t before = m_logged.size() + m_logErrors.size();
        EXPECT_TRUE((engine.*command)());
        EXPECT_TRUE(test::waitUntil([&] { return m_logged.size() + m_logErrors.size() > before; }, kWaitMs));
    };
    run(&OperationEngine::write);
    run(&OperationEngine::read);
    {
        BufferAccess access(m_buffer);
        // After READ the buffer matches the chip, so flipping byte 7 (21 becomes 234) makes VERIFY
        // fail. BLANK fails because the chip holds the written data.
        access.data()[7] ^= 0xFF;
    }
    run(&OperationEngine::verify);
    run(&OperationEngine::blankCheck);
    // front() is in the message, which gtest builds only on failure, and that is when the vector
    // is not empty.
    ASSERT_TRUE(m_logErrors.empty()) << m_logErrors.front().toStdString();
    ASSERT_EQ(m_logged.size(), 4u);
    QByteArray changed = bytes;
    changed[7] = char(changed[7] ^ 0xFF);
    // WRITE and VERIFY carry the digest of the buffer they used; READ and BLANK carry an empty
    // digest.
    const struct
    {
        const char* steps;
        const char* result;
        QString sha;
    } expected[] = {{"WRITE", "pass", sha256Hex(bytes)},
                    {"READ", "pass", QString()},
                    {"VERIFY", "fail", sha256Hex(changed)},
                    {"BLANK", "fail", QString()}};
    const std::vector<OperationRecord> lines = log();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].steps, QLatin1String(expected[i].steps));
        EXPECT_EQ(lines[i].result, QLatin1String(expected[i].result)) << expected[i].steps;
        EXPECT_EQ(lines[i].imageSha256, expected[i].sha) << expected[i].steps;
        EXPECT_EQ(lines[i].station, QStringLiteral("station-1"));
        EXPECT_EQ(lines[i].programmer, QStringLiteral("simulated"));
        EXPECT_FALSE(lines[i].firmware.isEmpty());
        EXPECT_FALSE(lines[i].text.isEmpty());
        // Plain commands carry no serial.
        EXPECT_FALSE(lines[i].serial.has_value());
        // What was stored is what was announced.
        EXPECT_EQ(lines[i].imageSha256, m_logged[i].imageSha256);
        EXPECT_EQ(lines[i].text, m_logged[i].text);
    }
}

TEST_F(RunTest, ALargeBufferIsHashedOffTheOwnersThreadAndStillLogged)
{
    open("W25Q16JV");
    // This chip's buffer exceeds kOwnerDigestBytes. The digest must still equal the buffer's own,
    // even though verify fails against the blank chip.
    ASSERT_GT(m_buffer.bufferSize(), OperationRecorder::kOwnerDigestBytes);
    const QByteArray bytes = test::randomBytes(int(m_buffer.bufferSize()), 7);
    {
        BufferAccess access(m_buffer);
        std::memcpy(access.data(), bytes.constData(), std::size_t(bytes.size()));
    }
    ASSERT_TRUE(m_session.engine().verify());
    ASSERT_TRUE(test::waitUntil([&] { return !m_logged.empty() || !m_logErrors.empty(); }, kWaitMs));
    ASSERT_TRUE(m_logErrors.empty()) << m_logErrors.front().toStdString();
    EXPECT_EQ(m_logged.front().steps, QStringLiteral("VERIFY"));
    EXPECT_EQ(m_logged.front().result, QStringLiteral("fail")) << "the chip is blank";
    EXPECT_EQ(m_logged.front().imageSha256, sha256Hex(bytes));
    const std::vector<OperationRecord> lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].imageSha256, sha256Hex(bytes));
}

TEST_F(RunTest, AFailureToLogLeavesTheCommandsResultAlone)
{
    // A folder in the SQLite file's place makes logging fail. The write must still report Success
    // in its completion code, and only logFailed fires.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Production.db")));
    open("AT24C02");
    std::optional<quint32> code;
    QObject::connect(&m_session.engine(), &OperationEngine::operationCompleted, [&](quint32 c) { code = c; });
    ASSERT_TRUE(m_session.engine().write());
    ASSERT_TRUE(test::waitUntil([&] { return !m_logErrors.empty(); }, kWaitMs));
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(*code & bits(OperationResult::Success));
    EXPECT_TRUE(m_logged.empty());
    EXPECT_FALSE(m_logErrors.front().isEmpty());
}

} // namespace
} // namespace kq
