#pragma once

#include "app/OperationCodes.h"
#include "app/StatusText.h"
#include "catalogue/ChipRecord.h"
#include "link/StatusSink.h"

#include <QByteArray>
#include <QMutex>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

namespace kq {

class CMultiLanguage;
class CQDDevice;
class Clock;
class DataBuffer;
class SoundPlayer;

/// Runs the chip operations (erase, write, read, verify, the Auto sequence, self check and the
/// firmware download) and reports their outcome.
///
/// The engine lives on the owner's thread (the window's, or the command line's main thread), which
/// must run an event loop. Each operation runs on a worker thread of its own; at most one runs at a
/// time. Progress and texts reach the owner through the signals statusText, progressVisible and
/// progressChanged, emitted on the worker's thread: a window connects them with
/// Qt::BlockingQueuedConnection. The completion of a worker is handled on the owner's thread before
/// the worker ends; the owner then sees controlsEnabledChanged, statusShown and finally
/// operationCompleted when the engine is idle again.
class OperationEngine : public QObject, private StatusSink
{
    Q_OBJECT

public:
    OperationEngine(CQDDevice& device, const Clock& clock, DataBuffer& buffer,
                    const CMultiLanguage* texts = nullptr, QObject* parent = nullptr);
    ~OperationEngine() override;

    // --- state the owner keeps up to date ---
    void setCurrentChip(const ChipRecord* chip);
    const ChipRecord* currentChip() const { return m_chip; }
    void setIncludeOtp(bool include) { m_includeOtp = include; }
    bool includeOtp() const { return m_includeOtp; }
    void setConnected(bool connected) { m_connected = connected; }
    bool connected() const { return m_connected; }
    void setAutoSequence(const QStringList& steps) { m_autoSequence = steps; }
    const QStringList& autoSequence() const { return m_autoSequence; }
    void setSoundPlayer(SoundPlayer* player) { m_sound = player; }
    void setSoundEnabled(bool enabled) { m_soundEnabled = enabled; }
    void setTexts(const CMultiLanguage* texts) { m_texts = texts; }

    /// Called on the worker after a successful encoder write, before the completion is reported:
    /// the owner advances the serial number and rebuilds the image here (it runs while the worker
    /// still holds its access to the buffer).
    void setEncoderWrittenHook(std::function<void()> hook) { m_encoderWritten = std::move(hook); }

    // --- commands; each does nothing and returns false when not connected or busy ---
    bool erase();
    bool write();
    bool read();
    bool verify();
    bool autoProgram();
    /// Runs on the calling thread and shows its status at once.
    bool selfCheck();
    /// Downloads a firmware image through the bootloader on a worker (the bootloader must be
    /// connected; the wait for it is the owner's, see FirmwareUpdater).
    bool downloadFirmware(const QByteArray& image);

    bool busy() const { return m_busy; }
    bool controlsEnabled() const { return m_controlsEnabled; }
    int autoStepIndex() const { return m_autoStepIndex; }

    /// Shows a status code (0: the last one again, without its sound) with an elapsed time.
    void showStatus(StatusCode code, std::uint32_t elapsedMs = 0);
    /// The last status shown, as text in the current language.
    QString lastStatusText() const;
    StatusCode lastStatusCode() const { return m_lastCode; }

    /// Processes events until no worker runs.
    void waitForIdle();

signals:
    void statusText(int pane, const QString& text, bool redraw, bool replaceProgress);
    void progressVisible(bool visible);
    void progressChanged(int percent);
    void controlsEnabledChanged(bool enabled);
    /// A status code was shown: its text (may be empty) and code.
    void statusShown(quint32 code, const QString& text);
    /// A worker finished: the operation and its result bits (result | operation).
    void operationDone(quint32 operation, quint32 result);
    /// The command (single operation, whole Auto sequence, self check, firmware download) is over
    /// and the engine is idle. code is the final status code (0 when nothing was shown).
    void operationCompleted(quint32 code);
    /// The firmware download finished (the owner clears its connection flags and rescans).
    void firmwareDownloaded(bool success);

private:
    // StatusSink, called by the protocols on the worker
    void showText(int pane, const QString& text, bool redraw, bool replaceProgress) override;
    void showProgress(bool visible) override;
    void setProgress(int percent) override;

    bool startSingle(OperationCode op);
    void startWorker(OperationCode op);
    int runNextAutoStep();
    void setControlsEnabled(bool enable);

    std::uint32_t eraseWorker();
    std::uint32_t writeWorker();
    std::uint32_t readWorker();
    std::uint32_t verifyWorker();
    void handleOperationDone(OperationCode op, std::uint32_t result);
    void finish(StatusCode code);

    CQDDevice& m_device;
    const Clock& m_clock;
    DataBuffer& m_buffer;
    const CMultiLanguage* m_texts;
    SoundPlayer* m_sound = nullptr;
    std::function<void()> m_encoderWritten;

    const ChipRecord* m_chip = nullptr;
    std::atomic<bool> m_includeOtp{false};
    std::atomic<bool> m_connected{false};
    QStringList m_autoSequence{QStringLiteral("ERASE"), QStringLiteral("WRITE"), QStringLiteral("VERIFY")};
    std::atomic<int> m_autoStepIndex{-1};
    bool m_autoStepInvalid = false; ///< the sequence met a step name it does not know
    std::atomic<std::uint64_t> m_startMs{0};
    std::atomic<int> m_lastProgress{-1}; ///< last position passed on; -1 after the bar was shown or hidden
    bool m_soundEnabled = true;
    bool m_controlsEnabled = true;
    std::atomic<bool> m_busy{false};
    QList<QPointer<QThread>> m_workers; ///< threads not yet known to have ended
    QByteArray m_firmwareImage;

    StatusCode m_lastCode = 0;
    std::uint32_t m_lastElapsed = 0;
};

} // namespace kq
