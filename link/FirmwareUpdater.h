#pragma once

#include <QByteArray>
#include <QString>

namespace kq {

class CQDDevice;
class StatusSink;

/// The wait for the programmer's bootloader before a firmware download, driven by the owner's
/// 100 ms ticks: Idle -> WaitingForBootloader -> Downloading -> Idle. It has no thread and no
/// timer; the owner stops its timer and starts the download worker when a tick says so.
class FirmwareUpdater
{
public:
    static constexpr int kTickIntervalMs = 100;
    /// Ticks without a connected programmer before the wait gives up (5 s).
    static constexpr int kMaxWaitTicks = 50;

    enum class State
    {
        Idle,
        WaitingForBootloader,
        Downloading,
    };

    /// What the owner does after a tick.
    enum class TickResult
    {
        KeepWaiting,   ///< keep the timer running
        StartDownload, ///< stop the timer and run download() on a worker
        TimedOut,      ///< stop the timer and enable the controls; the image is gone
        NotWaiting,    ///< a stray tick outside the wait; stop the timer
    };

    /// sink may be null.
    FirmwareUpdater(CQDDevice& device, StatusSink* sink);

    State state() const { return m_state; }
    int waitTicks() const { return m_waitTicks; }
    const QByteArray& image() const { return m_image; }

    /// Takes the update file's bytes, shows "Waiting for connection.." with the progress bar, and
    /// starts waiting. Any length is taken: a short image fails later, in the download, after the
    /// programmer has been switched to its bootloader.
    void start(const QByteArray& image);
    /// One tick of the wait, given the connection monitor's state.
    TickResult tick(bool connected, const QString& programmerType);
    /// Runs the download of the image; call it on a worker after StartDownload.
    bool download();
    /// The download has been reported to the user: drops the image and goes back to Idle.
    void finished();

private:
    CQDDevice& m_device;
    StatusSink* m_sink;
    State m_state = State::Idle;
    int m_waitTicks = 0;
    QByteArray m_image;
};

} // namespace kq
