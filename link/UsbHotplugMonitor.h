#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace kq {

/// Arrival and removal of the programmer, from the udev monitor of the "usb" subsystem.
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

signals:
    void arrived();
    void removed();

private:
    void readEvents();

    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QString m_reason;
};

} // namespace kq
