/*
 * Builds the Simulator menu and keeps it in step with a SimulatedProgrammer without touching the
 * simulator from the menu's own thread. Each command posts a closure to the single-thread pool
 * m_control; the closure changes the simulator, reads back its bus state, socket chip and armed
 * faults, and queues that snapshot to apply() on the menu's thread. apply() stores the snapshot,
 * re-enables and re-checks the items through updateItems() and emits the matching signals, while
 * m_pending counts posts not yet applied. Language texts, looked up by each item's control id,
 * replace the English ones.
 */
#include "app/ui/SimulatorMenu.h"

#include "app/ConnectionController.h"
#include "catalogue/ChipCatalogue.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"
#include "sim/SimulatedProgrammer.h"

#include <QAction>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

// With QtWarningMsg as the default threshold, the qCInfo socket line in apply() is silent unless
// the category is enabled; warnings still show.
Q_LOGGING_CATEGORY(lcSimMenu, "kq.ui.simulator", QtWarningMsg)

namespace kq {
namespace {

// m_faultActions is filled in this order and updateItems() indexes it by std::size_t(kind), so the
// list must follow the enum's values from zero; seven kinds give ids 33010 to 33016, below
// kDisarmId.
constexpr std::array kKinds = {
    SimFault::Kind::Timeout,     SimFault::Kind::Short,         SimFault::Kind::Unplug,
    SimFault::Kind::BusyForever, SimFault::Kind::SelfCheckFail, SimFault::Kind::NoType,
    SimFault::Kind::WrongId,
};

// The control id set here is what action() and applyLanguage() find the item by.
QAction* addItem(QMenu* menu, int id, const QString& text, const char* objectName)
{
    QAction* a = menu->addAction(text);
    setControlId(a, id);
    a->setObjectName(QLatin1String(objectName));
    return a;
}

} // namespace

QString SimulatorMenu::faultKindText(SimFault::Kind kind)
{
    switch (kind) {
    case SimFault::Kind::Timeout:
        return QStringLiteral("No answer (time-out)");
    case SimFault::Kind::Short:
        return QStringLiteral("Short transfer");
    case SimFault::Kind::Unplug:
        return QStringLiteral("Programmer unplugged");
    case SimFault::Kind::BusyForever:
        return QStringLiteral("Erase never finishes");
    case SimFault::Kind::SelfCheckFail:
        return QStringLiteral("Self check fails");
    case SimFault::Kind::NoType:
        return QStringLiteral("No answer to the type request");
    case SimFault::Kind::WrongId:
        return QStringLiteral("Wrong chip ID");
    }
    // Reached only for a value outside the listed kinds; it falls back to the kind's short name.
    return simFaultKindName(kind);
}

SimulatorMenu::SimulatorMenu(SimulatedProgrammer& simulator, const ChipCatalogue& catalogue,
                             std::function<const ChipRecord*()> selectedChip, QWidget* parent)
    : QMenu(QStringLiteral("Simulator(&M)"), parent), m_sim(simulator), m_catalogue(catalogue),
      m_selectedChip(std::move(selectedChip))
{
    m_control.setMaxThreadCount(1);
    build();
    connect(this, &QMenu::aboutToShow, this, [this] {
        updateItems(); // the selection may have changed meanwhile
        refresh();
    });
    // The first read replaces the State defaults (on the bus, empty socket, no faults) with what
    // the simulator really holds.
    refresh();
}

SimulatorMenu::~SimulatorMenu()
{
    m_control.waitForDone();
}

void SimulatorMenu::build()
{
    setObjectName(QStringLiteral("simulatorMenu"));
    setAccessibleName(QStringLiteral("Simulator"));
    setControlId(menuAction(), kMenuId);

    // Starts with the English empty text; updateItems() rewrites it from each state read.
    m_socketLine = addItem(this, kSocketTextId, m_socketEmptyText, "simulatorSocketLine");
    m_socketLine->setEnabled(false); // a line of information, not a command
    addSeparator();
    m_unplug = addItem(this, kUnplugId, QStringLiteral("Unplug programmer(&U)"), "simulatorUnplug");
    m_plugIn = addItem(this, kPlugInId, QStringLiteral("Plug in programmer(&P)"), "simulatorPlugIn");
    addSeparator();
    m_emptySocket =
        addItem(this, kEmptySocketId, QStringLiteral("Empty the socket(&E)"), "simulatorEmptySocket");
    m_putSelected = addItem(this, kPutSelectedId, QStringLiteral("Put the selected chip in the socket(&C)"),
                            "simulatorPutSelected");
    addSeparator();

    m_faultMenu = addMenu(QStringLiteral("Arm a fault for the next operation(&F)"));
    m_faultMenu->setObjectName(QStringLiteral("simulatorFaultMenu"));
    m_faultMenu->setAccessibleName(QStringLiteral("Arm a fault for the next operation"));
    setControlId(m_faultMenu->menuAction(), kFaultMenuId);
    for (const SimFault::Kind kind : kKinds) {
        // The object name becomes "simulatorFault-" plus the kind's short name; name outlives the
        // addItem call that copies it.
        const QByteArray name = "simulatorFault-" + simFaultKindName(kind).toLatin1();
        QAction* a = addItem(m_faultMenu, kFirstFaultId + int(kind), faultKindText(kind), name.constData());
        a->setCheckable(true); // checked: armed, waiting for its operation
        // The click's check mark only chooses arm or disarm; updateItems() then sets the mark from
        // the armed list read back, so the mark follows the simulator rather than the click.
        connect(a, &QAction::triggered, this, [this, kind](bool checked) { toggleFault(kind, checked); });
        m_faultActions.push_back(a);
    }
    m_faultMenu->addSeparator();
    m_disarm = addItem(m_faultMenu, kDisarmId, QStringLiteral("Disarm all faults"), "simulatorDisarm");

    connect(m_unplug, &QAction::triggered, this, [this] {
        // An empty returned string means no error; apply() treats any non-empty string as a
        // refusal.
        post(Change::Plug, [](SimulatedProgrammer& sim) {
            sim.unplug();
            return QString();
        });
    });
    connect(m_plugIn, &QAction::triggered, this, [this] {
        post(Change::Plug, [](SimulatedProgrammer& sim) {
            sim.plugIn();
            return QString();
        });
    });
    connect(m_emptySocket, &QAction::triggered, this, [this] {
        post(Change::Socket, [](SimulatedProgrammer& sim) {
            QString error;
            // A null chip empties the socket; the simulator may still report an error through
            // error.
            sim.setSocketChip(nullptr, &error);
            return error;
        });
    });
    connect(m_putSelected, &QAction::triggered, this, &SimulatorMenu::putSelectedChip);
    connect(m_disarm, &QAction::triggered, this, [this] {
        post(Change::Faults, [](SimulatedProgrammer& sim) {
            sim.disarmFaults();
            return QString();
        });
    });
    updateItems();
}

void SimulatorMenu::putSelectedChip()
{
    // An unset callback and a null result both mean nothing is selected, and then nothing is
    // posted.
    const ChipRecord* selected = m_selectedChip ? m_selectedChip() : nullptr;
    if (!selected)
        return;
    // A copy goes to the control thread: the selection may change before it runs.
    post(Change::Socket, [chip = *selected](SimulatedProgrammer& sim) {
        QString error;
        sim.setSocketChip(&chip, &error);
        return error;
    });
}

void SimulatorMenu::toggleFault(SimFault::Kind kind, bool arm)
{
    post(Change::Faults, [kind, arm](SimulatedProgrammer& sim) {
        if (arm)
            sim.armFault(SimFault{kind, 0});
        else
            sim.disarmFault(kind);
        return QString();
    });
}

void SimulatorMenu::refresh()
{
    // Change::None changes nothing, so apply() emits only stateRead(), plus plugChanged() if the
    // bus state moved since the last read.
    post(Change::None, [](SimulatedProgrammer&) { return QString(); });
}

void SimulatorMenu::followConnection(const ConnectionController& connection)
{
    // Lets the menu notice cable changes it did not make, such as an armed fault pulling the
    // programmer.
    connect(&connection, &ConnectionController::connectionChanged, this, &SimulatorMenu::refresh);
}

void SimulatorMenu::post(Change kind, std::function<QString(SimulatedProgrammer&)> change)
{
    // Raised here and lowered in apply(), both on the menu's thread, so pendingChanges() is zero
    // only when every post has come back.
    ++m_pending;
    m_control.start([this, kind, change = std::move(change)] {
        const QString error = change(m_sim);
        State state;
        // Read on the same thread right after the change, so the snapshot already includes that
        // change's effect.
        state.onBus = m_sim.isOnBus();
        state.socket = m_sim.socketChip();
        state.armed = m_sim.armedFaults();
        // The destructor waits for this task, so the menu is alive here; an event posted to it
        // is dropped if it is deleted before the event is delivered.
        QMetaObject::invokeMethod(
            this, [this, state = std::move(state), kind, error] { apply(state, kind, error); },
            Qt::QueuedConnection);
    });
}

void SimulatorMenu::apply(const State& state, Change kind, const QString& error)
{
    --m_pending;
    // Kept before m_state is overwritten so plugChanged() fires only on a real transition,
    // whichever post caused it.
    const bool plugWas = m_state.onBus;
    m_state = state;
    updateItems();
    // An error takes precedence: neither socketChanged() nor faultsChanged() fires, but the plug
    // check and stateRead() still run.
    if (!error.isEmpty()) {
        qCWarning(lcSimMenu).noquote() << error;
        emit changeFailed(error);
    } else if (kind == Change::Socket) {
        qCInfo(lcSimMenu).noquote() << "socket:"
                                    << (state.socket ? state.socket->chipName : QStringLiteral("empty"));
        emit socketChanged();
    } else if (kind == Change::Faults) {
        emit faultsChanged();
    }
    if (plugWas != state.onBus)
        emit plugChanged(state.onBus);
    emit stateRead();
}

void SimulatorMenu::updateItems()
{
    m_unplug->setEnabled(m_state.onBus);
    m_plugIn->setEnabled(!m_state.onBus);
    m_emptySocket->setEnabled(m_state.socket.has_value());
    // Asked afresh on every update, since the window's selection is not tracked by the menu.
    m_putSelected->setEnabled(m_selectedChip && m_selectedChip() != nullptr);
    if (m_state.socket) {
        // trimmed() drops the space left by an empty manufacturer, so "" and "27C256" give
        // "27C256".
        const QString name =
            (m_state.socket->manufacturer + QLatin1Char(' ') + m_state.socket->chipName).trimmed();
        QString text = m_socketText;
        // Every "%s" in the template, translated or English, takes the chip's name.
        text.replace(QLatin1String("%s"), name);
        m_socketLine->setText(text);
    } else {
        m_socketLine->setText(m_socketEmptyText);
    }
    for (const SimFault::Kind kind : kKinds) {
        // A kind is checked if any armed fault has it; several faults of one kind still show one
        // mark.
        const bool armed = std::any_of(m_state.armed.begin(), m_state.armed.end(),
                                       [kind](const SimFault& f) { return f.kind == kind; });
        m_faultActions[std::size_t(kind)]->setChecked(armed);
    }
    m_disarm->setEnabled(!m_state.armed.empty());
}

const ChipRecord* SimulatorMenu::socketRecord() const
{
    if (!m_state.socket)
        return nullptr;
    // The socket holds a copy, so the catalogue's own record is looked up by type, manufacturer
    // and chip name.
    return m_catalogue.findChip(m_state.socket->typeName, m_state.socket->manufacturer,
                                m_state.socket->chipName);
}

QAction* SimulatorMenu::action(int id) const
{
    // The menu's own action is not among its actions(), so it is checked first.
    if (controlId(menuAction()) == id)
        return menuAction();
    for (const QMenu* menu : {static_cast<const QMenu*>(this), static_cast<const QMenu*>(m_faultMenu)}) {
        for (QAction* a : menu->actions()) {
            if (controlId(a) == id)
                return a;
        }
    }
    return nullptr;
}

void SimulatorMenu::applyLanguage(const CMultiLanguage& texts)
{
    const QString section = QLatin1String(kSection);
    const auto text = [&](int id) {
        // For id 33001 the key is "MENU_SIMULATOR_33001" in section "MENU_SIMULATOR".
        return texts.languageString(section, section + QLatin1Char('_') + QString::number(id));
    };
    for (QAction* a : {menuAction(), m_unplug, m_plugIn, m_emptySocket, m_putSelected,
                       m_faultMenu->menuAction(), m_disarm}) {
        // An empty lookup leaves the current text in place, so missing keys keep the English.
        if (const QString t = text(controlId(a)); !t.isEmpty())
            a->setText(menuItemLabel(t));
    }
    for (QAction* a : m_faultActions) {
        if (const QString t = text(controlId(a)); !t.isEmpty())
            a->setText(menuItemLabel(t));
    }
    // The socket templates are only stored here; the updateItems() call at the end shows them.
    if (const QString t = text(kSocketTextId); !t.isEmpty())
        m_socketText = t;
    if (const QString t = text(kSocketEmptyTextId); !t.isEmpty())
        m_socketEmptyText = t;
    // Accessible names follow the visible texts, without the accelerator marks.
    const auto plain = [](QString s) {
        // Removes a parenthesised mark such as "(&M)" and any lone "&": "Simulator(&M)" gives
        // "Simulator".
        static const QRegularExpression accel(QStringLiteral(R"(\(&.\)|&)"));
        return s.remove(accel).trimmed();
    };
    setAccessibleName(plain(title()));
    m_faultMenu->setAccessibleName(plain(m_faultMenu->title()));
    updateItems();
}

} // namespace kq
