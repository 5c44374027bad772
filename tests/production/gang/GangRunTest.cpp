// A gang run on several simulated programmers of one bus with one SQLite store: each programmer
// its own member, each part its own serial, and one programmer that fails or is unplugged leaves
// the others running.

#include "app/GangRun.h"
#include "app/ProgrammerBus.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "catalogue/ChipCatalogue.h"
#include "production/ProductionStore.h"
#include "production/Project.h"
#include "sim/SimulatedProgrammer.h"
#include "support/EventWait.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kq {
namespace {

// Runs a GangRun over a bus of simulated programmers and checks what it leaves in the SQLite
// production store. Each test opens the bus with simulate set and builds the gang with makeGang,
// which also records every partFinished outcome under its member's path and keeps the last
// storeFailed text. Parts are started with startAll or startPart, and test::waitUntil waits for
// their outcomes. Results are then compared with what a separate ProductionStore connection reads
// back: log lines per programmer and the state of each serial. Simulators are numbered from 1,
// while gang members are indexed from 0.
constexpr int kWaitMs = 30000;

// Each test gets its own temporary config folder, exported through the environment, and its own
// temporary folder for Production.db, so no two tests share a store or settings.
class GangTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_dir.isValid());
        // The variable is removed again in TearDown, after everything built on it is gone.
        qputenv("KQ3857V_CONFIG_DIR", m_config.path().toLocal8Bit());
        // The chip catalogue is read from device.dat next to the test binaries, and AT24C02 must
        // resolve to a record, because the bus and the gang are both built for that chip.
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        // The URI is "sqlite:" followed by the database path, and the StoreClient and every
        // ProductionStore::open in these tests use this same URI.
        m_uri = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("Production.db"));
        const ChipLookup chip = resolveChip(m_catalogue, QStringLiteral("AT24C02"));
        ASSERT_NE(chip.chip, nullptr);
        m_chip = chip.chip;
    }
    void TearDown() override
    {
        m_gang.reset(); // before the store client: the members' runs queue their ends there
        m_store.reset();
        // The bus goes last because the gang was built on it.
        m_bus.reset();
        qunsetenv("KQ3857V_CONFIG_DIR");
    }

    /// count simulated programmers (at speed 0: no real time) and a gang of the 24C02 serial
    /// project on them, every member prepared.
    void startGang(int count, double speed = 0)
    {
        SessionOptions options;
        options.simulate = true;
        options.simProgrammers = count;
        options.simSpeed = speed;
        QString error;
        // The bus is simulated, with count programmers whose paths are 1-1, 1-2 and so on.
        m_bus = ProgrammerBus::open(options, m_catalogue, m_chip, &error);
        ASSERT_TRUE(m_bus) << error.toStdString();
        makeGang();
        int prepared = 0;
        // The lambda captures the local counter prepared by reference, so it is disconnected
        // before startGang returns.
        const QMetaObject::Connection c =
            QObject::connect(m_gang.get(), &GangRun::prepared, [&](int member, bool ok, const QString& e) {
                EXPECT_TRUE(ok) << m_gang->path(member).toStdString() << ": " << e.toStdString();
                ++prepared;
            });
        // Started with false, whereas the plug-in test calls the bare start() that lists again
        // every second.
        m_gang->start(false);
        // The result is kept and only asserted after the disconnect, so that a timeout still
        // removes the connection to the local counter.
        const bool allPrepared = test::waitUntil([&] { return prepared == count; }, kWaitMs);
        QObject::disconnect(c);
        ASSERT_TRUE(allPrepared);
        ASSERT_EQ(m_gang->memberCount(), count);
        for (int i = 0; i < count; ++i) {
            // Member i has path "1-(i+1)": member 0 is 1-1 and member 3 is 1-4.
            EXPECT_EQ(m_gang->path(i), QStringLiteral("1-%1").arg(i + 1)); // in the order of their paths
            EXPECT_TRUE(m_gang->connected(i));
            EXPECT_TRUE(m_gang->canStart(i));
        }
    }

    /// The gang of the 24C02 serial project on m_bus, not started.
    void makeGang()
    {
        QString error;
        // The project is the shipped example that ShippedExamples checks: a 4-byte big-endian
        // counter serial at 0x10, counting from 1000 in steps of 1.
        const QString path = test::sourceDir() + QStringLiteral("/docs/examples/serial-24c02.kqproj");
        std::optional<Project> project = readProject(path, &error);
        ASSERT_TRUE(project) << error.toStdString();
        // The StoreClient is made before the gang that holds a reference to it, and TearDown
        // destroys it after the gang.
        m_store = std::make_unique<StoreClient>(m_uri);
        // "line-1" is the station that each log line must name.
        m_gang = std::make_unique<GangRun>(m_bus, nullptr, *m_store, QStringLiteral("line-1"), *project, path,
                                           *m_chip);
        // Outcomes are kept by path rather than by member index, so one programmer's parts stay
        // together under a key the tests can name.
        QObject::connect(m_gang.get(), &GangRun::partFinished, [this](int member, const PartOutcome& o) {
            m_outcomes[m_gang->path(member)].push_back(o);
        });
        // Only the latest store error is kept, and it stays empty while nothing fails in the
        // store.
        QObject::connect(m_gang.get(), &GangRun::storeFailed, [this](const QString& e) { m_storeError = e; });
    }

    // The total number of outcomes over all members, which runParts and the destroy test use to
    // tell how many parts have ended.
    int finished() const
    {
        int n = 0;
        for (const auto& [path, list] : m_outcomes)
            n += int(list.size());
        return n;
    }

    /// Runs rounds of startAll, one part on every member that can take one each.
    void runParts(int rounds)
    {
        for (int round = 0; round < rounds; ++round) {
            // Example: with 4 members, 15 outcomes so far and startAll returning 4, the round
            // waits for 19 outcomes and an idle gang.
            const int before = finished();
            const int started = m_gang->startAll();
            // A round that starts nothing ends all remaining rounds, for example when the store
            // has stopped every member.
            if (started == 0)
                break;
            ASSERT_TRUE(test::waitUntil([&] { return finished() == before + started && !m_gang->busy(); }, kWaitMs));
        }
    }

    /// Arms a fault on programmer number (from 1), at the bulk transfer after inTransfers more
    /// (a part: 2 command transfers, then the write's 32 data transfers of 8 bytes, then the verify).
    void arm(int number, const char* kind, int inTransfers)
    {
        QString error;
        // The fault text is kind@count, so arm(3, "timeout", 15) arms "timeout@15" on the third
        // simulator, which is member 2 with path 1-3.
        ASSERT_TRUE(simulator(number).armFault(QStringLiteral("%1@%2").arg(QLatin1String(kind)).arg(inTransfers),
                                               &error))
            << error.toStdString();
    }

    // Counts log lines by the programmer they name, which is "simulated " followed by the path.
    std::map<QString, int> logLinesPerProgrammer()
    {
        std::map<QString, int> lines;
        for (const OperationRecord& r : log())
            ++lines[r.programmer];
        return lines;
    }
    // Maps each serial value to its state; if a value appeared twice, the later record would win.
    std::map<QString, SerialState> serialStates()
    {
        std::map<QString, SerialState> states;
        for (const SerialRecord& s : serials())
            states[s.value] = s.state;
        return states;
    }

    // number counts from 1, while simulatorAt counts from 0.
    SimulatedProgrammer& simulator(int number) { return *m_bus->simulatorAt(number - 1); }

    // Each read opens its own ProductionStore on the URI, apart from the gang's StoreClient, so it
    // sees only what was actually stored; on any error it reports a failure and returns an empty
    // list.
    std::vector<OperationRecord> log()
    {
        QString error;
        auto store = ProductionStore::open(m_uri, &error);
        EXPECT_TRUE(store) << error.toStdString();
        auto list = store ? store->readLog(std::nullopt, &error) : std::nullopt;
        EXPECT_TRUE(list) << error.toStdString();
        return list ? *list : std::vector<OperationRecord>{};
    }
    std::vector<SerialRecord> serials()
    {
        QString error;
        auto store = ProductionStore::open(m_uri, &error);
        auto list = store ? store->readSerials(QString(), &error) : std::nullopt;
        EXPECT_TRUE(list) << error.toStdString();
        return list ? *list : std::vector<SerialRecord>{};
    }

    QTemporaryDir m_config;
    QTemporaryDir m_dir;
    QString m_uri;
    ChipCatalogue m_catalogue;
    // Points into m_catalogue, which outlives every user of it.
    const ChipRecord* m_chip = nullptr;
    std::shared_ptr<ProgrammerBus> m_bus;
    std::unique_ptr<StoreClient> m_store;
    std::unique_ptr<GangRun> m_gang;
    std::map<QString, std::vector<PartOutcome>> m_outcomes;
    QString m_storeError;
};

// Two members run two rounds, so there are four parts, all expected to pass.
TEST_F(GangTest, EveryProgrammerMakesItsPartsWithSerialsOfItsOwn)
{
    startGang(2);
    runParts(2);
    ASSERT_EQ(m_outcomes.size(), 2u);
    std::set<QString> given;
    for (const auto& [path, list] : m_outcomes) {
        ASSERT_EQ(list.size(), 2u) << path.toStdString();
        for (const PartOutcome& o : list) {
            EXPECT_TRUE(o.passed()) << path.toStdString() << ": " << o.text.toStdString();
            ASSERT_TRUE(o.serial);
            EXPECT_TRUE(given.insert(*o.serial).second) << "serial given twice: " << o.serial->toStdString();
        }
    }
    // Counter serials 1000 to 1003 are each given once across both programmers, whichever
    // programmer drew which.
    EXPECT_EQ(given, (std::set<QString>{"1000", "1001", "1002", "1003"}));
    // Each chip holds the serial its last part got.
    for (int number = 1; number <= 2; ++number) {
        const QByteArray chip = simulator(number).memory();
        const std::uint32_t serial = std::uint32_t(m_outcomes[QStringLiteral("1-%1").arg(number)].back().serial->toUInt());
        // The serial sits at 0x10 as 4 big-endian bytes: for 1003 (0x3EB), the chip holds 00 00 03
        // eb and the hex text is "000003eb".
        EXPECT_EQ(chip.mid(0x10, 4).toHex(), QByteArray::number(serial, 16).rightJustified(8, '0'));
    }
    // One log line per part, naming its programmer by path.
    std::map<QString, int> perProgrammer;
    for (const OperationRecord& r : log()) {
        EXPECT_EQ(r.result, QStringLiteral("pass"));
        EXPECT_EQ(r.station, QStringLiteral("line-1"));
        EXPECT_EQ(r.project, QStringLiteral("serial-24c02.kqproj"));
        ++perProgrammer[r.programmer];
    }
    // Programmers are named by path, two lines each.
    EXPECT_EQ(perProgrammer, (std::map<QString, int>{{"simulated 1-1", 2}, {"simulated 1-2", 2}}));
    EXPECT_EQ(m_gang->passedCount(), 4);
    EXPECT_EQ(m_gang->failedCount(), 0);
    EXPECT_TRUE(m_storeError.isEmpty());
}

TEST_F(GangTest, AProgrammerFailingMidWriteLeavesTheOthersPassing)
{
    startGang(4);
    // Simulator 3 is member 2, with path 1-3.
    arm(3, "timeout", 15); // in the first part's write
    runParts(1);
    // Two separate rounds, so that the second startAll comes after 1-3's failure has been
    // reported, showing that the failing programmer can start again.
    runParts(1);
    for (const auto& [path, list] : m_outcomes) {
        ASSERT_EQ(list.size(), 2u) << path.toStdString();
        const bool failing = path == QStringLiteral("1-3");
        EXPECT_EQ(list[0].passed(), !failing) << path.toStdString() << ": " << list[0].text.toStdString();
        EXPECT_TRUE(list[1].passed()) << path.toStdString() << ": " << list[1].text.toStdString(); // it goes on
    }
    EXPECT_TRUE(m_storeError.isEmpty());
    const QString failedSerial = *m_outcomes[QStringLiteral("1-3")][0].serial;
    const std::map<QString, SerialState> states = serialStates();
    // 4 programmers with 2 parts each give 8 distinct serials: the failed part's serial is marked
    // Failed and is not given out again.
    ASSERT_EQ(states.size(), 8u);
    for (const auto& [value, state] : states)
        EXPECT_EQ(state, value == failedSerial ? SerialState::Failed : SerialState::Confirmed) << value.toStdString();
    // One log line per part, each naming its programmer.
    const std::map<QString, int> expected = {
        {"simulated 1-1", 2}, {"simulated 1-2", 2}, {"simulated 1-3", 2}, {"simulated 1-4", 2}};
    EXPECT_EQ(logLinesPerProgrammer(), expected);
    int failedLines = 0;
    for (const OperationRecord& r : log()) {
        if (r.result != QStringLiteral("pass")) {
            ++failedLines;
            EXPECT_EQ(r.programmer, QStringLiteral("simulated 1-3"));
            EXPECT_EQ(r.serial, failedSerial);
        }
    }
    EXPECT_EQ(failedLines, 1);
    // 7 passes and 1 failure make up the 8 parts.
    EXPECT_EQ(m_gang->passedCount(), 7);
    EXPECT_EQ(m_gang->failedCount(), 1);
}

TEST_F(GangTest, AnUnpluggedProgrammerIsLeftOutAndTheOthersGoOn)
{
    startGang(4);
    std::vector<int> changed;
    QObject::connect(m_gang.get(), &GangRun::memberChanged, [&](int member) { changed.push_back(member); });
    // Simulator 2 is member 1, with path 1-2.
    arm(2, "unplug", 20); // in the first part's write
    runParts(1);
    // The unplug shows up only after the part ends, so this waits for the member to lose its
    // connection.
    ASSERT_TRUE(test::waitUntil([&] { return !m_gang->connected(1); }, kWaitMs));
    EXPECT_NE(std::find(changed.begin(), changed.end(), 1), changed.end());
    EXPECT_FALSE(m_gang->canStart(1));
    // startPart refuses a member that is disconnected.
    EXPECT_FALSE(m_gang->startPart(1));
    // startAll now starts only the three connected members, so each round adds 3 outcomes.
    runParts(2); // the three others only
    EXPECT_EQ(m_outcomes[QStringLiteral("1-2")].size(), 1u);
    EXPECT_FALSE(m_outcomes[QStringLiteral("1-2")][0].passed());
    for (const char* path : {"1-1", "1-3", "1-4"}) {
        const auto& list = m_outcomes[QString::fromLatin1(path)];
        ASSERT_EQ(list.size(), 3u) << path;
        for (const PartOutcome& o : list)
            EXPECT_TRUE(o.passed()) << path << ": " << o.text.toStdString();
    }
    const std::map<QString, int> expected = {
        {"simulated 1-1", 3}, {"simulated 1-2", 1}, {"simulated 1-3", 3}, {"simulated 1-4", 3}};
    // The unplugged part still has its failed line: 3 + 1 + 3 + 3 = 10 lines.
    EXPECT_EQ(logLinesPerProgrammer(), expected);

    // Plugged in again, it connects and takes parts as before.
    simulator(2).plugIn();
    // After it is plugged in again, the same member index 1 becomes startable, with no new member
    // added.
    ASSERT_TRUE(test::waitUntil([&] { return m_gang->canStart(1); }, kWaitMs));
    EXPECT_TRUE(m_gang->startPart(1));
    ASSERT_TRUE(test::waitUntil([&] { return m_outcomes[QStringLiteral("1-2")].size() == 2; }, kWaitMs));
    EXPECT_TRUE(m_outcomes[QStringLiteral("1-2")][1].passed()) << m_outcomes[QStringLiteral("1-2")][1].text.toStdString();
}

TEST_F(GangTest, AProgrammerPluggedInLaterBecomesAMemberOfItsOwn)
{
    // The bus is opened here rather than through startGang, so that simulator 2 can be unplugged
    // before the gang makes its first listing.
    SessionOptions options;
    options.simulate = true;
    options.simProgrammers = 3;
    options.simSpeed = 0;
    QString error;
    m_bus = ProgrammerBus::open(options, m_catalogue, m_chip, &error);
    ASSERT_TRUE(m_bus) << error.toStdString();
    simulator(2).unplug();
    makeGang();
    std::vector<int> added;
    QObject::connect(m_gang.get(), &GangRun::memberAdded, [&](int member) { added.push_back(member); });
    m_gang->start(); // listing again every second
    ASSERT_TRUE(test::waitUntil([&] { return m_gang->listed(); }, kWaitMs));
    // Only simulators 1 and 3 are listed, so member 1 has path 1-3.
    EXPECT_EQ(m_gang->memberCount(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return m_gang->canStart(0) && m_gang->canStart(1); }, kWaitMs));
    EXPECT_EQ(m_gang->path(1), QStringLiteral("1-3"));

    simulator(2).plugIn();
    ASSERT_TRUE(test::waitUntil([&] { return m_gang->memberCount() == 3; }, kWaitMs));
    // Members 0 and 1 come from the first listing, and member 2 is the one plugged in later.
    EXPECT_EQ(added, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m_gang->path(2), QStringLiteral("1-2")); // a new member goes last, whatever its path
    ASSERT_TRUE(test::waitUntil([&] { return m_gang->canStart(2); }, kWaitMs));
    runParts(1);
    EXPECT_EQ(m_outcomes.size(), 3u);
    for (const auto& [path, list] : m_outcomes) {
        ASSERT_EQ(list.size(), 1u) << path.toStdString();
        EXPECT_TRUE(list[0].passed()) << path.toStdString() << ": " << list[0].text.toStdString();
    }
}

TEST_F(GangTest, AStoreFailureStopsEveryProgrammer)
{
    // At speed 1 a part takes real time, which leaves the partStarted handler time to end the
    // serial before the part asks for its confirmation.
    startGang(3, 1);
    std::vector<QString> storeErrors;
    QObject::connect(m_gang.get(), &GangRun::storeFailed, [&](const QString& e) { storeErrors.push_back(e); });
    // Another connection ends 1-1's reservation while its part is programmed: the confirmation
    // its part needs cannot be stored.
    QObject::connect(m_gang.get(), &GangRun::partStarted, [this](int member, const QString& serial) {
        if (member != 0)
            return;
        QString error;
        auto other = ProductionStore::open(m_uri, &error);
        ASSERT_TRUE(other) << error.toStdString();
        // The serial's id is looked up by value through a fresh read of the store.
        for (const SerialRecord& r : serials()) {
            if (r.value == serial)
                ASSERT_TRUE(other->finishSerial(r.id, SerialState::Failed, QStringLiteral("taken away"),
                                                OperationRecord{}, &error))
                    << error.toStdString();
        }
    });
    EXPECT_EQ(m_gang->startAll(), 3);
    ASSERT_TRUE(test::waitUntil([&] { return !storeErrors.empty() && !m_gang->busy(); }, kWaitMs));
    // Only one store error is signalled, even though three members were running.
    EXPECT_EQ(storeErrors.size(), 1u);
    // The fixture's own handler saw the same text.
    EXPECT_EQ(storeErrors[0], m_storeError);
    EXPECT_TRUE(m_gang->stoppedByStore());
    ASSERT_EQ(m_outcomes[QStringLiteral("1-1")].size(), 1u);
    EXPECT_FALSE(m_outcomes[QStringLiteral("1-1")][0].passed());
    // The store failure blocks every member, not only 1-1, and stoppedByStore stays set.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(m_gang->canStart(i)) << i;
    EXPECT_EQ(m_gang->startAll(), 0) << "no part on any programmer after the store failed";
    // Whatever ran elsewhere ended as it was stored: nothing is left reserved.
    for (const SerialRecord& r : serials())
        EXPECT_NE(r.state, SerialState::Reserved) << r.value.toStdString();
}

TEST_F(GangTest, DestroyedMidPartEveryRunningSerialIsFailed)
{
    // All three must still be running when the gang is destroyed.
    startGang(3, 1); // at the hardware's speed: a part takes a good tenth of a second
    int started = 0;
    QObject::connect(m_gang.get(), &GangRun::partStarted, [&](int, const QString&) { ++started; });
    EXPECT_EQ(m_gang->startAll(), 3);
    EXPECT_TRUE(m_gang->busy());
    // startAll skips busy members, so it starts none.
    EXPECT_EQ(m_gang->startAll(), 0); // each is busy
    ASSERT_TRUE(test::waitUntil([&] { return started == 3; }, kWaitMs));
    // Every part has started and none has finished, so all three serials are still reserved when
    // the gang goes.
    ASSERT_EQ(finished(), 0);
    m_gang.reset();
    m_store.reset(); // runs the queued ends of the reservations, then closes
    const std::vector<SerialRecord> list = serials();
    EXPECT_EQ(list.size(), 3u);
    for (const SerialRecord& s : list)
        EXPECT_EQ(s.state, SerialState::Failed) << s.value.toStdString();
    // Each serial that was failed this way also gets exactly one log line.
    EXPECT_EQ(log().size(), list.size());
}

} // namespace
} // namespace kq
