/*
 * Tracks whether a programmer is attached, opened and identified, advancing one step per tick and
 * reporting only changes of the connected flag; events or busScanTick set presence, pollTick opens
 * then identifies.
 */
#include "link/ConnectionMonitor.h"

#include "link/CQDDevice.h"
#include "link/LinkLog.h"

namespace kq {

ConnectionMonitor::ConnectionMonitor(CQDDevice& device) : m_device(device) {}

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

void ConnectionMonitor::scanTick()
{
    // A failed open also marks the programmer absent.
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

    // Reports only edges against the last reported state, so repeated ticks in one state return
    // None.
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
    // Same programmer at another bus or address: e.g. seen at address 5, now at 7, gives a removal
    // then an arrival, so the new device is reopened.
    const bool moved = onBus && m_seenOnBus && (found.bus != m_seenBus || found.address != m_seenAddress);
    if (m_seenOnBus && (!onBus || moved))
        deviceRemoved();
    if (onBus && (!m_seenOnBus || moved))
        deviceArrived();
    m_seenOnBus = onBus;
    m_seenBus = onBus ? found.bus : 0;
    m_seenAddress = onBus ? found.address : 0;
}

int ConnectionMonitor::programmerRestarted()
{
    m_devicePresent = false;
    m_deviceOpened = false;
    m_connected = false;
    // Forgetting the bus sighting makes the next busScanTick count it as a fresh arrival.
    m_seenOnBus = false;
    return kScanAfterUpdateMs;
}

} // namespace kq
