// Operation > Production with several programmers on the bus: the tiles instead of the single
// window, while the window's own session lets go of its programmer.

#include "app/ConnectionController.h"
#include "app/Session.h"
#include "app/ui/CQD17Dlg.h"
#include "app/ui/CommandIds.h"
#include "app/ui/GangWindow.h"
#include "app/ui/MainActions.h"
#include "app/ui/ProductionCommands.h"
#include "settings/AppPaths.h"
#include "support/EventWait.h"
#include "support/TestPrograms.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

TEST(GangMenuTest, SeveralProgrammersOpenTheTilesAndTheWindowsSessionIsReleasedAndResumed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WindowOptions options;
    options.session.simulate = true;
    options.session.simSpeed = 0;
    options.session.simProgrammers = 4;
    // No --sim-chip: opening the project puts its chip into every simulated socket, not only into
    // the one of the window's own session.
    options.configFolder = dir.path();
    options.cataloguePath = test::binDir() + QLatin1String("/device.dat");
    auto window = std::make_unique<CQD17Dlg>(options);
    CQD17Dlg& w = *window;
    ASSERT_TRUE(test::waitUntil([&] { return w.isReady(); }));
    w.production().openProjectFile(test::sourceDir() + QStringLiteral("/docs/examples/serial-24c02.kqproj"));
    ASSERT_TRUE(test::waitUntil([&] { return w.production().project().has_value(); }));
    ConnectionController& connection = w.session().connection();
    ASSERT_TRUE(test::waitUntil([&] { return connection.connected(); }));

    w.actions().action(cmd::Production)->trigger();
    EXPECT_TRUE(w.productionLocked()); // from the moment the bus is being listed
    ASSERT_TRUE(test::waitUntil([&] { return w.production().productionWindow() != nullptr; }));
    auto* gang = qobject_cast<GangWindow*>(w.production().productionWindow());
    ASSERT_NE(gang, nullptr) << "the single window opened";
    EXPECT_TRUE(w.productionLocked());
    EXPECT_FALSE(w.editorArea()->isEnabled());
    // The gang drives programmer 1-1 as well: the window's session has let go of it.
    ASSERT_TRUE(test::waitUntil([&] {
        if (gang->tileCount() != 4)
            return false;
        for (int member = 0; member < 4; ++member)
            if (gang->tileState(member) != GangWindow::TileState::Ready)
                return false;
        return true;
    }));
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(gang->startAll(), 4);
    ASSERT_TRUE(test::waitUntil([&] { return gang->tally().parts() == 4; }));
    EXPECT_EQ(gang->tally().passed(), 4);

    gang->done(QDialog::Rejected);
    auto* question = gang->findChild<QMessageBox*>(QStringLiteral("gangLeaveQuestion"));
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.production().productionWindow() == nullptr;
    }));
    EXPECT_FALSE(w.productionLocked());
    EXPECT_TRUE(w.editorArea()->isEnabled());
    // Left: the window's session takes its programmer back.
    ASSERT_TRUE(test::waitUntil([&] { return connection.connected(); }));
    window.reset();
    setConfigFolder(QString());
}

} // namespace
} // namespace kq
