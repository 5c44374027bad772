/*
 * Watches udev for USB device add and remove events and keeps only those whose PRODUCT property
 * names the programmer. For each one it emits arrived or removed with the device's port path. The
 * constructor tries each setup step in order and stops at the first failure, recording a reason.
 * The socket notifier, which marks the monitor as active, exists only when every step succeeds.
 * Each time the notifier fires, readEvents drains the pending events through parseEvent.
 */
#include "link/UsbHotplugMonitor.h"

#include "link/LinkLog.h"
#include "link/ProgrammerProtocol.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>

namespace kq {

UsbHotplugMonitor::UsbHotplugMonitor(QObject* parent) : QObject(parent)
{
    // Without the daemon the monitor opens fine but never hears anything, so its control socket
    // is the sign that events will come.
    if (!QFileInfo::exists(QStringLiteral("/run/udev/control"))) {
        // Each branch records the first step that failed; the later steps are not tried.
        m_reason = QStringLiteral("the udev daemon is not running");
    } else if (!(m_udev = udev_new())) {
        m_reason = QStringLiteral("udev is not available");
    } else if (!(m_monitor = udev_monitor_new_from_netlink(m_udev, "udev"))) {
        m_reason = QStringLiteral("the udev monitor cannot be opened");
    } else if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
               udev_monitor_enable_receiving(m_monitor) < 0) {
        m_reason = QStringLiteral("the udev monitor cannot receive events");
    } else {
        // Parented to this object; its activation on the monitor's descriptor drives readEvents.
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UsbHotplugMonitor::readEvents);
    }
    if (!m_reason.isEmpty())
        qCInfo(lcLink).noquote() << "USB hot-plug monitor inactive:" << m_reason
                                 << "- scanning the bus instead";
}

UsbHotplugMonitor::~UsbHotplugMonitor()
{
    // The notifier goes first, before the monitor whose descriptor it watches is released.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UsbHotplugMonitor::isProgrammerProduct(const QByteArray& product)
{
    // "314/1011/100" splits into three parts; only the first two, vendor and product, are checked,
    // so the release is ignored.
    const QList<QByteArray> parts = product.split('/');
    if (parts.size() < 2)
        return false;
    bool vendorOk = false;
    bool productOk = false;
    // Base 16: "314" gives 0x314 and "1011" gives 0x1011, which match ProgrammerVid and
    // ProgrammerPid. A missing or non-hex part fails the match.
    const uint vendor = parts.at(0).toUInt(&vendorOk, 16);
    const uint productId = parts.at(1).toUInt(&productOk, 16);
    return vendorOk && productOk && vendor == ProgrammerVid && productId == ProgrammerPid;
}

UsbHotplugMonitor::Event UsbHotplugMonitor::parseEvent(const QByteArray& action, const QByteArray& product,
                                                       const QByteArray& sysname)
{
    Event event;
    if (!isProgrammerProduct(product))
        return event;
    // Other actions keep kind None, though the path is still filled in; readEvents emits nothing
    // for them.
    if (action == "add")
        event.kind = Event::Kind::Arrived;
    else if (action == "remove")
        event.kind = Event::Kind::Removed;
    event.path = QString::fromLatin1(sysname);
    return event;
}

void UsbHotplugMonitor::readEvents()
{
    // Receives until the monitor returns no device, so one activation handles every queued event.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        // On removal the device's attributes are already gone; the uevent still carries PRODUCT,
        // and the sysname is the device's folder name, its port path.
        const Event event =
            parseEvent(udev_device_get_action(device), udev_device_get_property_value(device, "PRODUCT"),
                       udev_device_get_sysname(device));
        // The event holds its own copies of the strings, so the device can be released before the
        // signals are emitted.
        udev_device_unref(device);
        if (event.kind == Event::Kind::Arrived)
            emit arrived(event.path);
        else if (event.kind == Event::Kind::Removed)
            emit removed(event.path);
    }
}

} // namespace kq
