/*
 * Drives a ConnectionMonitor from the owner's thread without touching the programmer there. Every
 * call into the monitor is posted to the DeviceThread, and the answer comes back to apply. That
 * answer is a snapshot of the monitor's flags plus any connection change; apply stores it as
 * m_state and emits connectionChanged. Work comes from the poll timer, from hot-plug events, and
 * from the start-up and post-restart scans. m_paused stops new scans and poll ticks and drops
 * their answers, while m_tickOut allows only one poll tick to be outstanding.
 */
#include "app/ConnectionController.h"

#include "app/DeviceThread.h"
#include "link/Clock.h"
#include "link/CQDDevice.h"
#include "link/UsbHotplugMonitor.h"

#include <utility>

namespace kq {

namespace {

// What a device-thread task hands back: the flags read on that thread and the change a poll
// reported, None for tasks that do not poll.
struct TickAnswer
{
    ConnectionController::State state;
    ConnectionChange change = ConnectionChange::None;
};

} // namespace

ConnectionController::ConnectionController(CQDDevice& device, DeviceThread& thread, const Clock& clock,
                                           QObject* parent)
    : QObject(parent), m_device(device), m_thread(thread), m_clock(clock), m_monitor(device)
{
    m_pollTimer.setInterval(ConnectionMonitor::kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &ConnectionController::tick);
}

ConnectionController::~ConnectionController()
{
    // A tick still out refers to the monitor: it must end first.
    if (m_thread.pending() > 0)
        m_thread.shutdown();
}

void ConnectionController::start(bool useHotplug)
{
    if (useHotplug) {
        m_hotplug = std::make_unique<UsbHotplugMonitor>();
        // A hot-plug monitor that is not active is dropped, and m_useBusScan then makes every poll
        // tick scan the bus instead.
        if (m_hotplug->isActive()) {
            connect(m_hotplug.get(), &UsbHotplugMonitor::arrived, this,
                    [this](const QString& path) { hotplugEvent(true, path); });
            connect(m_hotplug.get(), &UsbHotplugMonitor::removed, this,
                    [this](const QString& path) { hotplugEvent(false, path); });
        } else {
            m_hotplug.reset();
        }
    }
    m_useBusScan = !m_hotplug;
    QTimer::singleShot(ConnectionMonitor::kStartupScanDelayMs, this, &ConnectionController::scan);
    m_pollTimer.start();
}

bool ConnectionController::concernsProgrammer(const QString& eventPath, const QString& wantedPath,
                                              const QString& openedPath)
{
    // The wanted path takes precedence over the opened one; with wanted "" and opened "1-2", only
    // events at "1-2" or with an empty path count.
    const QString& own = wantedPath.isEmpty() ? openedPath : wantedPath;
    return eventPath.isEmpty() || own.isEmpty() || eventPath == own;
}

void ConnectionController::hotplugEvent(bool arrival, const QString& path)
{
    if (!concernsProgrammer(path, m_device.programmerPath(), m_device.openedPath()))
        return;
    // Only the flags change here, and the state the owner reads; the next poll tick opens,
    // identifies or reports the drop, as for every other change (and not while paused).
    ConnectionMonitor* monitor = &m_monitor;
    m_thread.run<TickAnswer>(
        [this, monitor, arrival] {
            if (arrival)
                monitor->deviceArrived();
            else
                monitor->deviceRemoved();
            // The flags are read on the device thread right after the change, so the state matches
            // it.
            return TickAnswer{snapshot(), ConnectionChange::None};
        },
        this,
        [this](TickAnswer a) {
            // An answer arriving while paused is dropped, though the monitor's flags have already
            // changed on the device thread.
            if (!m_paused)
                apply(a.state, a.change);
        });
}

void ConnectionController::stop()
{
    m_pollTimer.stop();
    m_hotplug.reset();
}

void ConnectionController::setPaused(bool paused)
{
    m_paused = paused;
}

ConnectionController::State ConnectionController::snapshot() const
{
    return State{m_monitor.devicePresent(), m_monitor.deviceOpened(), m_monitor.connected(),
                 m_monitor.programmerType(), m_monitor.programmerVersion()};
}

void ConnectionController::apply(const State& state, ConnectionChange change)
{
    m_state = state;
    if (change != ConnectionChange::None)
        emit connectionChanged(change == ConnectionChange::Connected);
}

void ConnectionController::scan()
{
    // A scan while paused is skipped, not deferred; resume calls scan again.
    if (m_paused)
        return;
    ConnectionMonitor* monitor = &m_monitor;
    m_thread.run<TickAnswer>(
        [this, monitor] {
            monitor->scanTick();
            return TickAnswer{snapshot(), ConnectionChange::None};
        },
        this, [this](TickAnswer a) { apply(a.state, a.change); });
}

void ConnectionController::tick()
{
    // A new tick waits until the previous answer is taken, so a stalled programmer holds at most
    // one queued poll.
    if (m_paused || m_tickOut)
        return;
    m_tickOut = true;
    ConnectionMonitor* monitor = &m_monitor;
    // Copied on the owner's thread so that the task does not read the member from the device
    // thread.
    const bool busScan = m_useBusScan;
    const bool posted = m_thread.run<TickAnswer>(
        [this, monitor, busScan] {
            if (busScan)
                monitor->busScanTick();
            const ConnectionChange change = monitor->pollTick();
            return TickAnswer{snapshot(), change};
        },
        this,
        [this](TickAnswer a) {
            // Cleared even while paused, so ticks go out again as soon as the pause ends.
            m_tickOut = false;
            if (!m_paused)
                apply(a.state, a.change);
        });
    // Nothing was posted (after shutdown), so no answer will clear the flag; it is cleared here.
    if (!posted)
        m_tickOut = false;
}

void ConnectionController::programmerRestarted()
{
    ConnectionMonitor* monitor = &m_monitor;
    m_thread.run<TickAnswer>(
        [this, monitor] {
            monitor->programmerRestarted();
            // The flags are down; the poll reports the drop like any other.
            return TickAnswer{snapshot(), monitor->pollTick()};
        },
        this, [this](TickAnswer a) { apply(a.state, a.change); });
    // The rescan is timed independently of the posted task; if the controller is paused by then,
    // scan does nothing.
    QTimer::singleShot(ConnectionMonitor::kScanAfterUpdateMs, this, &ConnectionController::scan);
}

void ConnectionController::release()
{
    // Paused first so that timer ticks stop posting; this task's own answer is applied regardless,
    // which reports the drop.
    m_paused = true;
    ConnectionMonitor* monitor = &m_monitor;
    CQDDevice* device = &m_device;
    m_thread.run<TickAnswer>(
        [this, monitor, device] {
            // As after a restart every flag goes down; then the handle is closed, so that the
            // programmer is free for the session that takes it over. The poll reports the drop.
            monitor->programmerRestarted();
            device->closeProgrammer();
            return TickAnswer{snapshot(), monitor->pollTick()};
        },
        this, [this](TickAnswer a) { apply(a.state, a.change); });
}

void ConnectionController::resume()
{
    if (!m_paused)
        return;
    // It clears the pause and scans straight away instead of waiting for the next poll.
    m_paused = false;
    scan();
}

void ConnectionController::connectOnce(int maxTicks)
{
    ConnectionMonitor* monitor = &m_monitor;
    const Clock* clock = &m_clock;
    // The task reads the shared cancel token, so DeviceThread::cancel or shutdown ends the loop
    // before maxTicks.
    CancelToken* cancel = &m_thread.cancelToken();
    m_thread.run<TickAnswer>(
        [this, monitor, clock, cancel, maxTicks] {
            // The start-up scan opens a programmer that is already attached; poll ticks then
            // identify it. A few ticks cover a programmer that is still enumerating.
            monitor->scanTick();
            ConnectionChange change = ConnectionChange::None;
            // Stops at the first of: connected, maxTicks rounds, or cancellation; with the default
            // 20 and no device present, that is about 20 poll intervals of waiting.
            for (int tick = 0; tick < maxTicks && !monitor->connected() && !cancel->isRequested(); ++tick) {
                if (!monitor->devicePresent()) {
                    clock->sleepFor(ConnectionMonitor::kPollIntervalMs);
                    monitor->busScanTick();
                }
                // Keeps the last non-None change, so a connect seen on any round is still reported
                // when later rounds report nothing.
                if (const ConnectionChange c = monitor->pollTick(); c != ConnectionChange::None)
                    change = c;
            }
            return TickAnswer{snapshot(), change};
        },
        this,
        [this](TickAnswer a) {
            apply(a.state, a.change);
            // Emitted after apply, so a listener sees the new state along with the outcome.
            emit attemptFinished(a.state.connected);
        });
}

} // namespace kq
