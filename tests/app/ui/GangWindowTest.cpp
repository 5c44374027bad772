// The tiles over a real gang: four simulated programmers on one bus, an SQLite store in a
// temporary folder and the example project of a serialized AT24C02.

#include "app/GangRun.h"
#include "app/ProductionRun.h"
#include "app/ProgrammerBus.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "app/ui/GangWindow.h"
#include "catalogue/ChipCatalogue.h"
#include "production/Project.h"
#include "sim/SimulatedProgrammer.h"
#include "support/EventWait.h"
#include "support/TestPrograms.h"

#include <QLabel>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

// Each wait on the gang in this file may last up to 20 s before the test gives up.
constexpr int kWaitMs = 20000;
// The bus is opened with this many simulated programmers, and the expected totals come from it:
// for example, two full rounds plus one tile's own start give 2 * 4 + 1 = 9 parts.
constexpr int kProgrammers = 4;
using State = GangWindow::TileState;

// Each test gets a fresh bus, store, gang and window, and SetUp returns only once every tile has
// reached Ready. Each test therefore starts from four idle programmers with empty tallies.
class GangWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Points the configuration folder at the temporary directory so the run reads and writes
        // nothing outside it. TearDown unsets it again after everything built on it is gone.
        qputenv("KQ3857V_CONFIG_DIR", m_dir.path().toLocal8Bit());
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        const QString projectPath = test::sourceDir() + QStringLiteral("/docs/examples/serial-24c02.kqproj");
        QString error;
        // readProject gives no value and fills the error when the example project cannot be read,
        // so the assertion prints the reason.
        std::optional<Project> project = readProject(projectPath, &error);
        ASSERT_TRUE(project) << error.toStdString();
        // The chip is resolved by the project's name, type and manufacturer together, so the bus
        // simulates the chip the project programs. AT24C02 is the chip the tiles later show.
        const ChipLookup chip =
            resolveChip(m_catalogue, project->chipName, project->chipType, project->chipManufacturer);
        ASSERT_NE(chip.chip, nullptr) << chip.error.toStdString();

        SessionOptions options;
        options.simulate = true;
        options.simProgrammers = kProgrammers;
        options.simSpeed = 0;
        // Four simulated programmers at speed 0. A null bus comes back with the error filled,
        // which the assertion prints.
        m_bus = ProgrammerBus::open(options, m_catalogue, chip.chip, &error);
        ASSERT_NE(m_bus, nullptr) << error.toStdString();
        // The store is an SQLite file inside the temporary directory, so each test starts with an
        // empty database and it is removed with the folder.
        m_store =
            std::make_unique<StoreClient>(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("p.db")));
        m_gang = std::make_unique<GangRun>(m_bus, nullptr, *m_store, QStringLiteral("bench-1"), *project,
                                           projectPath, *chip.chip);
        m_window = std::make_unique<GangWindow>(*m_gang, project->name, chip.chip->chipName, nullptr);
        // The window is shown and exposed before the gang starts, so the tests' key clicks reach a
        // mapped window and isVisible checks mean something.
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_gang->start(false);
        // Ready on all four tiles is the starting point every test assumes. On a time-out the
        // message reports how many tiles had appeared.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                if (m_window->tileCount() != kProgrammers)
                    return false;
                for (int member = 0; member < kProgrammers; ++member)
                    if (m_window->tileState(member) != State::Ready)
                        return false;
                return true;
            },
            kWaitMs))
            << "tiles: " << m_window->tileCount();
    }

    // The objects are released in reverse order of building: the window before the gang it shows,
    // the gang before the store and bus it was given. Only then is the folder variable unset.
    void TearDown() override
    {
        m_window.reset();
        m_gang.reset();
        m_store.reset();
        m_bus.reset();
        qunsetenv("KQ3857V_CONFIG_DIR");
    }

    // Finds the window's child of type T whose kqId property equals the id. If there is none, it
    // records a non-fatal failure and returns nullptr.
    template <typename T> T* control(int id) const
    {
        for (T* found : m_window->findChildren<T*>())
            if (found->property("kqId").toInt() == id)
                return found;
        ADD_FAILURE() << "no control " << id;
        return nullptr;
    }
    template <typename T> T* tileControl(int member, GangWindow::TileControl which) const
    {
        // A tile's control id is the base plus the member times the stride plus the control. For
        // member 2's Start button this is kTileIdBase + 2 * kTileIdStride + TileStart.
        return control<T>(GangWindow::kTileIdBase + member * GangWindow::kTileIdStride + which);
    }
    QString shown(int id) const { return control<QLabel>(id)->text(); }

    // True only when the tally has reached the count and the gang also reports nothing running. A
    // wait on it therefore does not end while a part is still finishing.
    bool partsEnded(int parts) const { return m_window->tally().parts() >= parts && !m_gang->busy(); }

    SimulatedProgrammer& programmer(int member) const { return *m_bus->simulatorAt(member); }

    QTemporaryDir m_dir;
    ChipCatalogue m_catalogue;
    std::shared_ptr<ProgrammerBus> m_bus;
    std::unique_ptr<StoreClient> m_store;
    std::unique_ptr<GangRun> m_gang;
    std::unique_ptr<GangWindow> m_window;
};

TEST_F(GangWindowTest, TilesShowEachProgrammersIdentityAndIdsAndNames)
{
    for (int member = 0; member < kProgrammers; ++member) {
        const QString path = QStringLiteral("1-%1").arg(member + 1);
        // Members 0 to 3 sit on ports 1-1 to 1-4, and each tile's identity line starts with its
        // own port.
        EXPECT_TRUE(tileControl<QLabel>(member, GangWindow::TileIdentity)->text().startsWith(path)) << member;
        EXPECT_EQ(tileControl<QLabel>(member, GangWindow::TileChip)->text(), QStringLiteral("AT24C02"));
        EXPECT_EQ(tileControl<QLabel>(member, GangWindow::TileWord)->text(), QStringLiteral("READY"));
        EXPECT_TRUE(tileControl<QPushButton>(member, GangWindow::TileStart)->isEnabled()) << member;
        EXPECT_FALSE(tileControl<QPushButton>(member, GangWindow::TileStop)->isEnabled()) << member;
    }
    // Every numbered control but the plain labels carries a name for a screen reader.
    for (QWidget* widget : m_window->findChildren<QWidget*>()) {
        if (widget->property("kqId").isValid() && !qobject_cast<QLabel*>(widget)) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }
    }
    EXPECT_TRUE(control<QPushButton>(GangWindow::IdStartAll)->isEnabled());
    EXPECT_FALSE(control<QPushButton>(GangWindow::IdStopAll)->isEnabled());
    // "Looking for programmers..." went with the first tile.
    EXPECT_FALSE(control<QLabel>(GangWindow::IdStatus)->isVisible());
}

TEST_F(GangWindowTest, EnterStartsAllAndEveryTilePassesWithItsOwnSerial)
{
    // Return on the window starts every ready tile at once.
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(kProgrammers); }, kWaitMs));
    QSet<QString> serials;
    for (int member = 0; member < kProgrammers; ++member) {
        EXPECT_EQ(m_window->tileState(member), State::Pass) << member;
        EXPECT_EQ(tileControl<QLabel>(member, GangWindow::TileWord)->text(), QStringLiteral("PASS"));
        EXPECT_EQ(m_window->tileTally(member).passed(), 1) << member;
        EXPECT_FALSE(m_window->tileSerial(member).isEmpty()) << member;
        EXPECT_TRUE(tileControl<QLabel>(member, GangWindow::TileDetail)
                        ->text()
                        .contains(m_window->tileSerial(member)));
        serials.insert(m_window->tileSerial(member));
    }
    // Four different serials show that each tile reserved its own.
    EXPECT_EQ(serials.size(), kProgrammers);
    EXPECT_EQ(shown(GangWindow::IdGood), QStringLiteral("4"));
    EXPECT_EQ(shown(GangWindow::IdFailed), QStringLiteral("0"));
    // Four good out of four parts gives a yield of 100.0%.
    EXPECT_EQ(shown(GangWindow::IdYield), QStringLiteral("100.0%"));
    EXPECT_NE(shown(GangWindow::IdRate), QStringLiteral("-"));

    // Space starts the next round; one tile's own Start starts only its programmer.
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(2 * kProgrammers); }, kWaitMs));
    tileControl<QPushButton>(2, GangWindow::TileStart)->click();
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(2 * kProgrammers + 1); }, kWaitMs));
    // Tile 2 passed once in each round and once more on its own Start, so it has 3. Tile 1 has
    // only the two rounds, and the window's good count is 4 + 4 + 1 = 9.
    EXPECT_EQ(m_window->tileTally(2).passed(), 3);
    EXPECT_EQ(m_window->tileTally(1).passed(), 2);
    EXPECT_EQ(shown(GangWindow::IdGood), QStringLiteral("9"));
}

TEST_F(GangWindowTest, OneProgrammerFailingMidWriteFailsOnlyItsTile)
{
    QString error;
    // The fault is armed on member 2 alone. The other three programmers run normally.
    ASSERT_TRUE(programmer(2).armFault(QStringLiteral("timeout@4"), &error)) << error.toStdString();
    EXPECT_EQ(m_window->startAll(), kProgrammers);
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(kProgrammers); }, kWaitMs));
    for (int member = 0; member < kProgrammers; ++member)
        EXPECT_EQ(m_window->tileState(member), member == 2 ? State::Fail : State::Pass) << member;
    EXPECT_EQ(m_window->tileTally(2).failed(), 1);
    EXPECT_EQ(shown(GangWindow::IdGood), QStringLiteral("3"));
    EXPECT_EQ(shown(GangWindow::IdFailed), QStringLiteral("1"));
    // Three good out of four parts gives 75.0%.
    EXPECT_EQ(shown(GangWindow::IdYield), QStringLiteral("75.0%"));
}

TEST_F(GangWindowTest, AnUnpluggedProgrammerGreysItsTileWhileTheOthersFinishAndComesBack)
{
    QString error;
    // The cable comes out in the middle of programmer 2's part.
    ASSERT_TRUE(programmer(1).armFault(QStringLiteral("unplug@4"), &error)) << error.toStdString();
    EXPECT_EQ(m_window->startAll(), kProgrammers);
    // The parts can all have ended before the gang notices member 1 is gone, so the wait also
    // requires its connection to be down.
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(kProgrammers) && !m_gang->connected(1); }, kWaitMs));
    ASSERT_TRUE(test::waitUntil([&] { return m_window->tileState(1) == State::Unplugged; }, kWaitMs));
    for (int member : {0, 2, 3})
        EXPECT_EQ(m_window->tileState(member), State::Pass) << member;
    EXPECT_FALSE(m_window->tile(1)->isEnabled());
    EXPECT_EQ(tileControl<QLabel>(1, GangWindow::TileWord)->text(), QStringLiteral("UNPLUGGED"));
    // Still named as it was last identified.
    const QString identity = tileControl<QLabel>(1, GangWindow::TileIdentity)->text();
    EXPECT_TRUE(identity.startsWith(QStringLiteral("1-2")) && identity.contains(QStringLiteral("firmware")))
        << identity.toStdString();
    // The interrupted part is counted against the unplugged tile as a failure.
    EXPECT_EQ(m_window->tileTally(1).failed(), 1);

    // The others go on without it.
    EXPECT_EQ(m_window->startAll(), kProgrammers - 1);
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(2 * kProgrammers - 1); }, kWaitMs));
    EXPECT_EQ(shown(GangWindow::IdGood), QStringLiteral("6"));

    programmer(1).plugIn();
    // The tile is enabled first and its Start button later, so both are waited for before the
    // click.
    ASSERT_TRUE(test::waitUntil([&] { return m_window->tile(1)->isEnabled(); }, kWaitMs));
    QPushButton* start = tileControl<QPushButton>(1, GangWindow::TileStart);
    ASSERT_TRUE(test::waitUntil([&] { return start->isEnabled(); }, kWaitMs));
    start->click();
    // Eight parts in all: four in the first round, three in the second, and this one.
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(2 * kProgrammers); }, kWaitMs));
    EXPECT_EQ(m_window->tileState(1), State::Pass);
}

TEST_F(GangWindowTest, EscStopsAllRunningPartsAndTheWindowStays)
{
    // Stopped before the store has reserved their serials: every part ends cancelled.
    EXPECT_EQ(m_window->startAll(), kProgrammers);
    EXPECT_TRUE(control<QPushButton>(GangWindow::IdStopAll)->isEnabled());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(kProgrammers); }, kWaitMs));
    // Every stopped part counts as failed, and the latest line records it as cancelled.
    EXPECT_EQ(m_window->tally().failed(), kProgrammers);
    EXPECT_EQ(m_window->tally().lastLines().front().result, QStringLiteral("cancelled"));
    EXPECT_TRUE(m_window->isVisible());
    // Esc while parts run stops them without asking to leave.
    EXPECT_EQ(m_window->findChild<QMessageBox*>(QStringLiteral("gangLeaveQuestion")), nullptr);
    // Nothing runs now: the next part starts again.
    EXPECT_EQ(m_window->startAll(), kProgrammers);
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(2 * kProgrammers); }, kWaitMs));
    EXPECT_EQ(m_window->tally().passed(), kProgrammers);
}

TEST_F(GangWindowTest, LeavingAsksAndStopsRunningPartsBeforeClosing)
{
    QSignalSpy finished(m_window.get(), &QDialog::finished);
    const auto question = [&] {
        return m_window->findChild<QMessageBox*>(QStringLiteral("gangLeaveQuestion"));
    };
    // Esc with nothing running asks; No keeps the window.
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return question() != nullptr; }, kWaitMs));
    // While the question is open, Start All cannot be pressed.
    EXPECT_FALSE(control<QPushButton>(GangWindow::IdStartAll)->isEnabled());
    question()->button(QMessageBox::No)->click();
    // After No, the question is either deleted or merely hidden, so either outcome ends the wait.
    ASSERT_TRUE(test::waitUntil([&] { return question() == nullptr || !question()->isVisible(); }, kWaitMs));
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(m_window->isVisible());

    // Yes while parts run (their serials not yet reserved): they are stopped first, and the
    // window closes once they ended, as cancelled.
    EXPECT_EQ(m_window->startAll(), kProgrammers);
    m_window->done(QDialog::Rejected);
    ASSERT_NE(question(), nullptr);
    question()->button(QMessageBox::Yes)->click();
    // Yes does not close at once: the dialog finishes only after the running parts have ended.
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_FALSE(control<QPushButton>(GangWindow::IdLeave)->isEnabled());
    EXPECT_TRUE(shown(GangWindow::IdStatus).startsWith(QStringLiteral("Stopping")));
    ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }, kWaitMs));
    EXPECT_FALSE(m_gang->busy());
    EXPECT_EQ(m_window->tally().failed(), kProgrammers);
}

TEST_F(GangWindowTest, AStoreFailureStopsEveryTileWithItsReason)
{
    // Emits the gang's signal directly, as the store would on failing, without touching the
    // database.
    emit m_gang->storeFailed(QStringLiteral("database or disk is full"));
    for (int member = 0; member < kProgrammers; ++member) {
        EXPECT_EQ(m_window->tileState(member), State::Stopped) << member;
        EXPECT_FALSE(tileControl<QPushButton>(member, GangWindow::TileStart)->isEnabled()) << member;
    }
    EXPECT_TRUE(shown(GangWindow::IdStatus).contains(QStringLiteral("database or disk is full")));
    EXPECT_FALSE(control<QPushButton>(GangWindow::IdStartAll)->isEnabled());
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    // The short wait lets the Return key be handled, and still no part starts while the tiles are
    // stopped.
    QTest::qWait(50);
    EXPECT_FALSE(m_gang->busy());
    EXPECT_EQ(m_window->tally().parts(), 0);
}

TEST_F(GangWindowTest, ProgressBarsTakeTheLatestValueNoMoreOftenThanTheirInterval)
{
    // Each new value paints a bar at once: with the engine's every step the window's thread would
    // be painting all the time the programmers run.
    std::vector<int> changes(kProgrammers, 0);
    for (int member = 0; member < kProgrammers; ++member)
        QObject::connect(tileControl<QProgressBar>(member, GangWindow::TileProgress),
                         &QProgressBar::valueChanged, m_window.get(),
                         [&changes, member] { ++changes[std::size_t(member)]; });
    QElapsedTimer round;
    round.start();
    EXPECT_EQ(m_window->startAll(), kProgrammers);
    ASSERT_TRUE(test::waitUntil([&] { return partsEnded(kProgrammers); }, kWaitMs));
    const qint64 elapsed = round.elapsed();
    for (int member = 0; member < kProgrammers; ++member) {
        // 0 at the start, 100 at the end, and one value a kProgressMs between.
        EXPECT_LE(changes[std::size_t(member)], 3 + elapsed / GangWindow::kProgressMs)
            << "programmer " << member << " over " << elapsed << " ms";
        // Whatever values were skipped in between, every bar ends on the part's last value.
        EXPECT_EQ(tileControl<QProgressBar>(member, GangWindow::TileProgress)->value(), 100);
    }
}

} // namespace
} // namespace kq
