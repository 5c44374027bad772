/*
 * Turns status-bar progress into LauncherEntry Update signals carrying a property map;
 * setProgressVisible remembers visibility so every later value update repeats it.
 */
#include "app/ui/LauncherEntryProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>

namespace kq {

LauncherEntryProgress::LauncherEntryProgress()
{
    m_connected = QDBusConnection::sessionBus().isConnected();
}

void LauncherEntryProgress::setProgressVisible(bool visible)
{
    m_visible = visible;
    QVariantMap properties{{QStringLiteral("progress-visible"), visible}};
    // Hiding also resets the value to 0, so the entry keeps no stale fill.
    if (!visible)
        properties.insert(QStringLiteral("progress"), 0.0);
    send(properties);
}

void LauncherEntryProgress::setProgressValue(int percent)
{
    // Clamped, then scaled to 0..1: 37 sends 0.37, 150 sends 1.0, -5 sends 0.0.
    const double value = std::clamp(percent, 0, 100) / 100.0;
    send({{QStringLiteral("progress"), value}, {QStringLiteral("progress-visible"), m_visible}});
}

void LauncherEntryProgress::send(const QVariantMap& properties)
{
    // Recorded before the bus check, so lastProperties holds the map even without a bus.
    m_last = properties;
    if (!m_connected)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), QStringLiteral("Update"));
    signal << QString::fromLatin1(kAppUri) << properties;
    QDBusConnection::sessionBus().send(signal);
}

} // namespace kq
