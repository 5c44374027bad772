#pragma once

#include "link/ConnectionMonitor.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace kq {

class Clock;
class CQDDevice;
class DeviceThread;
class UsbHotplugMonitor;

/// Keeps the connection to the programmer for a front end: hot-plug events (or, without them,
/// bus scans) and the 100 ms poll that opens and identifies the programmer. Every request to the
/// programmer runs on the device thread; the owner's thread only starts ticks and takes answers,
/// so a programmer that never answers costs the owner nothing. A tick is skipped while the
/// previous one is still out, so a slow programmer never piles up requests.
class ConnectionController : public QObject
{
    Q_OBJECT

public:
    /// What the owner's thread knows of the connection, as of the last answered tick.
    struct State
    {
        bool devicePresent = false;
        bool deviceOpened = false;
        bool connected = false;
        QString programmerType;
        QString programmerVersion;
    };

    ConnectionController(CQDDevice& device, DeviceThread& thread, const Clock& clock,
                         QObject* parent = nullptr);
    ~ConnectionController() override;

    /// Starts watching: udev hot-plug events when useHotplug and udev works, bus scans otherwise,
    /// the poll timer, and the start-up scan after ConnectionMonitor::kStartupScanDelayMs.
    void start(bool useHotplug);
    void stop();
    /// Stops sending anything (a firmware update drives the programmer meanwhile).
    void setPaused(bool paused);
    /// Lets go of the programmer so that another session on the same bus may drive it (a gang
    /// run): stops polling, closes the device on the device thread (after whatever runs there)
    /// and reports the connection lost. resume() starts looking for it again.
    void release();
    void resume();

    const State& state() const { return m_state; }
    bool connected() const { return m_state.connected; }

    /// The programmer restarts as a new device: the connection is dropped and looked for again
    /// after ConnectionMonitor::kScanAfterUpdateMs.
    void programmerRestarted();

    /// A hot-plug event (the udev monitor's) for the programmer at port path path: passed on to
    /// the connection unless concernsProgrammer says it is about another programmer, so that a
    /// programmer plugged in or out beside this session's leaves its connection alone.
    void hotplugEvent(bool arrival, const QString& path);
    /// Whether a hot-plug event at eventPath is about this session's programmer: the one it asks
    /// for (wantedPath), or without one the one its handle is open on (openedPath). Where either
    /// side is unknown (empty) every event counts, as with a single programmer.
    static bool concernsProgrammer(const QString& eventPath, const QString& wantedPath,
                                   const QString& openedPath);

    /// For a front end without a running poll (the command line): scans, then polls up to
    /// maxTicks times (waiting a poll interval on the clock between bus scans) until the
    /// programmer is connected; attemptFinished reports the outcome.
    void connectOnce(int maxTicks = 20);

signals:
    /// The connection as the user sees it changed (show "Device is connected!" or "... not ...").
    void connectionChanged(bool connected);
    void attemptFinished(bool connected);

private:
    void tick();
    void scan();
    void apply(const State& state, ConnectionChange change);
    State snapshot() const; ///< device thread

    CQDDevice& m_device;
    DeviceThread& m_thread;
    const Clock& m_clock;
    ConnectionMonitor m_monitor; ///< used on the device thread only
    std::unique_ptr<UsbHotplugMonitor> m_hotplug;
    bool m_useBusScan = true;
    QTimer m_pollTimer;
    bool m_tickOut = false;
    bool m_paused = false;
    State m_state;
};

} // namespace kq

Q_DECLARE_METATYPE(kq::ConnectionController::State)
