#include "app/ui/WindowExtras.h"

#include "app/Session.h"
#include "app/SoundPlayer.h"
#include "app/StatusText.h"
#include "settings/CMultiLanguage.h"
#include "settings/SpecialStrings.h"
#include "sim/SimulatedProgrammer.h"

#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#if __has_include("app/ui/CanberraSoundPlayer.h")
#include "app/ui/CanberraSoundPlayer.h"
#define KQ_HAVE_SOUND 1
#endif
#if __has_include("app/ui/HelpLauncher.h")
#include "app/ui/HelpLauncher.h"
#define KQ_HAVE_HELP 1
#endif
#if __has_include("app/ui/AboutDialog.h")
#include "app/ui/AboutDialog.h"
#define KQ_HAVE_ABOUT 1
#endif
#if __has_include("link/ui/DeviceInfoDialog.h")
#include "link/ui/DeviceInfoDialog.h"
#define KQ_HAVE_DEVICE_INFO 1
#endif
#if __has_include("link/ui/FirmwareUpdateUi.h")
#include "link/ui/FirmwareUpdateUi.h"
#define KQ_HAVE_FIRMWARE_UI 1
#endif
#if __has_include("app/ui/SimulatorMenu.h")
#include "app/ui/SimulatorMenu.h"
#define KQ_HAVE_SIMULATOR_MENU 1
#endif

namespace kq {
namespace {

// STAND-IN for builds without CanberraSoundPlayer: plays nothing.
class SilentPlayer final : public SoundPlayer
{
public:
    void play(ResultSound) override {}
};

/// The simulator's socket call, when this simulator has one.
template <typename Sim>
bool setSocket(Sim& sim, const ChipRecord* chip, QString* error)
{
    if constexpr (requires { sim.setSocketChip(chip, error); }) {
        return sim.setSocketChip(chip, error);
    } else {
        // STAND-IN: the simulator without a socket API keeps the chip it started with.
        if (error)
            *error = QStringLiteral("the simulated socket cannot be changed in this build");
        return false;
    }
}

} // namespace

struct WindowExtras::Parts
{
#ifdef KQ_HAVE_FIRMWARE_UI
    std::unique_ptr<FirmwareUpdateUi> firmware;
#endif
};

WindowExtras::WindowExtras() : m_parts(std::make_unique<Parts>()) {}

WindowExtras::~WindowExtras() = default;

std::unique_ptr<SoundPlayer> WindowExtras::makeSoundPlayer()
{
#ifdef KQ_HAVE_SOUND
    return std::make_unique<CanberraSoundPlayer>();
#else
    return std::make_unique<SilentPlayer>();
#endif
}

void WindowExtras::openHelp(QWidget* window)
{
#ifdef KQ_HAVE_HELP
    kq::openHelp(window);
#else
    Q_UNUSED(window); // STAND-IN: no manual in this build
#endif
}

void WindowExtras::showAbout(const CMultiLanguage& texts, QWidget* window)
{
#ifdef KQ_HAVE_ABOUT
    AboutDialog dialog(texts, window);
    dialog.exec();
#else
    // STAND-IN until the About box is merged.
    QMessageBox box(QMessageBox::Information, texts.languageString(QStringLiteral("IDD_100"), QStringLiteral("IDD_100_Title"), QStringLiteral("About KQ3857V")),
                    QStringLiteral("KQ3857V"), QMessageBox::Ok, window);
    box.setTextFormat(Qt::PlainText);
    box.exec();
#endif
}

void WindowExtras::showDeviceInfo(const ConnectionController::State& state, const CMultiLanguage& texts,
                                  QWidget* window)
{
#ifdef KQ_HAVE_DEVICE_INFO
    DeviceInfoDialog dialog(state, texts, window);
    dialog.exec();
#else
    // STAND-IN until the Device Information dialog is merged.
    const QString text = state.connected ? state.programmerType + QLatin1Char('\n') + state.programmerVersion
                                         : specialString(&texts, "IDS_DEVICE_NC");
    QMessageBox box(QMessageBox::Information, QStringLiteral("Device Information"), text, QMessageBox::Ok, window);
    box.setTextFormat(Qt::PlainText);
    box.exec();
#endif
}

bool WindowExtras::setSocketChip(SimulatedProgrammer& sim, const ChipRecord* chip, QString* error)
{
    return setSocket(sim, chip, error);
}

void WindowExtras::setUpFirmwareUpdate(Session& session, CStatusBarWithProgress& status,
                                       const CMultiLanguage& texts, QWidget* window, std::function<void()> finished)
{
#ifdef KQ_HAVE_FIRMWARE_UI
    m_parts->firmware = std::make_unique<FirmwareUpdateUi>(session.firmware(), session.connection(), status, texts, window);
    QObject::connect(m_parts->firmware.get(), &FirmwareUpdateUi::finished, window, std::move(finished));
#else
    Q_UNUSED(session);
    Q_UNUSED(status);
    Q_UNUSED(texts);
    Q_UNUSED(window);
    Q_UNUSED(finished); // STAND-IN: no firmware update in this build
#endif
}

bool WindowExtras::startFirmwareUpdate()
{
#ifdef KQ_HAVE_FIRMWARE_UI
    if (!m_parts->firmware)
        return false;
    m_parts->firmware->start();
    return true;
#else
    return false;
#endif
}

bool WindowExtras::firmwareRunning() const
{
#ifdef KQ_HAVE_FIRMWARE_UI
    return m_parts->firmware && m_parts->firmware->isRunning();
#else
    return false;
#endif
}

bool WindowExtras::firmwareDownloading() const
{
#ifdef KQ_HAVE_FIRMWARE_UI
    return m_parts->firmware && m_parts->firmware->downloading();
#else
    return false;
#endif
}

void WindowExtras::cancelFirmwareWait()
{
#ifdef KQ_HAVE_FIRMWARE_UI
    if (m_parts->firmware)
        m_parts->firmware->cancelWait();
#endif
}

QMenu* WindowExtras::addSimulatorMenu(QMenuBar* bar, QMenu* before, SimulatedProgrammer& sim,
                                      const ChipCatalogue& catalogue,
                                      std::function<const ChipRecord*()> selectedChip, QWidget* window)
{
#ifdef KQ_HAVE_SIMULATOR_MENU
    auto* menu = new SimulatorMenu(sim, catalogue, std::move(selectedChip), window);
    bar->insertMenu(before->menuAction(), menu);
    return menu;
#else
    // STAND-IN: the Simulator menu goes here (before Help) once it is merged.
    Q_UNUSED(bar);
    Q_UNUSED(before);
    Q_UNUSED(sim);
    Q_UNUSED(catalogue);
    Q_UNUSED(selectedChip);
    Q_UNUSED(window);
    return nullptr;
#endif
}

} // namespace kq
