#pragma once

#include "link/Progress.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>

namespace kq {

class Clock;
class CQDDevice;
class DeviceThread;

/// How a firmware update ended.
enum class FirmwareUpdateOutcome
{
    Updated,           ///< downloaded, read back equal, and the programmer came back with it
    UpdatedNotBack,    ///< downloaded and read back equal; the programmer has not come back yet
    BootloaderTimeout, ///< the programmer did not come back as its bootloader in time, or it
                       ///< stayed with its normal firmware and ignored the request as long
    DownloadFailed,    ///< a transfer failed or the read-back differed; the bootloader stays
    Refused,           ///< the programmer restarted into its bootloader: it did not take the image
    Cancelled,         ///< stopped while waiting for the bootloader; nothing was written
};

/// Replaces the programmer's firmware: switches it to its bootloader and waits for it (5 s), sends
/// the image and reads it back, then follows the programmer's restart (1 s, then up to 5 s) and
/// judges by what comes back. All of it runs on the device thread as one task, with every wait
/// measured on the injected Clock: with the simulated programmer's clock the whole update takes
/// simulated time only. The connection poll must be paused meanwhile; afterwards the connection
/// is made again (ConnectionController::programmerRestarted).
class FirmwareUpdate : public QObject, private ProgressSink
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 100;
    /// Ticks without a connected programmer before the wait for the bootloader gives up.
    static constexpr int kMaxWaitTicks = 50;
    static constexpr int kRestartDelayMs = 1000;

    FirmwareUpdate(CQDDevice& device, DeviceThread& thread, const Clock& clock, QObject* parent = nullptr);
    ~FirmwareUpdate() override;

    /// Starts the update with the update file's bytes; false when one already runs.
    bool start(const QByteArray& image);
    /// Stops the wait for the bootloader. The download itself is not broken off: a half-written
    /// firmware is worse than a finished one, and the bootloader stays to take another try.
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    /// Device thread: WaitForBootloader, FirmwareWrite, FirmwareVerify, WaitForRestart, Idle.
    void progress(kq::ProgressStage stage, quint64 done, quint64 total);
    /// Owner's thread.
    void finished(kq::FirmwareUpdateOutcome outcome);

private:
    void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) override;
    FirmwareUpdateOutcome run(const QByteArray& image);
    /// Opens and identifies the programmer; type gets its type text.
    bool identify(QString* type);

    CQDDevice& m_device;
    DeviceThread& m_thread;
    const Clock& m_clock;
    bool m_running = false;
};

} // namespace kq

Q_DECLARE_METATYPE(kq::FirmwareUpdateOutcome)
