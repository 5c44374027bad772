#include "link/ConnectionMonitor.h"

#include "link/CQDDevice.h"
#include "link/LinkLog.h"

namespace kq {

ConnectionMonitor::ConnectionMonitor(CQDDevice& device)
    : m_device(device)
{
}

void ConnectionMonitor::deviceArrived()
{
    m_devicePresent = true;
}

void ConnectionMonitor::deviceRemoved()
{
    m_devicePresent = false;
    m_deviceOpened = false;
    m_connected = false;
}

void ConnectionMonitor::deviceInterfaceArrived(const QString& path)
{
    if (matchesProgrammerPath(path))
        deviceArrived();
}

void ConnectionMonitor::deviceInterfaceRemoved(const QString& path)
{
    if (matchesProgrammerPath(path))
        deviceRemoved();
}

void ConnectionMonitor::scanTick()
{
    const bool found = m_device.openProgrammer();
    m_devicePresent = found;
    m_deviceOpened = found;
}

ConnectionChange ConnectionMonitor::pollTick()
{
    if (m_devicePresent) {
        if (!m_deviceOpened) {
            m_deviceOpened = m_device.openProgrammer();
        } else if (!m_connected) {
            QString type;
            QString version;
            m_connected = m_device.identifyProgrammer(&type, &version);
            if (m_connected) {
                m_programmerType = type;
                m_programmerVersion = version;
                qCInfo(lcLink).noquote() << "programmer identified:" << type << version;
            }
        }
    } else {
        m_deviceOpened = false;
        m_connected = false;
    }

    if (m_connected == m_lastConnected)
        return ConnectionChange::None;
    m_lastConnected = m_connected;
    if (m_connected)
        return ConnectionChange::Connected;
    m_programmerType.clear();
    m_programmerVersion.clear();
    return ConnectionChange::Disconnected;
}

void ConnectionMonitor::busScanTick()
{
    UsbDeviceInfo found;
    const bool onBus = m_device.findProgrammerOnBus(&found);
    const bool moved = onBus && m_seenOnBus && (found.bus != m_seenBus || found.address != m_seenAddress);
    if (m_seenOnBus && (!onBus || moved))
        deviceRemoved();
    if (onBus && (!m_seenOnBus || moved))
        deviceArrived();
    m_seenOnBus = onBus;
    m_seenBus = onBus ? found.bus : 0;
    m_seenAddress = onBus ? found.address : 0;
}

int ConnectionMonitor::firmwareUpdated()
{
    m_devicePresent = false;
    m_deviceOpened = false;
    m_connected = false;
    return kScanAfterUpdateMs;
}

bool ConnectionMonitor::matchesProgrammerPath(const QString& path)
{
    const qsizetype first = path.indexOf(QLatin1Char('#'));
    if (first < 0)
        return false;
    const qsizetype next = path.indexOf(QLatin1Char('#'), first + 1);
    const QStringView piece = QStringView(path).mid(first + 1, next < 0 ? -1 : next - first - 1);
    return piece.compare(QLatin1String("Vid_0314&Pid_1011"), Qt::CaseInsensitive) == 0;
}

} // namespace kq
