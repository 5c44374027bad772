// The window's Simulator menu: every item changes the simulator (from the menu's control thread,
// reported back to the window's thread), the fault submenu arms and disarms, and the texts follow
// the language.

#include "app/ui/SimulatorMenu.h"

#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"
#include "sim/SimulatedProgrammer.h"
#include "support/TestChips.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kq::test {
namespace {

// Each test gets a two-chip catalogue, a simulator holding winbondFlash, and a menu whose selected
// chip is read from m_selected. The menu's signals are counted or recorded into the fields below.
class SimulatorMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: at(0) is winbondFlash, the chip in the socket, and at(1) is
        // smallFlash, which the socket test puts in.
        m_catalogue.loadFromBytes(ChipCatalogue::encodeRecord(winbondFlash()) +
                                  ChipCatalogue::encodeRecord(smallFlash()));
        SimConfig c;
        c.chip = winbondFlash();
        c.speedFactor = 0;
        m_sim = std::make_unique<SimulatedProgrammer>(c);
        // The simulator must be loaded before the menu is built on it.
        ASSERT_TRUE(m_sim->load(nullptr));
        // The lambda reads m_selected each time it is called, so a test changes m_selected and
        // then opens the menu with showMenu to make the menu see it.
        m_menu = std::make_unique<SimulatorMenu>(*m_sim, m_catalogue, [this] { return m_selected; });
        QObject::connect(m_menu.get(), &SimulatorMenu::socketChanged, [this] { ++m_socketChanges; });
        QObject::connect(m_menu.get(), &SimulatorMenu::plugChanged, [this](bool in) { m_plugReports << in; });
        QObject::connect(m_menu.get(), &SimulatorMenu::faultsChanged, [this] { ++m_faultChanges; });
        QObject::connect(m_menu.get(), &SimulatorMenu::changeFailed,
                         [this](const QString& e) { m_errors << e; });
        // Building the menu leaves requests pending; waiting for them here means every test starts
        // with pendingChanges() at 0.
        ASSERT_TRUE(settle());
    }

    /// Lets the control thread's answers arrive; false when they do not within seconds.
    bool settle()
    {
        QElapsedTimer t;
        t.start();
        // The event loop runs in 10 ms slices for at most 10 s, so answers queued for this thread
        // can be delivered.
        while (m_menu->pendingChanges() > 0 && t.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The count is checked again after the loop, so an answer that arrives in the last slice
        // still counts.
        return m_menu->pendingChanges() == 0;
    }
    /// Triggers the item with that number and waits for the simulator's answer.
    void trigger(int id)
    {
        QAction* a = m_menu->action(id);
        ASSERT_NE(a, nullptr) << id;
        // trigger() returns once the menu has handled the action, but the simulator's answer
        // arrives later, hence the settle before any assertion.
        a->trigger();
        ASSERT_TRUE(settle());
    }
    bool enabled(int id) const { return m_menu->action(id)->isEnabled(); }
    void showMenu()
    {
        // Emitting aboutToShow does what opening the menu does: it makes the menu refresh its
        // state.
        emit m_menu->aboutToShow();
        ASSERT_TRUE(settle());
    }

    ChipCatalogue m_catalogue;
    // nullptr means no chip is selected, which leaves Put selected disabled.
    const ChipRecord* m_selected = nullptr;
    std::unique_ptr<SimulatedProgrammer> m_sim;
    std::unique_ptr<SimulatorMenu> m_menu;
    int m_socketChanges = 0;
    int m_faultChanges = 0;
    // One entry is added per plugChanged emission, in order.
    QList<bool> m_plugReports;
    QStringList m_errors;
};

TEST_F(SimulatorMenuTest, EveryItemCarriesItsNumberAndAName)
{
    QSet<int> ids;
    // The fault items live in a submenu, so its actions are added to the menu's own.
    const QList<QAction*> actions =
        m_menu->actions() + m_menu->action(SimulatorMenu::kFaultMenuId)->menu()->actions();
    for (QAction* a : actions) {
        if (a->isSeparator())
            continue;
        const int id = controlId(a);
        EXPECT_GE(id, 33000) << a->text().toStdString();
        EXPECT_FALSE(ids.contains(id)) << id;
        ids.insert(id);
        // Every item needs an object name, except an item that only opens a submenu.
        EXPECT_FALSE(a->objectName().isEmpty() && !a->menu()) << id;
    }
    // 14 = 1 + 2 + 2 + 1 + 7 + 1, as listed; the separators are skipped above.
    EXPECT_EQ(ids.size(), 14); // socket line, 2 plug, 2 socket, submenu, 7 faults, disarm
    EXPECT_EQ(controlId(m_menu->menuAction()), SimulatorMenu::kMenuId);
    EXPECT_FALSE(m_menu->accessibleName().isEmpty());
    EXPECT_FALSE(m_menu->objectName().isEmpty());
    // Each fault item's number is kFirstFaultId plus the fault kind's value.
    EXPECT_EQ(m_menu->action(SimulatorMenu::kFirstFaultId + int(SimFault::Kind::BusyForever))->text(),
              QStringLiteral("Erase never finishes"));
}

TEST_F(SimulatorMenuTest, PlugItemsPullAndPlugTheCable)
{
    // The cable starts plugged in, so only Unplug is offered.
    EXPECT_TRUE(enabled(SimulatorMenu::kUnplugId));
    EXPECT_FALSE(enabled(SimulatorMenu::kPlugInId));

    trigger(SimulatorMenu::kUnplugId);
    EXPECT_FALSE(m_sim->isOnBus());
    EXPECT_FALSE(m_menu->pluggedIn());
    EXPECT_FALSE(enabled(SimulatorMenu::kUnplugId));
    EXPECT_TRUE(enabled(SimulatorMenu::kPlugInId));

    trigger(SimulatorMenu::kPlugInId);
    EXPECT_TRUE(m_sim->isOnBus());
    EXPECT_TRUE(enabled(SimulatorMenu::kUnplugId));
    // Each trigger produced exactly one report: false for the unplug, then true for the plug-in.
    EXPECT_EQ(m_plugReports, (QList<bool>{false, true}));

    m_sim->unplug(); // as an armed unplug fault does: the menu learns it when it opens
    // Unplugging the simulator directly sends no report; only opening the menu adds the third
    // entry, false.
    showMenu();
    EXPECT_FALSE(m_menu->pluggedIn());
    EXPECT_EQ(m_plugReports, (QList<bool>{false, true, false}));
}

/// The programmer as the window drives it: the connection controller scanning the bus (as without
/// udev) and polling on the device thread.
struct Link
{
    // Members are built in declaration order (device, then thread, then connection), so the
    // connection receives a constructed device and thread. The device and the connection share the
    // simulator's clock.
    explicit Link(SimulatedProgrammer& sim)
        : device(sim, sim.clock()), connection(device, thread, sim.clock())
    {
        connection.start(false);
    }
    CQDDevice device;
    DeviceThread thread;
    ConnectionController connection;
};

// This is the general form of settle(): it polls for up to 10 s and then checks once more.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// An armed unplug fault pulls the cable at the next transfer of an operation: the menu hears of it
// from the connection, while it is closed, and offers Plug in; a replug from elsewhere comes back
// the same way.
TEST_F(SimulatorMenuTest, TheCableFollowsTheConnectionWhateverPulledOrPluggedIt)
{
    Link link(*m_sim);
    // Following the connection lets the menu track the cable without being opened.
    m_menu->followConnection(link.connection);
    ASSERT_TRUE(waitUntil([&] { return link.connection.connected(); }));

    // This arms the unplug fault from the menu, like any other fault item.
    trigger(SimulatorMenu::kFirstFaultId + int(SimFault::Kind::Unplug));
    CQDDevice* device = &link.device;
    // The read runs on the device thread, as an operation would; its result is ignored.
    link.thread.post([device] {
        std::uint8_t id[3];
        device->readChipId(id); // an operation: its first transfer unplugs
    });
    ASSERT_TRUE(waitUntil([&] { return !link.connection.connected(); }));
    // The connection drops first; the menu's state follows through its own pending request, so
    // both must settle.
    ASSERT_TRUE(waitUntil([&] { return m_menu->pendingChanges() == 0 && !m_menu->pluggedIn(); }))
        << "the menu did not hear of the pulled cable";
    EXPECT_TRUE(enabled(SimulatorMenu::kPlugInId));
    EXPECT_FALSE(enabled(SimulatorMenu::kUnplugId));
    // The struck fault is no longer armed, so its item is unchecked.
    EXPECT_FALSE(m_menu->action(SimulatorMenu::kFirstFaultId + int(SimFault::Kind::Unplug))->isChecked())
        << "the fault has struck";

    m_sim->plugIn();
    ASSERT_TRUE(waitUntil([&] { return link.connection.connected(); }));
    ASSERT_TRUE(waitUntil([&] { return m_menu->pendingChanges() == 0 && m_menu->pluggedIn(); }));
    EXPECT_TRUE(enabled(SimulatorMenu::kUnplugId));
    EXPECT_FALSE(enabled(SimulatorMenu::kPlugInId));
    // Both reports, the pull and the replug, came from the connection, since no plug item was
    // triggered in this test.
    EXPECT_EQ(m_plugReports, (QList<bool>{false, true}));
}

// --sim-fault unplug: the programmer is never on the bus, and the menu says so from the start.
TEST(SimulatorMenuStartTest, AProgrammerUnpluggedFromTheStartCanBePluggedIn)
{
    ChipCatalogue catalogue;
    SimConfig c;
    c.chip = winbondFlash();
    c.speedFactor = 0;
    c.faults = {SimFault{SimFault::Kind::Unplug, 0}};
    SimulatedProgrammer sim(c);
    ASSERT_TRUE(sim.load(nullptr));
    // An empty catalogue and a selection that is always null are enough for this check.
    SimulatorMenu menu(sim, catalogue, [] { return nullptr; });
    // No fixture is used here, so this waits for the constructor's requests directly.
    ASSERT_TRUE(waitUntil([&] { return menu.pendingChanges() == 0; }));
    EXPECT_FALSE(menu.pluggedIn());
    EXPECT_TRUE(menu.action(SimulatorMenu::kPlugInId)->isEnabled());
    EXPECT_FALSE(menu.action(SimulatorMenu::kUnplugId)->isEnabled());
}

TEST_F(SimulatorMenuTest, SocketItemsEmptyTheSocketAndPutTheSelectedChipIn)
{
    // The menu maps the simulator's chip to its catalogue entry, so the pointers compare equal.
    EXPECT_EQ(m_menu->socketRecord(), &m_catalogue.at(0));
    EXPECT_TRUE(m_menu->action(SimulatorMenu::kSocketTextId)->text().contains(QStringLiteral("W25Q80")));
    EXPECT_FALSE(enabled(SimulatorMenu::kPutSelectedId)) << "nothing selected";

    trigger(SimulatorMenu::kEmptySocketId);
    EXPECT_FALSE(m_sim->socketChip().has_value());
    EXPECT_EQ(m_menu->socketRecord(), nullptr);
    EXPECT_FALSE(enabled(SimulatorMenu::kEmptySocketId));
    EXPECT_EQ(m_menu->action(SimulatorMenu::kSocketTextId)->text(), QStringLiteral("Socket: empty"));
    // socketChanged fires once per accepted socket change; it is counted again after the put.
    EXPECT_EQ(m_socketChanges, 1);

    m_selected = &m_catalogue.at(1);
    // Opening the menu re-reads m_selected, which now enables Put selected.
    showMenu();
    ASSERT_TRUE(enabled(SimulatorMenu::kPutSelectedId));
    trigger(SimulatorMenu::kPutSelectedId);
    ASSERT_TRUE(m_sim->socketChip().has_value());
    EXPECT_EQ(m_sim->socketChip()->chipName, m_catalogue.at(1).chipName);
    EXPECT_EQ(m_menu->socketRecord(), &m_catalogue.at(1));
    EXPECT_EQ(m_socketChanges, 2);
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(SimulatorMenuTest, AChipTheSocketRefusesIsReportedAndNothingChanges)
{
    // huge is a copy of bigFlash with its capacity set to 0xFFFFFFFF, and it is not in the
    // catalogue. The simulator's refusal comes back through changeFailed.
    ChipRecord huge = bigFlash();
    huge.capacity = 0xFFFF'FFFF;
    m_selected = &huge;
    showMenu();
    trigger(SimulatorMenu::kPutSelectedId);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_FALSE(m_errors[0].isEmpty());
    EXPECT_EQ(m_socketChanges, 0);
    // The socket still holds the chip it had before the refused put.
    EXPECT_EQ(m_sim->socketChip()->chipName, winbondFlash().chipName);
}

TEST_F(SimulatorMenuTest, TheFaultSubmenuArmsEachKindForTheNextOperation)
{
    // This covers the seven kinds 0 to 6, whose items are kFirstFaultId to kFirstFaultId + 6.
    for (int k = 0; k < 7; ++k) {
        const auto kind = SimFault::Kind(k);
        SCOPED_TRACE(simFaultKindName(kind).toStdString());
        const int id = SimulatorMenu::kFirstFaultId + k;
        trigger(id);
        ASSERT_EQ(m_sim->armedFaults().size(), 1u);
        // A fault armed from the menu is set for the transfer after the current count, that is,
        // the next one.
        EXPECT_EQ(m_sim->armedFaults()[0], (SimFault{kind, int(m_sim->bulkTransferCount()) + 1}));
        EXPECT_TRUE(m_menu->action(id)->isChecked());
        EXPECT_TRUE(enabled(SimulatorMenu::kDisarmId));
        trigger(id); // unchecking disarms
        EXPECT_TRUE(m_sim->armedFaults().empty());
        EXPECT_FALSE(m_menu->action(id)->isChecked());
    }
    trigger(SimulatorMenu::kFirstFaultId + int(SimFault::Kind::WrongId));
    trigger(SimulatorMenu::kFirstFaultId + int(SimFault::Kind::Timeout));
    EXPECT_EQ(m_sim->armedFaults().size(), 2u);
    trigger(SimulatorMenu::kDisarmId);
    EXPECT_TRUE(m_sim->armedFaults().empty());
    EXPECT_FALSE(enabled(SimulatorMenu::kDisarmId));
    // 17 = 7 kinds × 2 toggles, plus 2 arms, plus 1 disarm; each change emits faultsChanged once.
    EXPECT_EQ(m_faultChanges, 17);
}

TEST_F(SimulatorMenuTest, TextsFollowTheLanguage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CMultiLanguage texts(folder.path());
    ASSERT_TRUE(texts.installBuiltInLanguages());
    ASSERT_TRUE(texts.selectLanguage(QStringLiteral("简体中文")));
    // The menu takes its texts from texts only when applyLanguage is called, so it is called again
    // after each selectLanguage.
    m_menu->applyLanguage(texts);
    EXPECT_EQ(m_menu->title(), QStringLiteral("模拟器(&M)"));
    EXPECT_EQ(m_menu->accessibleName(), QStringLiteral("模拟器"));
    EXPECT_EQ(m_menu->action(SimulatorMenu::kUnplugId)->text(), QStringLiteral("拔出烧录器(&U)"));
    EXPECT_EQ(m_menu->action(SimulatorMenu::kFirstFaultId)->text(), QStringLiteral("无应答（超时）"));
    // The chip's manufacturer and name are put into the translated label unchanged.
    EXPECT_EQ(m_menu->action(SimulatorMenu::kSocketTextId)->text(), QStringLiteral("插座：Winbond W25Q80"));

    ASSERT_TRUE(texts.selectLanguage(QStringLiteral("English")));
    m_menu->applyLanguage(texts);
    // Selecting English again and reapplying brings back the English text, with its &U mnemonic.
    EXPECT_EQ(m_menu->action(SimulatorMenu::kUnplugId)->text(), QStringLiteral("Unplug programmer(&U)"));
    EXPECT_EQ(m_menu->accessibleName(), QStringLiteral("Simulator"));
}

} // namespace
} // namespace kq::test
