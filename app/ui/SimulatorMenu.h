#pragma once

#include "catalogue/ChipRecord.h"
#include "sim/SimFault.h"

#include <QMenu>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <vector>

namespace kq {

class ChipCatalogue;
class CMultiLanguage;
class ConnectionController;
class SimulatedProgrammer;

/// The Simulator menu of the window program with --simulate: pull and plug the programmer's cable,
/// empty the socket or put the selected chip in it, and arm a fault for the next operation. The
/// way to try hot-plug, Detect and failures without hardware.
///
/// Every change goes to the simulator from a control thread of the menu's own, in the order the
/// user gave them: the simulator's lock may be held for a moment by the device thread (saving the
/// chip image, say), and the window's thread never waits for it. What the menu shows (enabling,
/// check marks, the socket line) is the simulator's state as last read on that thread; it is read
/// again after every change, whenever the menu opens and whenever the connection to the
/// programmer changes, so the menu follows the cable whatever pulled or plugged it (an armed fault,
/// a command-line option, a restart of the programmer, or the menu itself).
class SimulatorMenu : public QMenu
{
    Q_OBJECT

public:
    /// Item numbers: texts from section kSection, key "MENU_SIMULATOR_<number>".
    enum ItemId
    {
        kMenuId = 33000, ///< the drop-down itself
        kUnplugId = 33001,
        kPlugInId = 33002,
        kEmptySocketId = 33003,
        kPutSelectedId = 33004,
        kFaultMenuId = 33005,  ///< the fault submenu
        kSocketTextId = 33006, ///< "Socket: %s", a line that shows the socket chip
        kSocketEmptyTextId = 33007,
        kFirstFaultId = 33010, ///< + int(SimFault::Kind), in the order of the kinds
        kDisarmId = 33019,
    };
    static constexpr char kSection[] = "MENU_SIMULATOR";

    /// selectedChip gives the chip the user selected in the window (null: none); catalogue is the
    /// window's, whose records it points into.
    SimulatorMenu(SimulatedProgrammer& simulator, const ChipCatalogue& catalogue,
                  std::function<const ChipRecord*()> selectedChip, QWidget* parent = nullptr);
    /// Waits for the change in progress on the control thread, if any (it takes the simulator's
    /// lock only for a moment).
    ~SimulatorMenu() override;

    /// Texts from the language file; keys missing there keep the English ones.
    void applyLanguage(const CMultiLanguage& texts);

    /// The item with that number, in the menu or its submenu; null when none.
    QAction* action(int id) const;

    /// As last read from the simulator.
    bool pluggedIn() const { return m_state.onBus; }
    const std::optional<ChipRecord>& socketChip() const { return m_state.socket; }
    const std::vector<SimFault>& armedFaults() const { return m_state.armed; }
    /// The catalogue's record of the chip in the socket; null with an empty socket or a chip that
    /// is not in the catalogue.
    const ChipRecord* socketRecord() const;
    /// Changes sent to the simulator that have not come back yet.
    int pendingChanges() const { return m_pending; }

    /// Reads the simulator's state again (on the control thread); done when stateRead() comes.
    void refresh();
    /// Reads the simulator's state again whenever connection reports a change: the controller is
    /// the one that notices first when something other than this menu pulled or plugged the cable.
    void followConnection(const ConnectionController& connection);

    /// The readable English name of a fault kind.
    static QString faultKindText(SimFault::Kind kind);

signals:
    /// The socket now holds another chip, or none.
    void socketChanged();
    /// The programmer's cable was pulled (false) or plugged in (true), by this menu or an armed
    /// fault.
    void plugChanged(bool pluggedIn);
    /// The user asked to arm or disarm a fault; the simulator has it now.
    void faultsChanged();
    /// A change the simulator refused (a chip too large for the socket).
    void changeFailed(const QString& error);
    /// The simulator's state has been read after a change or a refresh.
    void stateRead();

private:
    struct State
    {
        bool onBus = true;
        std::optional<ChipRecord> socket;
        std::vector<SimFault> armed;
    };
    enum class Change
    {
        None,
        Socket,
        Plug,
        Faults,
    };

    void build();
    /// Runs change on the control thread, then reads the state there and brings it back.
    void post(Change kind, std::function<QString(SimulatedProgrammer&)> change);
    void apply(const State& state, Change kind, const QString& error);
    void updateItems();
    void putSelectedChip();
    void toggleFault(SimFault::Kind kind, bool arm);

    SimulatedProgrammer& m_sim;
    const ChipCatalogue& m_catalogue;
    std::function<const ChipRecord*()> m_selectedChip;
    QThreadPool m_control; ///< one thread: changes run in order
    State m_state;
    int m_pending = 0;
    QString m_socketText = QStringLiteral("Socket: %s");
    QString m_socketEmptyText = QStringLiteral("Socket: empty");

    QAction* m_socketLine = nullptr;
    QAction* m_unplug = nullptr;
    QAction* m_plugIn = nullptr;
    QAction* m_emptySocket = nullptr;
    QAction* m_putSelected = nullptr;
    QMenu* m_faultMenu = nullptr;
    std::vector<QAction*> m_faultActions; ///< by kind
    QAction* m_disarm = nullptr;
};

} // namespace kq
