#pragma once

#include "app/ConnectionController.h"

#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QMenuBar;
class QWidget;

namespace kq {

class ChipCatalogue;
class CMultiLanguage;
class CStatusBarWithProgress;
class Session;
class SimulatedProgrammer;
class SoundPlayer;
struct ChipRecord;

/// The main window's ties to the windows and helpers built beside it: result sounds, help, the
/// About and Device Information dialogs, the firmware update's window side and the Simulator menu.
class WindowExtras
{
public:
    WindowExtras();
    ~WindowExtras();

    static std::unique_ptr<SoundPlayer> makeSoundPlayer();
    static void openHelp(QWidget* window);
    static void showAbout(const CMultiLanguage& texts, QWidget* window);
    static void showDeviceInfo(const ConnectionController::State& state, const CMultiLanguage& texts,
                               QWidget* window);
    /// Puts chip (null: none) into the simulated socket; false with error when it cannot.
    static bool setSocketChip(SimulatedProgrammer& sim, const ChipRecord* chip, QString* error);

    /// The firmware update's window side on this session; finished runs when an update ends.
    void setUpFirmwareUpdate(Session& session, CStatusBarWithProgress& status, const CMultiLanguage& texts,
                             QWidget* window, std::function<void()> finished);
    /// Starts a firmware update (with path: that file, without the chooser); false when this build
    /// has none.
    bool startFirmwareUpdate(const QString& path = QString());
    bool firmwareRunning() const;
    bool firmwareDownloading() const;
    void cancelFirmwareWait();

    /// Inserts the Simulator menu before the menu before; returns it (null when this build has none).
    QMenu* addSimulatorMenu(QMenuBar* bar, QMenu* before, SimulatedProgrammer& sim,
                            const ChipCatalogue& catalogue, std::function<const ChipRecord*()> selectedChip,
                            QWidget* window);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace kq
