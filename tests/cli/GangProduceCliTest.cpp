// produce --all, run as a program on several simulated programmers with the store read back
// through ProductionStore: every programmer its own parts, one that fails or is unplugged leaving
// the others going.
#include "CliTestSupport.h"

#include "production/ProductionStore.h"
#include "production/Project.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <map>

namespace kq::test {
namespace {

// Fixture for produce --all: each test starts from a fresh project file and a fresh image, then
// runs the CLI through sim() with the arguments from produceAll() and reads the results back from
// the same SQLite store the program wrote.
class GangProduceCliTest : public CliTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first, before any file is written into the folder.
        CliTest::SetUp();
        // The pattern (i * 7 + 3) & 0xFF gives 3, 10, 17, … and wraps, so byte 37 is 262 & 0xFF =
        // 6. This keeps the image from being uniform, so a chip that was written wrongly would
        // differ from it.
        QByteArray image(256, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + 3) & 0xFF);
        writeFile(QStringLiteral("image.bin"), image);
        QString error;
        // If the image cannot be turned into a project image, the ASSERT ends SetUp and the test
        // body does not run.
        const std::optional<ProjectImage> projectImage = projectImageOf(path(QStringLiteral("image.bin")), &error);
        ASSERT_TRUE(projectImage) << error.toStdString();
        Project project;
        project.name = QStringLiteral("gang-test");
        project.chipType = QStringLiteral("24 EEPROM");
        project.chipManufacturer = QStringLiteral("Atmel");
        project.chipName = QStringLiteral("AT24C02");
        project.images = {*projectImage};
        // Each part is written and then verified. The bulk-transfer positions used by the fault
        // tests below count these two steps.
        project.autoSteps = {QStringLiteral("WRITE"), QStringLiteral("VERIFY")};
        // A counter serial of 4 big-endian bytes at 0x10, starting at 1000 and stepping by 1.
        // Serial 1000 lands in the chip as 00 00 03 E8 at 0x10 to 0x13.
        project.serial.kind = SerialRule::Kind::Counter;
        project.serial.address = 0x10;
        project.serial.length = 4;
        project.serial.format = SerialRule::Format::BinaryBigEndian;
        project.serial.start = 1000;
        project.serial.step = 1;
        ASSERT_TRUE(kq::writeProject(path(QStringLiteral("gang.kqproj")), project, &error)) << error.toStdString();
    }

    // The CLI and the test's ProductionStore::open both get this URI, so they see one database.
    QString storeUri() const { return QStringLiteral("sqlite:") + path(QStringLiteral("store.db")); }

    /// The arguments of produce --all on programmers simulated programmers with the test's store.
    QStringList produceAll(int programmers) const
    {
        // The {n} in the image name gives each simulated programmer its own chip file, which the
        // tests read back as chip-1.img, chip-2.img and so on.
        return QStringList{QStringLiteral("--store"),          storeUri(),
                           QStringLiteral("--station"),        QStringLiteral("line-1"),
                           QStringLiteral("--sim-image"),      QStringLiteral("chip-{n}.img"),
                           QStringLiteral("--sim-programmers"), QString::number(programmers),
                           QStringLiteral("--project"),        QStringLiteral("gang.kqproj"),
                           QStringLiteral("produce"),          QStringLiteral("--all")};
    }

    // This uses EXPECT rather than ASSERT because it returns a value. A store that fails to open
    // is recorded as a failure and yields null, which serials() and log() turn into empty lists.
    std::unique_ptr<ProductionStore> openStore() const
    {
        QString error;
        std::unique_ptr<ProductionStore> store = ProductionStore::open(storeUri(), &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }
    std::vector<SerialRecord> serials() const
    {
        QString error;
        auto store = openStore();
        auto list = store ? store->readSerials(QString(), &error) : std::nullopt;
        EXPECT_TRUE(list) << error.toStdString();
        return list ? *list : std::vector<SerialRecord>{};
    }
    std::vector<OperationRecord> log() const
    {
        QString error;
        auto store = openStore();
        auto list = store ? store->readLog(std::nullopt, &error) : std::nullopt;
        EXPECT_TRUE(list) << error.toStdString();
        return list ? *list : std::vector<OperationRecord>{};
    }
    /// How many log lines name each programmer.
    std::map<QString, int> logLines() const
    {
        // operator[] starts each new programmer at 0, so each record adds one to its programmer's
        // count.
        std::map<QString, int> lines;
        for (const OperationRecord& r : log())
            ++lines[r.programmer];
        return lines;
    }

    /// The printed part lines of programmer path, without the prefix.
    static QStringList partLines(const QString& out, const QString& path)
    {
        // The kept text starts after "path: ". For example, "1-3: part 1: FAIL …" becomes "part 1:
        // FAIL …".
        QStringList found;
        const QString prefix = path + QStringLiteral(": part ");
        for (const QString& line : lines(out)) {
            if (line.startsWith(prefix))
                found << line.mid(path.size() + 2);
        }
        return found;
    }
};

TEST_F(GangProduceCliTest, AllWithAProgrammerOrWithoutTheStoreOrElsewhereIsAUsageError)
{
    struct Case
    {
        QStringList args;
        const char* says;
    };
    // Each case must exit with status 2 and name its fault on stderr.
    const Case cases[] = {
        {produceAll(2) + words({"--count", "1", "--programmer", "2"}), "takes no --programmer"},
        {produceAll(2) + words({"--count", "1", "--no-store"}), "takes no --no-store"},
        {produceAll(2), "needs --count"},
        {words({"--project", "gang.kqproj", "write", "--all"}), "--all belongs to the produce command"},
    };
    for (const Case& c : cases) {
        const RunResult r = sim(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(u' ').toStdString() << '\n' << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.args.join(u' ').toStdString() << '\n' << r;
    }
    // No case may create the database, so these checks must all refuse before any store is opened.
    EXPECT_FALSE(exists(QStringLiteral("store.db"))) << "nothing reserved";
}

TEST_F(GangProduceCliTest, AProgrammerFailingMidWriteLeavesTheOtherThreePassing)
{
    // A part is 68 bulk transfers, the write's data the 3rd to the 34th: programmer 3's first part
    // loses its 20th.
    const RunResult r = sim(produceAll(4) + words({"--count", "2", "--sim-fault", "3:timeout@20"}));
    // finished rules out a run that was killed at its timeout, whose output would be cut short.
    ASSERT_TRUE(r.finished) << r;
    EXPECT_EQ(r.exitCode, 1) << r;
    for (const char* path : {"1-1", "1-2", "1-4"}) {
        const QStringList parts = partLines(r.out, QString::fromLatin1(path));
        ASSERT_EQ(parts.size(), 2) << path << '\n' << r;
        EXPECT_TRUE(parts[0].startsWith(QLatin1String("part 1: PASS serial 10"))) << r;
        EXPECT_TRUE(parts[1].startsWith(QLatin1String("part 2: PASS serial 10"))) << r;
    }
    const QStringList failing = partLines(r.out, QStringLiteral("1-3"));
    ASSERT_EQ(failing.size(), 2) << r;
    // The capture is the failed part's serial. It is checked against the store below.
    const QRegularExpression failLine(QStringLiteral("^part 1: FAIL serial (\\d+) \\(\\d+\\.\\d\\d s\\): .+"));
    const QRegularExpressionMatch failed = failLine.match(failing[0]);
    ASSERT_TRUE(failed.hasMatch()) << r;
    EXPECT_TRUE(failing[1].startsWith(QLatin1String("part 2: PASS"))) << r << "it goes on with its next part";
    // The failing programmer still takes its second part, so its count of parts stays at 2.
    EXPECT_TRUE(r.out.contains(QLatin1String("1-3: summary: 2 parts, 1 passed, 1 failed"))) << r;
    EXPECT_TRUE(r.out.contains(QLatin1String("1-1: summary: 2 parts, 2 passed, 0 failed"))) << r;
    // 4 programmers × 2 parts is 8, with only programmer 3's first part failed.
    EXPECT_TRUE(r.out.contains(QLatin1String("summary: 4 programmers, 8 parts, 7 passed, 1 failed"))) << r;

    // The failed part's serial is failed in the store, every other one confirmed.
    const std::vector<SerialRecord> list = serials();
    EXPECT_EQ(list.size(), 8u);
    for (const SerialRecord& s : list)
        EXPECT_EQ(s.state, s.value == failed.captured(1) ? SerialState::Failed : SerialState::Confirmed)
            << s.value.toStdString();
    // One log record per part, naming its programmer by path.
    const std::map<QString, int> expected = {
        {"simulated 1-1", 2}, {"simulated 1-2", 2}, {"simulated 1-3", 2}, {"simulated 1-4", 2}};
    EXPECT_EQ(logLines(), expected);
    // Each chip holds its own last serial.
    for (int n = 1; n <= 4; ++n) {
        const QByteArray chip = readFile(QStringLiteral("chip-%1.img").arg(n));
        // Word 4 of "part 2: PASS serial 1005 (…" is "1005", the last serial this programmer
        // wrote.
        const QString last = partLines(r.out, QStringLiteral("1-%1").arg(n)).last().section(u' ', 4, 4);
        ASSERT_EQ(chip.size(), 256);
        // toHex and QByteArray::number both give lowercase hex. Serial 1000 becomes "3e8", padded
        // to "000003e8", matching the chip's bytes at 0x10.
        EXPECT_EQ(chip.mid(0x10, 4).toHex(), QByteArray::number(last.toUInt(), 16).rightJustified(8, '0')) << n;
    }
}

TEST_F(GangProduceCliTest, AnUnpluggedProgrammerIsReportedAndTheOthersRunToTheirCount)
{
    // The 80th bulk transfer lies in programmer 2's second part's write.
    const RunResult r = sim(produceAll(4) + words({"--count", "3", "--sim-fault", "2:unplug@80"}));
    ASSERT_TRUE(r.finished) << r;
    // Programmer 2 loses a part to the unplug, so the run as a whole exits 1.
    EXPECT_EQ(r.exitCode, 1) << r;
    for (const char* path : {"1-1", "1-3", "1-4"}) {
        const QStringList parts = partLines(r.out, QString::fromLatin1(path));
        ASSERT_EQ(parts.size(), 3) << path << '\n' << r;
        for (const QString& part : parts)
            EXPECT_TRUE(part.contains(QLatin1String(": PASS serial "))) << r;
    }
    const QStringList unplugged = partLines(r.out, QStringLiteral("1-2"));
    ASSERT_EQ(unplugged.size(), 2) << r;
    EXPECT_TRUE(unplugged[0].startsWith(QLatin1String("part 1: PASS"))) << r;
    EXPECT_TRUE(unplugged[1].startsWith(QLatin1String("part 2: FAIL"))) << r;
    EXPECT_TRUE(r.out.contains(QLatin1String("1-2: unplugged, takes no more parts"))) << r;
    // 3 + 3 + 3 parts from the programmers left running, plus programmer 2's 2, make 11.
    EXPECT_TRUE(r.out.contains(QLatin1String("summary: 4 programmers, 11 parts, 10 passed, 1 failed"))) << r;
    const std::map<QString, int> expected = {
        {"simulated 1-1", 3}, {"simulated 1-2", 2}, {"simulated 1-3", 3}, {"simulated 1-4", 3}};
    EXPECT_EQ(logLines(), expected);
    // The unplugged part's serial ends Failed or Confirmed; none stays Reserved.
    for (const SerialRecord& s : serials())
        EXPECT_NE(s.state, SerialState::Reserved) << s.value.toStdString();
}

TEST_F(GangProduceCliTest, AStoreThatCannotBeOpenedStopsEveryProgrammerBeforeAnyPart)
{
    // The SQLite file's place is taken by a folder.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("store.db")));
    const RunResult r = sim(produceAll(3) + words({"--count", "2"}));
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("production cannot start: "))) << r;
    EXPECT_FALSE(r.out.contains(QLatin1String(": part "))) << r;
    // No chip image was written, so no programmer reached its first part.
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(exists(QStringLiteral("chip-%1.img").arg(n))) << "nothing programmed on " << n;
}

// QProcess is used directly instead of sim(), because the run has to be signalled while it is
// still going.
TEST_F(GangProduceCliTest, SigtermStopsEveryProgrammerAndFailsTheirRunningSerials)
{
    // A twentieth of real speed: the parts take seconds, so SIGTERM comes while they are programmed.
    QProcess station;
    station.setProgram(binDir() + QLatin1String("/kq3857v-cli"));
    station.setWorkingDirectory(m_dir.path());
    station.setArguments(QStringList{QStringLiteral("--config"), path(QStringLiteral("config")),
                                     QStringLiteral("--simulate"), QStringLiteral("--sim-speed"),
                                     QStringLiteral("0.05")} +
                         produceAll(2) + words({"--count", "100"}));
    // Reading stdin gives end of file at once, so the child never waits on the test's terminal.
    station.setStandardInputFile(QProcess::nullDevice());
    station.start();
    ASSERT_TRUE(station.waitForStarted(10000));
    QString error;
    std::unique_ptr<ProductionStore> store;
    std::size_t reserved = 0;
    QElapsedTimer timer;
    timer.start();
    // Poll every 20 ms until both programmers have reserved a serial, the 30 s limit passes, or
    // the process exits. The store is opened only once the file exists, and then kept.
    while (reserved < 2 && timer.elapsed() < 30000 && station.state() == QProcess::Running) {
        if (!store && exists(QStringLiteral("store.db")))
            store = ProductionStore::open(storeUri(), &error);
        if (const auto list = store ? store->readSerials(QString(), &error) : std::nullopt)
            reserved = list->size();
        if (reserved < 2)
            QThread::msleep(20);
    }
    // stderr is shown on failure, since a process that exited early explains itself there.
    ASSERT_EQ(reserved, 2u) << QString::fromUtf8(station.readAllStandardError()).toStdString();
    // On Unix, terminate() sends SIGTERM.
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(30000));
    const QString out = QString::fromUtf8(station.readAllStandardOutput());
    // 143 is 128 plus SIGTERM's signal number 15.
    EXPECT_EQ(station.exitCode(), 143) << out.toStdString();
    for (const char* path : {"1-1", "1-2"}) {
        const QStringList parts = partLines(out, QString::fromLatin1(path));
        ASSERT_EQ(parts.size(), 1) << out.toStdString();
        // "serial 100" matches both 1000 and 1001, whichever programmer got which serial.
        EXPECT_TRUE(parts[0].startsWith(QLatin1String("part 1: CANCELLED serial 100"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("%1: summary: 1 part, 0 passed, 1 failed").arg(QLatin1String(path))))
            << out.toStdString();
    }
    EXPECT_TRUE(out.contains(QLatin1String("summary: 2 programmers, 2 parts, 0 passed, 2 failed"))) << out.toStdString();
    // The store from the polling loop is reused here. It is not null, because reserved reached 2
    // only through it.
    const auto list = store->readSerials(QString(), &error);
    ASSERT_TRUE(list && list->size() == 2u) << error.toStdString();
    for (const SerialRecord& s : *list)
        EXPECT_EQ(s.state, SerialState::Failed) << s.value.toStdString();
    const auto records = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(records && records->size() == 2u) << error.toStdString();
    // Each cancelled part leaves one log record with the result "cancelled".
    for (const OperationRecord& record : *records)
        EXPECT_EQ(record.result, QStringLiteral("cancelled"));
}

} // namespace
} // namespace kq::test
