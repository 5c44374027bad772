// --project with the chip commands and the produce command, run as a program on the simulated
// programmer, with the store read back through ProductionStore.
#include "CliTestSupport.h"

#include "production/ProductionStore.h"
#include "production/Project.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace kq::test {
namespace {

/// The bytes of the test's image: every byte differs from its neighbours and from the fill.
QByteArray testImage()
{
    // Byte i is (i * 7 + 3) & 0xFF, so byte 0 is 3 and byte 1 is 10; neighbours always differ by 7
    // modulo 256.
    QByteArray image(256, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    return image;
}

class ProduceCliTest : public CliTest
{
protected:
    // Every test starts with image.bin and serial.kqproj written fresh, so a test that changes
    // image.bin does not affect the others.
    void SetUp() override
    {
        CliTest::SetUp();
        writeFile(QStringLiteral("image.bin"), testImage());
        writeProject(QStringLiteral("serial.kqproj"));
    }

    /// An AT24C02 project: the image, WRITE|VERIFY, a 4-byte big-endian counter at 0x10 from 1000.
    void writeProject(const QString& name) const
    {
        QString error;
        const std::optional<ProjectImage> image = projectImageOf(path(QStringLiteral("image.bin")), &error);
        ASSERT_TRUE(image) << error.toStdString();
        Project project;
        project.name = QStringLiteral("serial-test");
        project.chipType = QStringLiteral("24 EEPROM");
        project.chipManufacturer = QStringLiteral("Atmel");
        project.chipName = QStringLiteral("AT24C02");
        project.images = {*image};
        project.autoSteps = {QStringLiteral("WRITE"), QStringLiteral("VERIFY")};
        project.serial.kind = SerialRule::Kind::Counter;
        project.serial.address = 0x10;
        project.serial.length = 4;
        project.serial.format = SerialRule::Format::BinaryBigEndian;
        // The counter starts at 1000 and steps by 1, so parts get 1000, 1001 and so on; the fifth
        // part gets 1004.
        project.serial.start = 1000;
        project.serial.step = 1;
        ASSERT_TRUE(kq::writeProject(path(name), project, &error)) << error.toStdString();
    }

    QString storeUri() const { return QStringLiteral("sqlite:") + path(QStringLiteral("store.db")); }

    /// The simulated programmer with the test's store, station and a chip image kept in chip.img.
    RunResult run(const QStringList& args) const
    {
        // The store, station and chip-image options go before the test's own arguments, so each
        // test names only the command it runs.
        return sim(QStringList{QStringLiteral("--store"), storeUri(), QStringLiteral("--station"),
                               QStringLiteral("bench-1"), QStringLiteral("--sim-image"),
                               QStringLiteral("chip.img")} +
                   args);
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; callers assert on the pointer themselves.
    std::unique_ptr<ProductionStore> openStore() const
    {
        QString error;
        std::unique_ptr<ProductionStore> store = ProductionStore::open(storeUri(), &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }
};

TEST_F(ProduceCliTest, ProjectGivesChipAndImageToWriteAndVerifyAndBothAreLogged)
{
    RunResult r = run(words({"--project", "serial.kqproj", "write"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    r = run(words({"--project", "serial.kqproj", "verify"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    // The chip holds the project's image (outside production no serial goes in).
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), testImage());

    std::unique_ptr<ProductionStore> store = openStore();
    ASSERT_TRUE(store);
    QString error;
    // Both operations come back from this read, the write and the verify, in the order they ran.
    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(log) << error.toStdString();
    ASSERT_EQ(log->size(), 2u);
    for (const OperationRecord& record : *log) {
        EXPECT_EQ(record.station, QStringLiteral("bench-1"));
        EXPECT_EQ(record.result, QStringLiteral("pass"));
        EXPECT_EQ(record.project, QStringLiteral("serial.kqproj"));
        EXPECT_TRUE(record.chip.contains(QStringLiteral("AT24C02"))) << record.chip.toStdString();
        // Neither a plain write nor a verify reserves a serial, so no record carries one.
        EXPECT_FALSE(record.serial);
    }
    // A verify against a chip that differs fails, and is logged as failed.
    writeFile(QStringLiteral("chip.img"), QByteArray(256, char(0xFF)));
    r = run(words({"--project", "serial.kqproj", "verify"}));
    EXPECT_EQ(r.exitCode, 1) << r;
    const auto after = store->readLog(std::nullopt, &error);
    // The failed verify is still appended, making a third entry.
    ASSERT_TRUE(after && after->size() == 3u);
    EXPECT_EQ(after->back().result, QStringLiteral("fail"));
}

TEST_F(ProduceCliTest, FileBesideProjectIsPlacedWithTheProjectsSettingUnlessOptionsSayOtherwise)
{
    writeFile(QStringLiteral("other.bin"), QByteArray(16, char(0x5A)));
    // The 16 bytes of other.bin land at 0x20 over a buffer filled with 0xFF: the project's image
    // is not used, and --buffer-offset places the given file.
    RunResult r = run(words({"--project", "serial.kqproj", "write", "other.bin", "--buffer-offset", "0x20"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    QByteArray expected(256, char(0xFF));
    expected.replace(0x20, 16, QByteArray(16, char(0x5A)));
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), expected);
}

TEST_F(ProduceCliTest, ProjectMisuseAndAChangedImageAreRefusedBeforeTheChipIsTouched)
{
    struct Case
    {
        QStringList args;
        const char* says;
    };
    // Each case is refused as a usage error (exit 2) with the given fragment on stderr.
    const Case cases[] = {
        {words({"--project", "serial.kqproj", "-c", "AT24C04", "write"}), "the project names the chip"},
        {words({"--project", "serial.kqproj", "write", "--fill", "00"}), "--fill places a FILE"},
        {words({"--project", "missing.kqproj", "erase"}), "missing.kqproj"},
        {words({"--project", "serial.kqproj", "produce"}), "needs --count"},
        {words({"--project", "serial.kqproj", "produce", "--count", "0"}), "--count takes"},
        {words({"--project", "serial.kqproj", "produce", "--count", "2", "--steps", "WRITE"}),
         "the project says"},
        {words({"produce", "--count", "2"}), "needs a project"},
        {words({"--project", "serial.kqproj", "write", "--count", "2"}), "--count belongs"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(u' ').toStdString() << '\n' << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.args.join(u' ').toStdString() << '\n' << r;
    }
    // No refused command created the chip file, so none of them reached the chip.
    EXPECT_FALSE(exists(QStringLiteral("chip.img")));

    // Shrinking image.bin after the project was written makes it differ from the image the project
    // was built from; both write and produce must refuse and name the file.
    writeFile(QStringLiteral("image.bin"), testImage().left(128));
    for (const QStringList& args : {words({"--project", "serial.kqproj", "write"}),
                                    words({"--project", "serial.kqproj", "produce", "--count", "1"})}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(u' ').toStdString() << '\n' << r;
        EXPECT_TRUE(r.err.contains(QLatin1String("image.bin"))) << r;
    }
    EXPECT_FALSE(exists(QStringLiteral("chip.img")));
}

TEST_F(ProduceCliTest, ProduceFivePartsPrintsEachSerialAndConfirmsThemInTheStore)
{
    const RunResult r = run(words({"--project", "serial.kqproj", "produce", "--count", "5"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    const QStringList out = lines(r.out);
    // Five part lines and one summary line.
    ASSERT_EQ(out.size(), 6) << r;
    for (int i = 0; i < 5; ++i) {
        // Part n passes with serial 1000 + n - 1 and a duration with exactly two decimals in
        // seconds.
        const QRegularExpression line(
            QStringLiteral("^part %1: PASS serial %2 \\(\\d+\\.\\d\\d s\\)$").arg(i + 1).arg(1000 + i));
        EXPECT_TRUE(line.match(out[i]).hasMatch()) << out[i].toStdString();
    }
    EXPECT_TRUE(out[5].startsWith(QLatin1String("summary: 5 parts, 5 passed, 0 failed, yield 100.0 %, ")))
        << out[5].toStdString();
    EXPECT_TRUE(out[5].endsWith(QLatin1String(" parts/hour"))) << out[5].toStdString();

    // The last part's serial is in the chip, big-endian at 0x10, the image around it.
    QByteArray expected = testImage();
    // The fifth part's serial 1004 is 0x000003EC, written big-endian over bytes 0x10 to 0x13.
    expected.replace(0x10, 4, QByteArray::fromHex("000003EC"));
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), expected);

    std::unique_ptr<ProductionStore> store = openStore();
    ASSERT_TRUE(store);
    QString error;
    const auto serials = store->readSerials(QString(), &error);
    ASSERT_TRUE(serials) << error.toStdString();
    ASSERT_EQ(serials->size(), 5u);
    for (std::size_t i = 0; i < serials->size(); ++i) {
        // Serials come back in reservation order, 1000 to 1004, each confirmed at this station.
        EXPECT_EQ((*serials)[i].value, QString::number(1000 + i));
        EXPECT_EQ((*serials)[i].state, SerialState::Confirmed);
        EXPECT_EQ((*serials)[i].station, QStringLiteral("bench-1"));
    }
    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(log) << error.toStdString();
    ASSERT_EQ(log->size(), 5u);
    for (std::size_t i = 0; i < log->size(); ++i) {
        EXPECT_EQ((*log)[i].serial, QString::number(1000 + i));
        EXPECT_EQ((*log)[i].result, QStringLiteral("pass"));
        EXPECT_EQ((*log)[i].programmer, QStringLiteral("simulated")); // never taken for the hardware
    }
}

TEST_F(ProduceCliTest, FailingPartsExitOneWithTheirSerialsFailedAndNeverHandedOutAgain)
{
    // An empty socket: every write fails.
    RunResult r = run(words({"--project", "serial.kqproj", "produce", "--count", "2", "--sim-chip", ""}));
    EXPECT_EQ(r.exitCode, 1) << r;
    const QStringList out = lines(r.out);
    ASSERT_EQ(out.size(), 3) << r;
    EXPECT_TRUE(out[0].startsWith(QLatin1String("part 1: FAIL serial 1000 ("))) << r;
    EXPECT_TRUE(out[1].startsWith(QLatin1String("part 2: FAIL serial 1001 ("))) << r;
    EXPECT_TRUE(out[2].startsWith(QLatin1String("summary: 2 parts, 0 passed, 2 failed, yield 0.0 %"))) << r;

    // A later run continues at 1002: the two failed serials are not handed out again.
    r = run(words({"--project", "serial.kqproj", "produce", "--count", "1"}));
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.startsWith(QLatin1String("part 1: PASS serial 1002 ("))) << r;

    std::unique_ptr<ProductionStore> store = openStore();
    ASSERT_TRUE(store);
    QString error;
    const auto serials = store->readSerials(QString(), &error);
    ASSERT_TRUE(serials && serials->size() == 3u);
    EXPECT_EQ((*serials)[0].state, SerialState::Failed);
    EXPECT_EQ((*serials)[1].state, SerialState::Failed);
    EXPECT_EQ((*serials)[2].state, SerialState::Confirmed);
}

TEST_F(ProduceCliTest, ALogThatCannotBeWrittenIsAWarningButAStoreThatFailsStopsProduction)
{
    // The store's folder does not exist: neither can be written.
    const QString broken = QStringLiteral("sqlite:") + path(QStringLiteral("no-such-folder/store.db"));
    RunResult r = sim(words({"--project", "serial.kqproj", "write", "--sim-image", "chip.img", "--store"}) +
                      QStringList{broken});
    // Outside production a store that cannot be written only warns: the exit code is 0 and the
    // chip still receives the image.
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("warning: the operation could not be logged"))) << r;
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), testImage());

    r = sim(words({"--project", "serial.kqproj", "produce", "--count", "3", "--store"}) +
            QStringList{broken});
    // Production cannot reserve a serial without the store, so it exits 1 before any part passes.
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_FALSE(r.out.contains(QLatin1String("PASS"))) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("production"))) << r;
}

TEST_F(ProduceCliTest, SigtermCancelsTheRunningPartFailsItsSerialAndEndsWithTheSummary)
{
    // A twentieth of real speed: the part takes seconds, so SIGTERM comes while it is programmed.
    QProcess station;
    // The binary is started directly through QProcess, not through sim(), so that it can be
    // signalled while it runs.
    station.setProgram(binDir() + QLatin1String("/kq3857v-cli"));
    station.setWorkingDirectory(m_dir.path());
    station.setArguments({QStringLiteral("--config"), path(QStringLiteral("config")),
                          QStringLiteral("--simulate"), QStringLiteral("--sim-speed"), QStringLiteral("0.05"),
                          QStringLiteral("--store"), storeUri(), QStringLiteral("--station"),
                          QStringLiteral("bench-1"), QStringLiteral("--project"),
                          QStringLiteral("serial.kqproj"), QStringLiteral("produce"),
                          QStringLiteral("--count"), QStringLiteral("100")});
    station.setStandardInputFile(QProcess::nullDevice());
    station.start();
    ASSERT_TRUE(station.waitForStarted(10000));
    QString error;
    std::unique_ptr<ProductionStore> store;
    bool reserved = false;
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms, for at most 30 s and only while the station runs, until a serial has been
    // reserved, which shows part 1 has begun.
    while (!reserved && timer.elapsed() < 30000 && station.state() == QProcess::Running) {
        // The store is opened only after the station has created its file.
        if (!store && exists(QStringLiteral("store.db")))
            store = ProductionStore::open(storeUri(), &error);
        if (const auto serials = store ? store->readSerials(QString(), &error) : std::nullopt)
            reserved = !serials->empty();
        if (!reserved)
            QThread::msleep(20);
    }
    ASSERT_TRUE(reserved) << QString::fromUtf8(station.readAllStandardError()).toStdString();
    // On Unix, QProcess::terminate sends SIGTERM.
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(30000));
    const QString out = QString::fromUtf8(station.readAllStandardOutput());
    // 143 is 128 plus SIGTERM's signal number 15, the usual exit status for a process ended by
    // that signal.
    EXPECT_EQ(station.exitCode(), 143) << out.toStdString();
    const QStringList printed = lines(out);
    // Only the cancelled part and the summary are printed: no second part starts.
    ASSERT_EQ(printed.size(), 2) << out.toStdString();
    EXPECT_TRUE(printed[0].startsWith(QLatin1String("part 1: CANCELLED serial 1000 ("))) << out.toStdString();
    EXPECT_TRUE(printed[1].startsWith(QLatin1String("summary: 1 part, 0 passed, 1 failed")))
        << out.toStdString();

    const auto serials = store->readSerials(QString(), &error);
    ASSERT_TRUE(serials && serials->size() == 1u) << error.toStdString();
    EXPECT_EQ(serials->front().state, SerialState::Failed);
    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(log && log->size() == 1u) << error.toStdString();
    // The log records the part as cancelled, while its serial's state is Failed.
    EXPECT_EQ(log->front().result, QStringLiteral("cancelled"));
    EXPECT_EQ(log->front().serial, QStringLiteral("1000"));
}

} // namespace
} // namespace kq::test
