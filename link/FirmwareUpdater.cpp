/*
 * Drives a firmware update: start keeps the image and waits, each tick asks a connected
 * non-bootloader programmer to enter its bootloader until it returns as one or the wait budget
 * runs out, then the caller runs download and finished.
 */
#include "link/FirmwareUpdater.h"

#include "link/CQDDevice.h"
#include "link/LinkLog.h"
#include "link/StatusSink.h"

namespace kq {

FirmwareUpdater::FirmwareUpdater(CQDDevice& device, StatusSink* sink)
    : m_device(device)
    , m_sink(sink)
{
}

void FirmwareUpdater::start(const QByteArray& image)
{
    m_image = image;
    m_waitTicks = 0;
    m_state = State::WaitingForBootloader;
    if (m_sink) {
        m_sink->showText(1, m_device.text("IDS_WAITFORCON"), true, true);
        m_sink->showProgress(true);
    }
}

FirmwareUpdater::TickResult FirmwareUpdater::tick(bool connected, const QString& programmerType)
{
    if (m_state != State::WaitingForBootloader)
        return TickResult::NotWaiting;

    if (connected) {
        if (!CQDDevice::isBootloaderType(programmerType)) {
            // Asked again on every tick: the request may be lost while the firmware is busy, and
            // the programmer leaves the bus once it obeys.
            m_device.enterBootloader();
            return TickResult::KeepWaiting;
        }
        // Downloading makes further ticks return NotWaiting until finished resets to Idle.
        m_state = State::Downloading;
        if (m_sink) {
            m_sink->setProgress(0);
            m_sink->showProgress(false);
        }
        return TickResult::StartDownload;
    }

    // Ticks count only while disconnected; progress shows the share of the wait budget used, e.g.
    // 50 at half of it.
    ++m_waitTicks;
    if (m_sink)
        m_sink->setProgress(m_waitTicks * 100 / kMaxWaitTicks);
    if (m_waitTicks < kMaxWaitTicks)
        return TickResult::KeepWaiting;

    qCWarning(lcLink) << "the programmer did not come back as its bootloader";
    // On time-out the image is dropped and the updater goes idle, so later ticks return
    // NotWaiting.
    m_image = QByteArray();
    m_state = State::Idle;
    if (m_sink) {
        m_sink->showText(1, m_device.text("IDS_TIMEOUT"), true, false);
        m_sink->setProgress(0);
        m_sink->showProgress(false);
    }
    return TickResult::TimedOut;
}

bool FirmwareUpdater::download()
{
    // downloadFirmware takes a 32-bit length, so larger images are refused rather than truncated.
    if (quint64(m_image.size()) > 0xFFFFFFFFull) {
        qCWarning(lcLink) << "firmware image too large:" << m_image.size() << "bytes";
        return false;
    }
    return m_device.downloadFirmware(reinterpret_cast<const std::uint8_t*>(m_image.constData()),
                                     std::uint32_t(m_image.size()));
}

void FirmwareUpdater::finished()
{
    m_image = QByteArray();
    m_state = State::Idle;
}

} // namespace kq
