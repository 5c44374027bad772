// The session layer a front end stands on: the back end and clock its options choose, the
// connection kept from the owner's thread without ever blocking it, and the firmware update on the
// device thread, in simulated time.

#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/FirmwareUpdate.h"
#include "app/OperationEngine.h"
#include "app/Session.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "sim/SimulatedProgrammer.h"
#include "sim/UpdateImage.h"
#include "support/EventWait.h"
#include "support/TestPrograms.h"
#include "support/CaseName.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include <pthread.h>

namespace kq {
namespace {

constexpr int kWaitMs = 10000;

bool waitUntil(const std::function<bool()>& done)
{
    return test::waitUntil(done, kWaitMs);
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        qputenv("KQ3857V_CONFIG_DIR", m_config.path().toLocal8Bit());
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
    }
    void TearDown() override { qunsetenv("KQ3857V_CONFIG_DIR"); }

    /// A session on the simulated programmer with the named chip in its socket.
    void open(const char* chipName, QStringList faults = {}, double speed = 0)
    {
        const ChipLookup chip = resolveChip(m_catalogue, QString::fromLatin1(chipName));
        ASSERT_NE(chip.chip, nullptr) << chip.error.toStdString();
        m_chip = chip.chip;
        m_buffer.resetBuffer(m_chip->capacity);
        SessionOptions options;
        options.simulate = true;
        options.simFaults = std::move(faults);
        options.simSpeed = speed;
        QString error;
        ASSERT_TRUE(m_session.open(options, m_catalogue, m_chip, m_buffer, nullptr, &error))
            << error.toStdString();
        QObject::connect(&m_session.connection(), &ConnectionController::connectionChanged,
                         &m_session.engine(), [this](bool connected) { m_changes.push_back(connected); });
    }

    QTemporaryDir m_config;
    ChipCatalogue m_catalogue;
    const ChipRecord* m_chip = nullptr;
    DataBuffer m_buffer;
    std::vector<bool> m_changes;
    Session m_session; // last: shut down before the buffer it works on
};

/// The signals the named thread of this process blocks, from /proc (no call into the thread, so
/// nothing is shared with it); nullopt while no such thread is seen.
std::optional<std::uint64_t> blockedSignalsOf(const QString& threadName)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromLatin1(comm.readAll()).trimmed() != threadName)
            continue;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("SigBlk:"))
                return line.mid(7).trimmed().toULongLong(nullptr, 16);
        }
    }
    return std::nullopt;
}

// Ctrl+C and SIGTERM go to the main thread, which waits for them; the device thread (and what it
// starts) never takes one, and starting it leaves the starter's own mask as it was.
TEST(DeviceThreadTest, LeavesCtrlCAndTermToTheMainThread)
{
    DeviceThread thread;
    std::optional<std::uint64_t> blocked;
    ASSERT_TRUE(
        waitUntil([&] { return (blocked = blockedSignalsOf(QStringLiteral("kq-device"))).has_value(); }));
    const auto bit = [](int signal) { return std::uint64_t(1) << (signal - 1); };
    EXPECT_EQ(*blocked & (bit(SIGINT) | bit(SIGTERM)), bit(SIGINT) | bit(SIGTERM));
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0);
    EXPECT_EQ(sigismember(&mine, SIGTERM), 0);
}

TEST(ChipLookupTest, ExactThenCaseInsensitiveThenAmbiguous)
{
    ChipCatalogue catalogue;
    ASSERT_TRUE(catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
    EXPECT_EQ(resolveChip(catalogue, QStringLiteral("W25Q64JV")).chip->chipName, QStringLiteral("W25Q64JV"));
    EXPECT_EQ(resolveChip(catalogue, QStringLiteral("w25q64jv")).chip->chipName, QStringLiteral("W25Q64JV"));
    const ChipLookup none = resolveChip(catalogue, QStringLiteral("NO-SUCH-CHIP"));
    EXPECT_EQ(none.chip, nullptr);
    EXPECT_TRUE(none.error.contains(QLatin1String("NO-SUCH-CHIP"))) << none.error.toStdString();
    const ChipLookup wrongType =
        resolveChip(catalogue, QStringLiteral("W25Q64JV"), QStringLiteral("24 EEPROM"));
    EXPECT_EQ(wrongType.chip, nullptr);
}

TEST_F(SessionTest, TheConnectionFollowsThePlugWithoutAHotplugService)
{
    open("W25Q64JV");
    ConnectionController& connection = m_session.connection();
    connection.start(false); // bus scans, as on a machine without udev
    ASSERT_TRUE(waitUntil([&] { return connection.connected(); }));
    EXPECT_EQ(connection.state().programmerType, QStringLiteral("KQ_3857V"));
    EXPECT_TRUE(m_session.engine().connected());

    m_session.simulator()->unplug();
    ASSERT_TRUE(waitUntil([&] { return !connection.connected(); }));
    EXPECT_FALSE(m_session.engine().connected());
    m_session.simulator()->plugIn();
    ASSERT_TRUE(waitUntil([&] { return connection.connected(); }));
    EXPECT_EQ(m_changes, (std::vector<bool>{true, false, true}));
}

// The programmer never answers its type request (each one costs the device thread its 1 s
// time-out) and every bulk transfer times out (Detect waits 1 s too). The owner's thread meanwhile
// only starts ticks and commands: its timer keeps beating.
TEST_F(SessionTest, AProgrammerThatNeverAnswersLeavesTheOwnersThreadFree)
{
    open("W25Q64JV", {QStringLiteral("no-type"), QStringLiteral("timeout")}, 1.0);
    ConnectionController& connection = m_session.connection();
    OperationEngine& engine = m_session.engine();
    connection.start(false);

    // Waiting on this programmer would cost the owner a whole 1000 ms time-out, so a stall under
    // half of that shows it did not wait; how short the stalls are is the benchmark's figure, and a
    // busy machine may stall any thread for a while. The best of three windows counts.
    constexpr qint64 kWaitedOnUsb = 500;
    qint64 best = -1;
    for (int window = 0; window < 3 && (best < 0 || best >= kWaitedOnUsb); ++window) {
        QElapsedTimer sinceBeat;
        qint64 longest = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(5);
        QObject::connect(&heartbeat, &QTimer::timeout,
                         [&] { longest = std::max(longest, sinceBeat.restart()); });
        // A Detect on the unanswering programmer, as the window would start it.
        engine.setConnected(true);
        QElapsedTimer call;
        call.start();
        const bool started = engine.detectChip(m_catalogue);
        longest = std::max(longest, call.elapsed());
        sinceBeat.start();
        heartbeat.start();
        QEventLoop loop;
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        heartbeat.stop();
        std::printf(
            "[ figures  ] window %d: detect started %d, longest stall of the owner's thread %lld ms\n",
            window, int(started), static_cast<long long>(longest));
        best = best < 0 ? longest : std::min(best, longest);
        waitUntil([&] { return !engine.busy(); });
    }
    EXPECT_LT(best, kWaitedOnUsb);
    EXPECT_FALSE(connection.connected()) << "a programmer that does not say what it is is not connected";
}

// ---------------------------------------------------------------------------------------------
// Firmware update, on the stepped clock: the 5 s wait, the restart and every time-out take
// simulated time only.

QByteArray updateFile(const char* version, bool badCrc = false)
{
    FirmwareVersion v;
    QString error;
    EXPECT_TRUE(FirmwareVersion::parse(QString::fromLatin1(version), v, &error)) << error.toStdString();
    QByteArray file;
    EXPECT_TRUE(buildUpdateFile(v, 1024, file, &error)) << error.toStdString();
    if (badCrc)
        file[100] = char(file[100] ^ 0x01);
    return file;
}

struct FirmwareCase
{
    const char* name;
    QStringList faults;
    bool badCrc;
    FirmwareUpdateOutcome outcome;
    const char* versionAfter;
};

void PrintTo(const FirmwareCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareUpdateTest : public SessionTest, public ::testing::WithParamInterface<FirmwareCase>
{
};

TEST_P(FirmwareUpdateTest, EndsAsThePlugAndTheImageDecide)
{
    const FirmwareCase& c = GetParam();
    open("W25Q64JV", c.faults);
    FirmwareUpdate& update = m_session.firmware();
    std::optional<FirmwareUpdateOutcome> outcome;
    QObject::connect(&update, &FirmwareUpdate::finished, [&](FirmwareUpdateOutcome o) { outcome = o; });
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(update.start(updateFile("1.42", c.badCrc)));
    EXPECT_FALSE(update.start(updateFile("1.43"))) << "one update at a time";
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    std::printf("[ figures  ] %s: %lld ms real, %llu ms simulated\n", c.name,
                static_cast<long long>(timer.elapsed()),
                static_cast<unsigned long long>(m_session.clock().nowMs()));
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(m_session.simulator()->firmwareVersion(), QString::fromLatin1(c.versionAfter));
}

INSTANTIATE_TEST_SUITE_P(
    Session, FirmwareUpdateTest,
    ::testing::Values(FirmwareCase{"Updated", {}, false, FirmwareUpdateOutcome::Updated, "1.42"},
                      // The download reads back intact; the bootloader checks the image when it
                      // restarts and stays.
                      FirmwareCase{"Refused", {}, true, FirmwareUpdateOutcome::Refused, "1.00"},
                      FirmwareCase{"NoProgrammer",
                                   {QStringLiteral("unplug")},
                                   false,
                                   FirmwareUpdateOutcome::BootloaderTimeout,
                                   "1.00"},
                      FirmwareCase{"BlockLost",
                                   {QStringLiteral("timeout@3")},
                                   false,
                                   FirmwareUpdateOutcome::DownloadFailed,
                                   "1.00"}),
    test::CaseName());

TEST_F(SessionTest, AFirmwareUpdateCanBeCancelledWhileItWaits)
{
    open("W25Q64JV", {QStringLiteral("unplug")});
    FirmwareUpdate& update = m_session.firmware();
    std::optional<FirmwareUpdateOutcome> outcome;
    QObject::connect(&update, &FirmwareUpdate::finished, [&](FirmwareUpdateOutcome o) { outcome = o; });
    QObject::connect(
        &update, &FirmwareUpdate::progress, &m_session.engine(),
        [&](ProgressStage stage, quint64 done, quint64) {
            if (stage == ProgressStage::WaitForBootloader && done >= 1000)
                update.cancel();
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(update.start(updateFile("1.42")));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, FirmwareUpdateOutcome::Cancelled);
    EXPECT_LT(m_session.clock().nowMs(), 5000u) << "stopped before the wait ran out";
}

} // namespace
} // namespace kq
