/*
 * Gathers the main window's ties to its helpers behind one object: sound, help, the About and
 * Device Information dialogs, the firmware update's window side and the Simulator menu. The static
 * helpers either forward to another function or build a dialog on the stack and run it modally.
 * The only state is the FirmwareUpdateUi held in Parts. Until setUpFirmwareUpdate has run,
 * startFirmwareUpdate returns false, both firmware queries return false and cancelFirmwareWait
 * does nothing.
 */
#include "app/ui/WindowExtras.h"

#include "app/Session.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/CanberraSoundPlayer.h"
#include "app/ui/DeviceInfoDialog.h"
#include "app/ui/FirmwareUpdateUi.h"
#include "app/ui/HelpLauncher.h"
#include "app/ui/SimulatorMenu.h"
#include "app/SoundPlayer.h"
#include "app/StatusText.h"
#include "settings/CMultiLanguage.h"
#include "sim/SimulatedProgrammer.h"

#include <QMenu>
#include <QMenuBar>

namespace kq {

// Defined here, so the header needs no FirmwareUpdateUi definition; the constructor always creates
// it.
struct WindowExtras::Parts
{
    std::unique_ptr<FirmwareUpdateUi> firmware;
};

WindowExtras::WindowExtras() : m_parts(std::make_unique<Parts>()) {}

// Defaulted here, where Parts is complete, so the unique_ptr can delete it.
WindowExtras::~WindowExtras() = default;

std::unique_ptr<SoundPlayer> WindowExtras::makeSoundPlayer()
{
    return std::make_unique<CanberraSoundPlayer>();
}

void WindowExtras::openHelp(QWidget* window)
{
    kq::openHelp(window);
}

void WindowExtras::showAbout(const CMultiLanguage& texts, QWidget* window)
{
    AboutDialog dialog(texts, window);
    dialog.exec();
}

void WindowExtras::showDeviceInfo(const ConnectionController::State& state, const CMultiLanguage& texts,
                                  QWidget* window)
{
    DeviceInfoDialog dialog(state, texts, window);
    dialog.exec();
}

bool WindowExtras::setSocketChip(SimulatedProgrammer& sim, const ChipRecord* chip, QString* error)
{
    return sim.setSocketChip(chip, error);
}

void WindowExtras::setUpFirmwareUpdate(Session& session, CStatusBarWithProgress& status,
                                       const CMultiLanguage& texts, QWidget* window,
                                       std::function<void()> finished)
{
    // A second call replaces the earlier FirmwareUpdateUi and destroys it.
    m_parts->firmware =
        std::make_unique<FirmwareUpdateUi>(session.firmware(), session.connection(), status, texts, window);
    // With window as the context object, Qt drops this connection when the window is destroyed, so
    // finished never runs after that.
    QObject::connect(m_parts->firmware.get(), &FirmwareUpdateUi::finished, window, std::move(finished));
}

bool WindowExtras::startFirmwareUpdate(const QString& path)
{
    if (!m_parts->firmware)
        return false;
    // An empty path takes the plain start(); any other path goes straight to that file.
    if (path.isEmpty())
        m_parts->firmware->start();
    else
        m_parts->firmware->startWithFile(path);
    return true;
}

bool WindowExtras::firmwareRunning() const
{
    return m_parts->firmware && m_parts->firmware->isRunning();
}

bool WindowExtras::firmwareDownloading() const
{
    return m_parts->firmware && m_parts->firmware->downloading();
}

void WindowExtras::cancelFirmwareWait()
{
    if (m_parts->firmware)
        m_parts->firmware->cancelWait();
}

QMenu* WindowExtras::addSimulatorMenu(QMenuBar* bar, QMenu* before, SimulatedProgrammer& sim,
                                      const ChipCatalogue& catalogue,
                                      std::function<const ChipRecord*()> selectedChip, QWidget* window)
{
    // The menu gets window as its parent, so it is deleted along with the window; the returned
    // pointer does not own it.
    auto* menu = new SimulatorMenu(sim, catalogue, std::move(selectedChip), window);
    // before is dereferenced, so it must not be null.
    bar->insertMenu(before->menuAction(), menu);
    return menu;
}

} // namespace kq
