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

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kq {
namespace {

constexpr int kWaitMs = 30000;

class GangTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_dir.isValid());
        qputenv("KQ3857V_CONFIG_DIR", m_config.path().toLocal8Bit());
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        m_uri = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("Production.db"));
        const ChipLookup chip = resolveChip(m_catalogue, QStringLiteral("AT24C02"));
        ASSERT_NE(chip.chip, nullptr);
        m_chip = chip.chip;
    }
    void TearDown() override
    {
        m_gang.reset(); // before the store client: the members' runs queue their ends there
        m_store.reset();
        m_bus.reset();
        qunsetenv("KQ3857V_CONFIG_DIR");
    }

    /// count simulated programmers at speed 0 and a gang of the 24C02 serial project on them,
    /// every member prepared.
    void startGang(int count)
    {
        SessionOptions options;
        options.simulate = true;
        options.simProgrammers = count;
        options.simSpeed = 0;
        QString error;
        m_bus = ProgrammerBus::open(options, m_catalogue, m_chip, &error);
        ASSERT_TRUE(m_bus) << error.toStdString();
        const QString path = test::sourceDir() + QStringLiteral("/docs/examples/serial-24c02.kqproj");
        std::optional<Project> project = readProject(path, &error);
        ASSERT_TRUE(project) << error.toStdString();
        m_store = std::make_unique<StoreClient>(m_uri);
        m_gang = std::make_unique<GangRun>(m_bus, nullptr, *m_store, QStringLiteral("line-1"), *project, path,
                                           *m_chip);
        QObject::connect(m_gang.get(), &GangRun::partFinished, [this](int member, const PartOutcome& o) {
            m_outcomes[m_gang->path(member)].push_back(o);
        });
        QObject::connect(m_gang.get(), &GangRun::storeFailed, [this](const QString& e) { m_storeError = e; });
        int prepared = 0;
        QObject::connect(m_gang.get(), &GangRun::prepared, [&](int member, bool ok, const QString& e) {
            EXPECT_TRUE(ok) << m_gang->path(member).toStdString() << ": " << e.toStdString();
            ++prepared;
        });
        m_gang->start(false);
        ASSERT_TRUE(test::waitUntil([&] { return prepared == count; }, kWaitMs));
        ASSERT_EQ(m_gang->memberCount(), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(m_gang->path(i), QStringLiteral("1-%1").arg(i + 1)); // in the order of their paths
            EXPECT_TRUE(m_gang->connected(i));
            EXPECT_TRUE(m_gang->canStart(i));
        }
    }

    /// Runs rounds of startAll until every member has made parts parts or cannot start any more.
    void runParts(int parts)
    {
        const auto finished = [this] {
            int n = 0;
            for (const auto& [path, list] : m_outcomes)
                n += int(list.size());
            return n;
        };
        for (int round = 0; round < parts; ++round) {
            const int before = finished();
            const int started = m_gang->startAll();
            if (started == 0)
                break;
            ASSERT_TRUE(test::waitUntil([&] { return finished() == before + started && !m_gang->busy(); }, kWaitMs));
        }
    }

    SimulatedProgrammer& simulator(int number) { return *m_bus->simulatorAt(number - 1); }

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
    const ChipRecord* m_chip = nullptr;
    std::shared_ptr<ProgrammerBus> m_bus;
    std::unique_ptr<StoreClient> m_store;
    std::unique_ptr<GangRun> m_gang;
    std::map<QString, std::vector<PartOutcome>> m_outcomes;
    QString m_storeError;
};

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
    EXPECT_EQ(given, (std::set<QString>{"1000", "1001", "1002", "1003"}));
    // Each chip holds the serial its last part got.
    for (int number = 1; number <= 2; ++number) {
        const QByteArray chip = simulator(number).memory();
        const std::uint32_t serial = std::uint32_t(m_outcomes[QStringLiteral("1-%1").arg(number)].back().serial->toUInt());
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
    EXPECT_EQ(perProgrammer, (std::map<QString, int>{{"simulated 1-1", 2}, {"simulated 1-2", 2}}));
    EXPECT_EQ(m_gang->passedCount(), 4);
    EXPECT_EQ(m_gang->failedCount(), 0);
    EXPECT_TRUE(m_storeError.isEmpty());
}

} // namespace
} // namespace kq
