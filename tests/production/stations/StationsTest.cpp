// A line of command-line stations on one store, as processes: eight stations producing at once on
// SQLite and on PostgreSQL, a station killed mid-part, and a SQLite store on a full disk. Each
// station is a kq3857v-cli of its own on the simulated programmer with its own --config folder
// (and so its own simulated programmer state and chip).
#include "support/PgTestServer.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include "production/ProductionStore.h"
#include "production/Project.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>

#include <sys/resource.h>

namespace kq::test {
namespace {

// Eight stations of 50 parts each draw 400 serials, which should be 1000 to 1399.
constexpr int kStations = 8;
constexpr int kPartsEach = 50;
constexpr int kFirstSerial = 1000;
/// Real time a whole line may take: eight processes on two busy cores, under sanitizers too.
constexpr int kLineTimeoutMs = 300000;

// Byte i is (13i + 5) mod 256, so byte 0 is 5 and byte 1 is 18. Because 13 is odd, the 256 bytes
// take each value exactly once.
QByteArray stationImage()
{
    QByteArray image(256, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + 5) & 0xFF);
    return image;
}

/// The serials a station's output names as passed, in order.
std::vector<QString> passedSerials(const QString& out)
{
    // MultilineOption lets ^ match at every line start, so each PASS line yields its serial. Being
    // static, the expression is compiled once.
    static const QRegularExpression pass(QStringLiteral("^part \\d+: PASS serial (\\d+) "),
                                         QRegularExpression::MultilineOption);
    std::vector<QString> serials;
    for (auto it = pass.globalMatch(out); it.hasNext();)
        serials.push_back(it.next().captured(1));
    return serials;
}

// SetUp writes the 256-byte image and a project for AT24C02 that writes and verifies it. The
// project has a counter serial of four big-endian bytes at 0x10 starting at 1000, and every
// station runs this same project.
class StationsTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        writeFile(QStringLiteral("image.bin"), stationImage());
        QString error;
        const std::optional<ProjectImage> image = projectImageOf(path(QStringLiteral("image.bin")), &error);
        ASSERT_TRUE(image) << error.toStdString();
        Project project;
        project.name = QStringLiteral("line");
        project.chipType = QStringLiteral("24 EEPROM");
        project.chipManufacturer = QStringLiteral("Atmel");
        project.chipName = QStringLiteral("AT24C02");
        project.images = {*image};
        project.autoSteps = {QStringLiteral("WRITE"), QStringLiteral("VERIFY")};
        project.serial.kind = SerialRule::Kind::Counter;
        project.serial.address = 0x10;
        project.serial.length = 4;
        project.serial.format = SerialRule::Format::BinaryBigEndian;
        project.serial.start = kFirstSerial;
        ASSERT_TRUE(writeProject(path(QStringLiteral("line.kqproj")), project, &error))
            << error.toStdString();
    }

    /// The words of one station's produce run.
    QStringList stationArgs(const QString& store, const QString& station, const QString& speed,
                            int count) const
    {
        // Each station gets a config folder of its own named after it, so stations share only the
        // store, the project and the working folder.
        return {QStringLiteral("--config"),
                path(QStringLiteral("config-") + station),
                QStringLiteral("--simulate"),
                QStringLiteral("--sim-speed"),
                speed,
                QStringLiteral("--store"),
                store,
                QStringLiteral("--station"),
                station,
                QStringLiteral("--project"),
                path(QStringLiteral("line.kqproj")),
                QStringLiteral("produce"),
                QStringLiteral("--count"),
                QString::number(count)};
    }

    // Starts the CLI from the binary folder with the temporary folder as its working directory;
    // the caller owns the returned process.
    std::unique_ptr<QProcess> startStation(const QStringList& args) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(binDir() + QLatin1String("/kq3857v-cli"));
        process->setWorkingDirectory(m_dir.path());
        process->setArguments(args);
        // Standard input is the null device, so any read from it ends at once.
        process->setStandardInputFile(QProcess::nullDevice());
        process->start();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
        return process;
    }

    /// Eight stations at once, 50 parts each: every serial handed out once, confirmed, and logged
    /// exactly once, by the station that printed it.
    void runLine(const QString& store)
    {
        // Every station is started before any is waited on, so they run at once, and one timer
        // bounds the whole line.
        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<QProcess>> stations;
        for (int s = 0; s < kStations; ++s)
            stations.push_back(startStation(
                stationArgs(store, QStringLiteral("s%1").arg(s), QStringLiteral("0"), kPartsEach)));

        // Maps each serial printed as passed to the station that printed it, for the store checks
        // below.
        std::map<QString, QString> printedBy; // serial -> station
        for (int s = 0; s < kStations; ++s) {
            QProcess& p = *stations[s];
            // Each wait gets what remains of kLineTimeoutMs, but at least one second: after 295 s
            // the next wait gets 5 s, and past 299 s it gets 1 s.
            ASSERT_TRUE(p.waitForFinished(std::max<int>(1000, kLineTimeoutMs - int(timer.elapsed()))))
                << "station s" << s << " still running";
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            const QString err = QString::fromUtf8(p.readAllStandardError());
            ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0) << "station s" << s << "\n" << out.toStdString() << err.toStdString();
            const std::vector<QString> serials = passedSerials(out);
            EXPECT_EQ(serials.size(), std::size_t(kPartsEach)) << out.toStdString();
            // emplace fails when the serial is already in the map, which catches a serial that two
            // stations printed as passed.
            for (const QString& serial : serials)
                EXPECT_TRUE(printedBy.emplace(serial, QStringLiteral("s%1").arg(s)).second)
                    << "serial " << serial.toStdString() << " printed twice";
        }
        std::cout << "[ figures  ] " << kStations << " stations x " << kPartsEach << " parts on "
                  << store.section(QLatin1Char(':'), 0, 0).toStdString() << ": " << timer.elapsed()
                  << " ms\n";

        QString error;
        // The store is read through a fresh connection after every station has exited.
        std::unique_ptr<ProductionStore> db = ProductionStore::open(store, &error);
        ASSERT_TRUE(db) << error.toStdString();
        // Read with an empty sequence name; the test expects all 400 records of the line back.
        const auto serials = db->readSerials(QString(), &error);
        ASSERT_TRUE(serials) << error.toStdString();
        ASSERT_EQ(serials->size(), std::size_t(kStations * kPartsEach));
        std::set<QString> values;
        // Every record must be Confirmed, distinct, and stored for the station that printed it.
        for (const SerialRecord& record : *serials) {
            EXPECT_EQ(record.state, SerialState::Confirmed) << record.value.toStdString();
            EXPECT_TRUE(values.insert(record.value).second) << record.value.toStdString();
            const auto printed = printedBy.find(record.value);
            ASSERT_NE(printed, printedBy.end()) << record.value.toStdString();
            EXPECT_EQ(record.station, printed->second);
        }
        // Indexes 0..399 without a gap: the values are exactly 1000..1399.
        EXPECT_EQ(*values.begin(), QString::number(kFirstSerial));
        EXPECT_EQ(values.size(), std::size_t(kStations * kPartsEach));

        const auto log = db->readLog(std::nullopt, &error);
        ASSERT_TRUE(log) << error.toStdString();
        std::map<QString, int> logged;
        // Every log line must carry a serial and be a pass by the station that printed it, and
        // each serial must be logged once.
        for (const OperationRecord& record : *log) {
            ASSERT_TRUE(record.serial);
            EXPECT_EQ(record.result, QStringLiteral("pass"));
            EXPECT_EQ(record.station, printedBy[*record.serial]);
            ++logged[*record.serial];
        }
        EXPECT_EQ(logged.size(), std::size_t(kStations * kPartsEach));
        for (const auto& [serial, times] : logged)
            EXPECT_EQ(times, 1) << serial.toStdString();
    }

    QString sqliteStore() const { return QStringLiteral("sqlite:") + path(QStringLiteral("line.db")); }
};

TEST_F(StationsTest, EightStationsOnOneSqliteStoreHandOutEachSerialOnce)
{
    runLine(sqliteStore());
}

TEST_F(StationsTest, EightStationsOnOnePostgresStoreHandOutEachSerialOnce)
{
    KQ_PG_SERVER_OR_SKIP(server);
    QString error;
    // A database named line is created on the server, and its URI becomes the store.
    ASSERT_TRUE(server->createDatabase(QStringLiteral("line"), &error)) << error.toStdString();
    runLine(server->uri(QStringLiteral("line")));
}

TEST_F(StationsTest, AStationKilledMidPartHasItsSerialAbandonedAtItsNextStart)
{
    const QString store = sqliteStore();
    // A tenth of real speed: each part takes seconds, so the kill lands while one is reserved.
    std::unique_ptr<QProcess> station =
        startStation(stationArgs(store, QStringLiteral("k1"), QStringLiteral("0.1"), 1000));

    QString error;
    std::unique_ptr<ProductionStore> db;
    std::optional<SerialRecord> reserved;
    QElapsedTimer timer;
    timer.start();
    // The station runs at a tenth of real speed with 1000 parts, so it is still busy while this
    // loop polls every 20 ms for up to 60 s. The store is opened once it exists, and the last
    // Reserved record read is kept.
    while (!reserved && timer.elapsed() < 60000 && station->state() == QProcess::Running) {
        if (!db)
            db = ProductionStore::open(store, &error); // the station creates it
        if (db) {
            if (const auto serials = db->readSerials(QString(), &error)) {
                for (const SerialRecord& record : *serials) {
                    if (record.state == SerialState::Reserved)
                        reserved = record;
                }
            }
        }
        if (!reserved)
            QThread::msleep(20);
    }
    ASSERT_TRUE(reserved) << "no part was reserved: "
                          << QString::fromUtf8(station->readAllStandardError()).toStdString();
    ::kill(pid_t(station->processId()), SIGKILL);
    // SIGKILL gives the station no chance to finish the part, so its serial stays Reserved as the
    // last record.
    ASSERT_TRUE(station->waitForFinished(10000));

    // Read again through the connection opened during the poll.
    auto serials = db->readSerials(QString(), &error);
    ASSERT_TRUE(serials) << error.toStdString();
    ASSERT_EQ(serials->back().value, reserved->value);
    ASSERT_EQ(serials->back().state, SerialState::Reserved);

    // The same station starts again (its programmer and chip as it left them).
    const RunResult again =
        runProgram(binDir() + QLatin1String("/kq3857v-cli"),
                   stationArgs(store, QStringLiteral("k1"), QStringLiteral("0"), 1), m_dir.path());
    ASSERT_EQ(again.exitCode, 0) << again;
    // The restarted station must pass the next value, for example 1004 after a killed 1003.
    const QString next = QString::number(reserved->value.toLongLong() + 1);
    EXPECT_TRUE(again.out.startsWith(QStringLiteral("part 1: PASS serial %1 (").arg(next))) << again;

    serials = db->readSerials(QString(), &error);
    ASSERT_TRUE(serials) << error.toStdString();
    std::map<QString, SerialState> state;
    for (const SerialRecord& record : *serials)
        state[record.value] = record.state;
    // The killed serial becomes Abandoned with exactly one abandoned log line by k1, while the new
    // serial is Confirmed.
    EXPECT_EQ(state[reserved->value], SerialState::Abandoned);
    EXPECT_EQ(state[next], SerialState::Confirmed);
    const auto log = db->readLog(std::nullopt, &error);
    ASSERT_TRUE(log) << error.toStdString();
    int abandonedLines = 0;
    for (const OperationRecord& record : *log) {
        if (record.serial == reserved->value) {
            EXPECT_EQ(record.result, QStringLiteral("abandoned"));
            EXPECT_EQ(record.station, QStringLiteral("k1"));
            ++abandonedLines;
        }
    }
    EXPECT_EQ(abandonedLines, 1);
}

TEST_F(StationsTest, AFullDiskStopsProductionWithNothingPassedThatIsNotConfirmed)
{
    const QString store = sqliteStore();
    // A first run makes the store and the station's files at their full size.
    const RunResult first =
        runProgram(binDir() + QLatin1String("/kq3857v-cli"),
                   stationArgs(store, QStringLiteral("f1"), QStringLiteral("0"), 2), m_dir.path());
    ASSERT_EQ(first.exitCode, 0) << first;
    // The SQLite file's size after two parts sets the limit below.
    const qint64 size = QFileInfo(path(QStringLiteral("line.db"))).size();
    ASSERT_GT(size, 0);

    // Then no file may grow past the store's size and a few parts more (the write-ahead log
    // grows by some pages a part): the store fills up.
    const rlim_t limit = rlim_t(size + 64 * 1024);
    // Each file the station writes may reach only that size plus 64 KiB; a 40960-byte store gives
    // 106496 bytes.
    QProcess process;
    process.setProgram(binDir() + QLatin1String("/kq3857v-cli"));
    process.setWorkingDirectory(m_dir.path());
    process.setArguments(stationArgs(store, QStringLiteral("f1"), QStringLiteral("0"), 5000));
    process.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child before the CLI starts, so the limit applies to the station alone and not
    // to the test.
    process.setChildProcessModifier([limit] {
        // A write past the limit fails with EFBIG instead of killing the program by SIGXFSZ.
        ::signal(SIGXFSZ, SIG_IGN);
        // RLIMIT_FSIZE caps the size of any file the process writes, with soft and hard limits
        // equal.
        const struct rlimit fsize = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
    });
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(kLineTimeoutMs));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 1) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("production stopped"))) << err.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("part 5000:"))) << "the store never filled up";

    QString error;
    std::unique_ptr<ProductionStore> db = ProductionStore::open(store, &error);
    ASSERT_TRUE(db) << error.toStdString();
    const auto serials = db->readSerials(QString(), &error);
    ASSERT_TRUE(serials) << error.toStdString();
    std::set<QString> confirmed;
    for (const SerialRecord& record : *serials) {
        if (record.state == SerialState::Confirmed)
            confirmed.insert(record.value);
    }
    std::set<QString> printed;
    for (const QString& serial : passedSerials(first.out))
        printed.insert(serial);
    // At least one part must pass under the limit, or the store filled before anything was
    // produced.
    const std::vector<QString> passedUnderLimit = passedSerials(out);
    EXPECT_FALSE(passedUnderLimit.empty()) << "no part fitted before the disk was full";
    for (const QString& serial : passedUnderLimit)
        printed.insert(serial);
    // The serials printed as passed in both runs must be exactly the Confirmed ones. None passed
    // without being stored, and none was stored without being printed.
    EXPECT_EQ(printed, confirmed);

    const auto log = db->readLog(std::nullopt, &error);
    ASSERT_TRUE(log) << error.toStdString();
    std::map<QString, int> passLines;
    for (const OperationRecord& record : *log) {
        if (record.serial && record.result == QLatin1String("pass"))
            ++passLines[*record.serial];
    }
    // Each confirmed serial has exactly one pass log line, and no other serial has a pass line.
    EXPECT_EQ(passLines.size(), confirmed.size());
    for (const QString& serial : confirmed)
        EXPECT_EQ(passLines[serial], 1) << serial.toStdString();
}

} // namespace
} // namespace kq::test
