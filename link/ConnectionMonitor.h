#pragma once

#include <QString>

namespace kq {

class CQDDevice;

/// What a poll tick changed about the connection as the user sees it.
enum class ConnectionChange
{
    None,
    Connected,    ///< show status code 2 ("Device is connected!") and the connected device picture
    Disconnected, ///< show status code 1 ("Device is not connected!") and the disconnected picture
};

/// Whether a usable programmer is attached: the flags devicePresent, deviceOpened and connected,
/// and the programmer's type and version texts. It is fed hot-plug events and timer ticks and
/// holds no timer and no window of its own. Its ticks talk to the programmer and may block for a
/// transfer's time-out, so it runs on the device thread (see ConnectionController), not on a thread
/// that must stay responsive.
///
/// States: Absent -> Present (arrival) -> Opened (a poll tick opened the device) -> Connected (a
/// later tick identified it). Removal goes back to Absent from anywhere. While connected no tick
/// sends anything, so a running operation has the programmer to itself.
class ConnectionMonitor
{
public:
    static constexpr int kPollIntervalMs = 100;
    static constexpr int kStartupScanDelayMs = 100;
    static constexpr int kScanAfterUpdateMs = 1000;

    explicit ConnectionMonitor(CQDDevice& device);

    bool devicePresent() const { return m_devicePresent; }
    bool deviceOpened() const { return m_deviceOpened; }
    bool connected() const { return m_connected; }
    /// connected as last reported to the user.
    bool lastConnected() const { return m_lastConnected; }
    const QString& programmerType() const { return m_programmerType; }
    const QString& programmerVersion() const { return m_programmerVersion; }

    /// A programmer was attached.
    void deviceArrived();
    /// A programmer was detached.
    void deviceRemoved();

    /// The one-shot scan: opens the programmer if one is on the bus.
    void scanTick();
    /// Opens a present programmer on one tick and identifies it on a later one.
    ConnectionChange pollTick();
    /// For hosts without hot-plug notifications: rescans the bus and turns a programmer that
    /// appeared into an arrival and one that vanished into a removal. A programmer that came
    /// back at another address between two scans (a re-enumeration) counts as both.
    void busScanTick();
    /// The programmer restarts as a new device (a firmware update, a restart after a cancelled
    /// transfer): every flag is cleared. Returns after how many milliseconds the owner should run
    /// scanTick.
    int programmerRestarted();

private:
    CQDDevice& m_device;
    bool m_devicePresent = false;
    bool m_deviceOpened = false;
    bool m_connected = false;
    bool m_lastConnected = false;
    QString m_programmerType;
    QString m_programmerVersion;
    bool m_seenOnBus = false;
    int m_seenBus = 0;
    int m_seenAddress = 0;
};

} // namespace kq
