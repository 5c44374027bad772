// The production window over a real run: the simulated programmer, an SQLite store in a
// temporary folder and the example project of a serialized AT24C02.

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/OperationRecorder.h"
#include "app/ProductionRun.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "production/Project.h"
#include "app/ui/ProductionWindow.h"
#include "sim/SimulatedProgrammer.h"
#include "support/EventWait.h"
#include "support/TestPrograms.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

// Upper bound in milliseconds for every wait in these tests, so a run that stalls fails an
// assertion instead of hanging the suite.
constexpr int kWaitMs = 20000;

// Builds a complete production stack for each test, in this order: catalogue, buffer, session,
// connection, store, recorder, prepared run and shown window. TearDown takes it down in the
// reverse order.
class ProductionWindowTest : public ::testing::Test
{
protected:
    // Speed 0 runs the simulated programmer with no real-time waits, so each part ends quickly.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open(0)); }

    /// A prepared run on the simulated programmer at speed (0: no real-time waits) and its window.
    void open(double speed)
    {
        ASSERT_TRUE(m_dir.isValid());
        // Points the config folder into the temporary directory until TearDown unsets it.
        qputenv("KQ3857V_CONFIG_DIR", m_dir.path().toLocal8Bit());
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        const QString projectPath = test::sourceDir() + QStringLiteral("/docs/examples/serial-24c02.kqproj");
        QString error;
        std::optional<Project> project = readProject(projectPath, &error);
        ASSERT_TRUE(project) << error.toStdString();
        const ChipLookup chip =
            resolveChip(m_catalogue, project->chipName, project->chipType, project->chipManufacturer);
        ASSERT_NE(chip.chip, nullptr) << chip.error.toStdString();
        m_projectPath = projectPath;
        m_chip = chip.chip;
        // Sizes the buffer to the chip's capacity before the session is opened with it.
        m_buffer.resetBuffer(chip.chip->capacity);
        SessionOptions options;
        options.simulate = true;
        options.simSpeed = speed;
        ASSERT_TRUE(m_session.open(options, m_catalogue, chip.chip, m_buffer, nullptr, &error))
            << error.toStdString();
        bool attempted = false;
        bool connected = false;
        // The handler is connected before connectOnce, so an attemptFinished that arrives during
        // the wait below is not missed. It sets `attempted` on success and on failure alike, and
        // `connected` tells the two apart.
        QObject::connect(&m_session.connection(), &ConnectionController::attemptFinished,
                         &m_session.connection(), [&](bool ok) {
                             connected = ok;
                             attempted = true;
                         });
        m_session.connection().connectOnce();
        ASSERT_TRUE(test::waitUntil([&] { return attempted; }, kWaitMs));
        ASSERT_TRUE(connected);
        // The engine is told it is connected, silent and working on the resolved chip before the
        // recorder and run are built on it.
        m_session.engine().setConnected(true);
        m_session.engine().setSoundEnabled(false);
        m_session.engine().setCurrentChip(chip.chip);

        // A fresh SQLite file in the temporary directory, so each test starts with an empty store.
        m_store =
            std::make_unique<StoreClient>(QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("p.db")));
        m_recorder = std::make_unique<OperationRecorder>(m_session.engine(), m_session.connection(), m_buffer,
                                                         *m_store, QStringLiteral("bench-1"));
        m_recorder->setSimulated(true);
        m_run = std::make_unique<ProductionRun>(m_session.engine(), m_buffer, *m_store, *m_recorder, *project,
                                                projectPath, *chip.chip);
        // The spy exists before prepare() is called, so a prepared signal emitted at once is still
        // caught. Its arguments are the success flag and a message, which is printed when the flag
        // is false.
        QSignalSpy prepared(m_run.get(), &ProductionRun::prepared);
        m_run->prepare();
        ASSERT_TRUE(prepared.wait(kWaitMs));
        ASSERT_TRUE(prepared.front().at(0).toBool()) << prepared.front().at(1).toString().toStdString();

        m_window = std::make_unique<ProductionWindow>(*m_run, project->name, nullptr);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // Created last, so partFinished counts start at zero when each test body begins.
        m_finished = std::make_unique<QSignalSpy>(m_run.get(), &ProductionRun::partFinished);
    }

    void TearDown() override
    {
        // Objects go in the reverse order of construction: the window before the run it shows, and
        // the run before the recorder and store it was given references to. The session shuts down
        // after all of them.
        m_finished.reset();
        m_window.reset();
        m_run.reset();
        m_recorder.reset();
        m_store.reset();
        m_session.shutdown();
        qunsetenv("KQ3857V_CONFIG_DIR");
    }

    // Looks a child up by object name. A missing child is recorded as a non-fatal failure naming
    // it, and the null is still returned.
    template <typename T> T* child(const char* name) const
    {
        T* found = m_window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString shown(const char* name) const { return child<QLabel>(name)->text(); }

    /// The key programs one part; waits for it to end.
    void programWith(Qt::Key key)
    {
        // The count is taken before the key, so only a part that finishes after this key satisfies
        // the wait.
        const qsizetype before = m_finished->size();
        QTest::keyClick(m_window.get(), key);
        ASSERT_TRUE(test::waitUntil([&] { return m_finished->size() > before; }, kWaitMs));
    }
    // The first argument of the most recent partFinished, read as a PartOutcome. It expects at
    // least one part to have finished.
    PartOutcome lastOutcome() const { return m_finished->back().at(0).value<PartOutcome>(); }

    /// The open "Leave production mode?" question, or null.
    QMessageBox* question() const
    {
        return m_window->findChild<QMessageBox*>(QStringLiteral("productionLeaveQuestion"));
    }
    void answer(QMessageBox::StandardButton button)
    {
        // Waits until the question is visible before clicking. The QPointer then tracks the box,
        // because it may be deleted while the test waits for it to close.
        ASSERT_TRUE(test::waitUntil([this] { return question() && question()->isVisible(); }, kWaitMs));
        QPointer<QMessageBox> box = question();
        QTest::mouseClick(box->button(button), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return !box || !box->isVisible(); }, kWaitMs));
        // Runs the pending deferred deletions now, so findChild no longer finds the closed box and
        // question() returns null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // it deletes itself on close
        EXPECT_EQ(question(), nullptr);
    }

    QTemporaryDir m_dir;
    QString m_projectPath;
    const ChipRecord* m_chip = nullptr;
    ChipCatalogue m_catalogue;
    DataBuffer m_buffer;
    Session m_session;
    std::unique_ptr<StoreClient> m_store;
    std::unique_ptr<OperationRecorder> m_recorder;
    std::unique_ptr<ProductionRun> m_run;
    std::unique_ptr<ProductionWindow> m_window;
    std::unique_ptr<QSignalSpy> m_finished;
};

// The project's first serial is 1000. Yield is good over all parts: 1 of 1 gives 100.0%, and after
// one failure 1 of 2 gives 50.0%.
TEST_F(ProductionWindowTest, EnterProgramsAPartAndThePanelCountsAndYieldFollow)
{
    EXPECT_EQ(m_window->panelState(), ProductionWindow::PanelState::Ready);
    EXPECT_EQ(shown("productionPanel"), QStringLiteral("READY"));
    EXPECT_EQ(shown("productionNextSerial"), QStringLiteral("1000"));

    ASSERT_NO_FATAL_FAILURE(programWith(Qt::Key_Return));
    ASSERT_TRUE(lastOutcome().passed()) << lastOutcome().text.toStdString();
    EXPECT_EQ(m_window->panelState(), ProductionWindow::PanelState::Pass);
    EXPECT_EQ(shown("productionPanel"), QStringLiteral("PASS"));
    EXPECT_EQ(shown("productionGood"), QStringLiteral("1"));
    EXPECT_EQ(shown("productionFailed"), QStringLiteral("0"));
    EXPECT_EQ(shown("productionYield"), QStringLiteral("100.0%"));
    EXPECT_EQ(shown("productionCurrent"), QStringLiteral("1000"));
    EXPECT_NE(shown("productionRate"), QStringLiteral("-"));

    // The next part finds an empty socket: it fails, and the panel says so in words too.
    QString error;
    // Empties the simulator's socket, so the next part finds no chip.
    ASSERT_TRUE(m_session.simulator()->setSocketChip(nullptr, &error)) << error.toStdString();
    ASSERT_NO_FATAL_FAILURE(programWith(Qt::Key_Space));
    EXPECT_FALSE(lastOutcome().passed());
    EXPECT_EQ(m_window->panelState(), ProductionWindow::PanelState::Fail);
    EXPECT_EQ(shown("productionPanel"), QStringLiteral("FAIL"));
    EXPECT_EQ(shown("productionGood"), QStringLiteral("1"));
    EXPECT_EQ(shown("productionFailed"), QStringLiteral("1"));
    EXPECT_EQ(shown("productionYield"), QStringLiteral("50.0%"));
    EXPECT_EQ(shown("productionCurrent"), QStringLiteral("1001"));
    // A failed serial is never handed out again.
    EXPECT_TRUE(
        test::waitUntil([this] { return shown("productionNextSerial") == QStringLiteral("1002"); }, kWaitMs));

    // Column 1 holds the serial and column 2 the result. Row 0 is the most recent part.
    auto* lastParts = child<QTableWidget>("productionLastParts");
    ASSERT_EQ(lastParts->rowCount(), 2);
    EXPECT_EQ(lastParts->item(0, 1)->text(), QStringLiteral("1001")); // newest first
    EXPECT_EQ(lastParts->item(0, 2)->text(), QStringLiteral("fail"));
    EXPECT_EQ(lastParts->item(1, 1)->text(), QStringLiteral("1000"));
    EXPECT_EQ(lastParts->item(1, 2)->text(), QStringLiteral("pass"));
}

TEST_F(ProductionWindowTest, TheNextPartButtonDoesWhatEnterDoes)
{
    // Clicking the button must run exactly one part, the same as pressing Enter.
    auto* next = child<QPushButton>("productionNext");
    ASSERT_TRUE(next->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return m_finished->size() == 1; }, kWaitMs));
    EXPECT_EQ(m_window->panelState(), ProductionWindow::PanelState::Pass);
    // The click left the keys with the window: Enter programs the next part, not the button again
    // twice or nothing at all.
    ASSERT_NO_FATAL_FAILURE(programWith(Qt::Key_Enter));
    EXPECT_EQ(m_finished->size(), 2);
    EXPECT_EQ(shown("productionGood"), QStringLiteral("2"));
}

TEST_F(ProductionWindowTest, LeavingAsksFirstAndNoKeepsTheWindowOpen)
{
    // Each way out asks; No leaves everything as it was.
    const std::function<void()> ways[] = {
        [this] { m_window->close(); },
        [this] { QTest::keyClick(m_window.get(), Qt::Key_Escape); },
        [this] { QTest::mouseClick(child<QPushButton>("productionLeave"), Qt::LeftButton); },
    };
    // Each of the three ways out (close, Escape and the Leave button) must open the same question.
    // Answering No must leave the window visible.
    for (const auto& leave : ways) {
        leave();
        ASSERT_NE(question(), nullptr);
        EXPECT_EQ(question()->text(), QStringLiteral("Leave production mode?"));
        // While the question is open, Enter does not program a part behind it.
        EXPECT_FALSE(m_window->nextPart());
        ASSERT_NO_FATAL_FAILURE(answer(QMessageBox::No));
        EXPECT_TRUE(m_window->isVisible());
    }
    // None of the three refusals programmed a part.
    EXPECT_EQ(m_finished->size(), 0);
    ASSERT_NO_FATAL_FAILURE(programWith(Qt::Key_Return)); // still in production

    // Yes must finish the dialog exactly once and hide it.
    QSignalSpy done(m_window.get(), &QDialog::finished);
    m_window->close();
    ASSERT_NO_FATAL_FAILURE(answer(QMessageBox::Yes));
    EXPECT_EQ(done.size(), 1);
    EXPECT_FALSE(m_window->isVisible());
}

TEST_F(ProductionWindowTest, LeavingWhileTheRunIsStillPreparingClosesAtOnce)
{
    // The store's thread is held, so the second run stays preparing while the user leaves. It
    // shares the semaphore, as it may wake from it only after the test has ended; the hold ends on
    // every way out of the test (a failed assertion's too), since the store's destructor waits
    // for its thread.
    auto hold = std::make_shared<QSemaphore>();
    // Releases the held store call on every exit from this test, including a failed assertion.
    // Without it, the store's destructor would wait forever for its thread.
    const auto release = qScopeGuard([hold] { hold->release(); });
    // Queues a call that blocks the store's thread on the semaphore. Anything the second run asks
    // of the store waits behind it.
    m_store->call<bool>(
        [hold](ProductionStore*, const QString&) {
            hold->acquire();
            return true;
        },
        {});
    // A second run on the same store. Its prepare stays queued behind the held call, so it reports
    // preparing.
    auto run = std::make_unique<ProductionRun>(m_session.engine(), m_buffer, *m_store, *m_recorder,
                                               *readProject(m_projectPath, nullptr), m_projectPath, *m_chip);
    run->prepare();
    ASSERT_TRUE(run->preparing());
    // Destroys the fixture's window first, so the window below is the only one on screen.
    m_window.reset();
    ProductionWindow window(*run, QStringLiteral("serial-24c02"), nullptr);
    window.show();
    QSignalSpy done(&window, &QDialog::finished);
    window.close();
    QMessageBox* box = nullptr;
    // The assignment inside the condition keeps the found box for the click below.
    ASSERT_TRUE(test::waitUntil(
        [&] { return (box = window.findChild<QMessageBox*>(QStringLiteral("productionLeaveQuestion"))); },
        kWaitMs));
    // Yes must finish the dialog even though the run never ends its preparing.
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return done.size() == 1; }, kWaitMs));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ProductionWindowTest, AStoreFailureStopsProductionWithItsReason)
{
    // The signal is emitted directly, standing in for the store reporting an error.
    emit m_run->storeFailed(QStringLiteral("database or disk is full"));
    EXPECT_EQ(m_window->panelState(), ProductionWindow::PanelState::Stopped);
    EXPECT_EQ(shown("productionPanel"), QStringLiteral("STOPPED"));
    EXPECT_TRUE(shown("productionPanelDetail").contains(QStringLiteral("database or disk is full")));
    EXPECT_FALSE(child<QPushButton>("productionNext")->isEnabled());
    // In the stopped state, Return must start nothing. The short wait gives a queued start a
    // chance to show up before the checks.
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_FALSE(m_run->busy());
    EXPECT_EQ(m_finished->size(), 0);
}

// The same fixture, opened at a speed of 0.05.
class SlowProductionWindowTest : public ProductionWindowTest
{
protected:
    // 1/20 of real time: a part takes seconds, long enough to be stopped halfway.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open(0.05)); }
};

TEST_F(SlowProductionWindowTest, StopCancelsTheRunningPart)
{
    // Right after the key the panel already shows Busy. Next is disabled and Stop is enabled.
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    EXPECT_EQ(m_window->panelState(), ProductionWindow::PanelState::Busy);
    EXPECT_EQ(shown("productionPanel"), QStringLiteral("BUSY"));
    auto* stop = child<QPushButton>("productionStop");
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(child<QPushButton>("productionNext")->isEnabled());
    // The engine's progress reaches the bar while the part is written.
    auto* progress = child<QProgressBar>("productionProgress");
    // A value above 0 and below 100 shows the part is still being written when Stop is clicked.
    ASSERT_TRUE(test::waitUntil([&] { return progress->value() > 0; }, kWaitMs));
    EXPECT_LT(progress->value(), 100);
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return m_finished->size() == 1; }, kWaitMs));
    // A stopped part ends with the result "cancelled". It counts as failed and is listed as
    // cancelled.
    EXPECT_EQ(lastOutcome().result, QStringLiteral("cancelled"));
    EXPECT_EQ(m_window->panelState(), ProductionWindow::PanelState::Fail);
    EXPECT_EQ(shown("productionFailed"), QStringLiteral("1"));
    EXPECT_EQ(child<QTableWidget>("productionLastParts")->item(0, 2)->text(), QStringLiteral("cancelled"));
}

TEST_F(SlowProductionWindowTest, LeavingDuringAPartStopsItFirstAndClosesWhenItEnded)
{
    QSignalSpy done(m_window.get(), &QDialog::finished);
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    // The run is busy as soon as the key is handled, so the close below happens during a part.
    ASSERT_TRUE(m_run->busy());
    m_window->close();
    ASSERT_NO_FATAL_FAILURE(answer(QMessageBox::Yes));
    // The dialog finishes only after the run has reported the part as ended.
    ASSERT_TRUE(test::waitUntil([&] { return done.size() == 1; }, kWaitMs));
    // The window closed only once the part had ended, as cancelled.
    ASSERT_EQ(m_finished->size(), 1);
    EXPECT_EQ(lastOutcome().result, QStringLiteral("cancelled"));
    EXPECT_FALSE(m_run->busy());
}

} // namespace
} // namespace kq
