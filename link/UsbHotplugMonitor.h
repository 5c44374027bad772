#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace kq {

/// Arrival and removal of programmers, from the udev monitor of the "usb" subsystem. Each event
/// names the programmer's port path (the udev device's sysname, "1-4.2"), so that a session
/// keeps to its own programmer when several are attached.
///
/// When udev cannot be used (no udev daemon, as in many containers, or no netlink socket),
/// isActive() is false and the owner derives arrival and removal from bus scans instead.
class UsbHotplugMonitor : public QObject
{
    Q_OBJECT

public:
    explicit UsbHotplugMonitor(QObject* parent = nullptr);
    ~UsbHotplugMonitor() override;

    bool isActive() const { return m_notifier != nullptr; }
    /// Why the monitor is not active; empty when it is.
    QString reason() const { return m_reason; }

    /// Whether a uevent PRODUCT property ("314/1011/100": vendor, product and release in hex
    /// without leading zeros) names the programmer.
    static bool isProgrammerProduct(const QByteArray& product);

    /// What one uevent of the usb_device type means for the programmers.
    struct Event
    {
        enum class Kind
        {
            None, ///< not a programmer, or an action other than add and remove
            Arrived,
            Removed,
        };
        Kind kind = Kind::None;
        QString path; ///< the port path (the sysname); empty when the event carried none
    };
    /// Reads a uevent from its ACTION, PRODUCT and sysname.
    static Event parseEvent(const QByteArray& action, const QByteArray& product, const QByteArray& sysname);

signals:
    /// A programmer arrived at, or left, the port path path (empty: unknown).
    void arrived(const QString& path);
    void removed(const QString& path);

private:
    void readEvents();

    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QString m_reason;
};

} // namespace kq
