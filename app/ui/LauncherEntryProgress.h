#pragma once

#include "app/ui/CStatusBarWithProgress.h"

#include <QString>
#include <QVariantMap>

namespace kq {

/// Mirrors the status bar's progress on the desktop's launcher entry (dock, task manager): the
/// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, which KDE Plasma, Dash to
/// Dock, Plank and others follow. Without a session bus it does nothing.
class LauncherEntryProgress final : public CStatusBarWithProgress::ProgressMirror
{
public:
    static constexpr char kAppUri[] = "application://io.github.kq3857v.kq3857v.desktop";
    static constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";
    static constexpr char kObjectPath[] = "/com/canonical/unity/launcherentry/kq3857v";

    LauncherEntryProgress();

    void setProgressVisible(bool visible) override;
    void setProgressValue(int percent) override;

    /// Whether a session bus was there to send to.
    bool connected() const { return m_connected; }
    /// The properties of the last update sent (or that would have been sent without a bus).
    const QVariantMap& lastProperties() const { return m_last; }

private:
    void send(const QVariantMap& properties);

    bool m_connected = false;
    bool m_visible = false;
    QVariantMap m_last;
};

} // namespace kq
