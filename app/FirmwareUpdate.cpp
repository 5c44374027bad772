#include "app/FirmwareUpdate.h"

#include "app/DeviceThread.h"
#include "link/Clock.h"
#include "link/CQDDevice.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFirmware, "kq.firmware")

namespace kq {

FirmwareUpdate::FirmwareUpdate(CQDDevice& device, DeviceThread& thread, const Clock& clock, QObject* parent)
    : QObject(parent), m_device(device), m_thread(thread), m_clock(clock)
{
    qRegisterMetaType<kq::ProgressStage>();
    qRegisterMetaType<kq::FirmwareUpdateOutcome>();
}

FirmwareUpdate::~FirmwareUpdate()
{
    if (m_running)
        m_thread.shutdown();
}

bool FirmwareUpdate::start(const QByteArray& image)
{
    if (m_running || m_thread.isShutDown())
        return false;
    m_running = true;
    m_thread.cancelToken().reset();
    m_thread.run<FirmwareUpdateOutcome>([this, image] { return run(image); }, this,
                                        [this](FirmwareUpdateOutcome outcome) {
                                            m_running = false;
                                            emit finished(outcome);
                                        });
    return true;
}

void FirmwareUpdate::cancel()
{
    if (m_running)
        m_thread.cancel();
}

void FirmwareUpdate::report(ProgressStage stage, std::uint64_t done, std::uint64_t total)
{
    emit progress(stage, done, total);
}

bool FirmwareUpdate::identify(QString* type)
{
    if (!m_device.isOpen() && !m_device.openProgrammer())
        return false;
    if (m_device.identifyProgrammer(type, nullptr))
        return true;
    // A handle whose device left the bus answers nothing any more.
    m_device.closeProgrammer();
    return false;
}

FirmwareUpdateOutcome FirmwareUpdate::run(const QByteArray& image)
{
    const CancelToken& cancel = m_thread.cancelToken();
    constexpr std::uint64_t kWaitMs = std::uint64_t(kMaxWaitTicks) * kTickMs;

    // 1. The programmer leaves the bus and comes back as its bootloader. The request is repeated
    //    on every tick: it may be lost while the firmware is busy.
    //    A programmer that stays on the bus with its normal firmware and ignores the request
    //    (an old firmware, a wrong guard value) gets as long as one that is gone: waiting on it
    //    for ever would leave the user nothing but pulling the cable.
    report(ProgressStage::WaitForBootloader, 0, kWaitMs);
    int waitTicks = 0;    // without a connected programmer
    int ignoredTicks = 0; // connected, still running its normal firmware after the request
    for (;;) {
        if (cancel.isRequested()) {
            report(ProgressStage::Idle, 0, 0);
            return FirmwareUpdateOutcome::Cancelled;
        }
        QString type;
        if (identify(&type)) {
            if (CQDDevice::isBootloaderType(type))
                break;
            if (ignoredTicks++ >= kMaxWaitTicks) {
                qCWarning(lcFirmware) << "the programmer ignores the request for its bootloader";
                report(ProgressStage::Idle, 0, 0);
                return FirmwareUpdateOutcome::BootloaderTimeout;
            }
            m_device.enterBootloader();
        } else if (++waitTicks >= kMaxWaitTicks) {
            qCWarning(lcFirmware) << "the programmer did not come back as its bootloader";
            report(ProgressStage::Idle, 0, 0);
            return FirmwareUpdateOutcome::BootloaderTimeout;
        }
        report(ProgressStage::WaitForBootloader, std::uint64_t(std::max(waitTicks, ignoredTicks)) * kTickMs,
               kWaitMs);
        m_clock.sleepFor(kTickMs);
    }

    // 2. The download and its read-back.
    m_device.setProgressSink(this);
    const bool downloaded =
        m_device.downloadFirmware(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                  std::uint32_t(qMin<qsizetype>(image.size(), 0xFFFFFFFF)));
    m_device.setProgressSink(nullptr);
    if (!downloaded)
        return FirmwareUpdateOutcome::DownloadFailed;

    // 3. The read-back was equal, but only the restart shows whether the new firmware runs: a
    //    bootloader that refuses the image comes back as the bootloader.
    m_device.closeProgrammer();
    report(ProgressStage::WaitForRestart, 0, kRestartDelayMs + kWaitMs);
    m_clock.sleepFor(kRestartDelayMs);
    FirmwareUpdateOutcome outcome = FirmwareUpdateOutcome::UpdatedNotBack;
    for (int tick = 0; tick < kMaxWaitTicks; ++tick) {
        QString type;
        if (identify(&type)) {
            outcome = CQDDevice::isBootloaderType(type) ? FirmwareUpdateOutcome::Refused
                                                        : FirmwareUpdateOutcome::Updated;
            break;
        }
        report(ProgressStage::WaitForRestart, kRestartDelayMs + std::uint64_t(tick) * kTickMs,
               kRestartDelayMs + kWaitMs);
        m_clock.sleepFor(kTickMs);
    }
    report(ProgressStage::Idle, 0, 0);
    return outcome;
}

} // namespace kq
