#pragma once

#include "app/AutoSteps.h"
#include "app/OperationCodes.h"
#include "app/StatusText.h"
#include "buffer/ByteDiff.h"
#include "catalogue/ChipRecord.h"
#include "link/ChipDetection.h"
#include "link/Progress.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <optional>
#include <functional>
#include <memory>
#include <vector>

namespace kq {

/// What a compare of the chip with the buffer found.
struct ChipComparison
{
    /// One differing byte: its position in the buffer, the chip's value and the buffer's.
    struct Byte
    {
        std::uint64_t address;
        std::uint8_t chip;
        std::uint8_t buffer;
    };
    /// How many differing bytes are listed in first at most.
    static constexpr std::size_t kListed = 64;

    ByteDiff diff;
    std::vector<Byte> first; ///< the first differing bytes, up to kListed
};

class BufferModel;
class ChipCatalogue;
class CMultiLanguage;
class CQDDevice;
class Clock;
class DataBuffer;
class DeviceThread;
class SoundPlayer;

/// Runs the chip operations (erase, write, read, verify, the Auto sequence, self check and chip
/// detection) on the device thread and reports their outcome.
///
/// Thread contract. The engine lives on its owner's thread (the window's, or the command line's
/// main thread), which runs an event loop; every command and setter is called there and returns at
/// once. Exactly one signal comes from the device thread:
///   - progress: connect it queued or blocking-queued (a window may want each report shown before
///     the worker goes on; the engine sends one per percent, not one per block).
/// Every other signal is emitted on the owner's thread, never on the worker: controlsEnabledChanged,
/// statusShown, operationDone, operationCompleted, chipDetected, programmerRestarted. Connect them
/// directly (auto); a blocking-queued connection to a receiver on the owner's thread deadlocks.
///
/// Cancellation: cancel() sets the device thread's token; the running protocol stops at its next
/// block or poll, and an Auto sequence starts no further step. The result is Cancelled, with its
/// own status text, never Success or a plain Fail. A cancelled read leaves the buffer as it was;
/// a cancelled erase tells the user that the chip is now partly erased, a cancelled write that it
/// is partly written.
///
/// A step that fails while the programmer is no longer on the bus fails with Disconnected, so its
/// status says why.
class OperationEngine : public QObject, private ProgressSink
{
    Q_OBJECT

public:
    /// texts may be null (English). The engine uses device only on thread. clock measures the
    /// elapsed times shown with the results (nothing waits on it).
    OperationEngine(CQDDevice& device, DeviceThread& thread, const Clock& clock, DataBuffer& buffer,
                    const CMultiLanguage* texts = nullptr, QObject* parent = nullptr);
    /// Cancels a running command and waits for it (the device thread is shut down then).
    ~OperationEngine() override;

    // --- state the owner keeps up to date ---
    void setCurrentChip(const ChipRecord* chip) { m_chip = chip; }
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
    /// The editor's model over the engine's buffer (null: none). While a command runs the model is
    /// busy (the editor is read-only); bytes a read or the encoder serial advance changed are
    /// announced through it. A command does not start while the model is busy for another reason
    /// (a file being saved).
    void setBufferModel(BufferModel* model);
    BufferModel* bufferModel() const { return m_model; }

    /// Called on the owner's thread after an encoder part was written and read back equal, before
    /// the result is shown: the owner advances the serial and rebuilds the image here, so that the
    /// next part is ready by the time the user hears of this one.
    void setEncoderWrittenHook(std::function<void()> hook) { m_encoderWritten = std::move(hook); }
    /// Called on the owner's thread before an encoder part is written (alone or as an Auto step):
    /// the owner reserves the part's serial and builds it into the image here. When it returns
    /// false the part is not written and the step fails, its status naming the reason it gave.
    void setEncoderWriteStartingHook(std::function<bool(QString* reason)> hook)
    {
        m_encoderWriteStarting = std::move(hook);
    }
    /// Asked on the owner's thread when an erase or write ends: a non-empty text means the chip
    /// does not hold what the step reported (the simulated programmer could not save its image).
    /// The step then fails, and its status names the text.
    void setChipStorageCheck(std::function<QString()> check) { m_chipStorageCheck = std::move(check); }

    // --- commands; each returns false and does nothing when not connected or busy ---
    bool erase();
    bool write();
    bool read();
    bool verify();
    /// Reads the chip (and its OTP area when included) and tells whether every byte is 0xFF; the
    /// status names the first byte that is not. Encoders are refused: they have no erased state.
    bool blankCheck();
    /// Reads the chip into an area of its own, never into the buffer, and compares it with the
    /// buffer; the outcome is lastComparison() once comparisonReady has come.
    bool compareChip();
    bool autoProgram();
    bool selfCheck();
    /// Reads the chip's ID bytes and looks them up in catalogue (which must outlive the command);
    /// the answer comes with chipDetected.
    bool detectChip(const ChipCatalogue& catalogue);
    /// Asks the running command to stop; nothing when idle.
    void cancel();

    bool busy() const { return m_busy; }
    bool controlsEnabled() const { return m_controlsEnabled; }
    int autoStepIndex() const { return m_autoStepIndex; }

    /// Shows a status code (0: the last one again, without its sound) with an elapsed time. "Not
    /// connected" (1) does not replace a failure that already says the programmer was disconnected.
    void showStatus(StatusCode code, std::uint32_t elapsedMs = 0);
    /// The last status shown, as text in the current language.
    QString lastStatusText() const;
    /// The last status shown, as text in English (for the operation log).
    QString lastStatusTextEnglish() const;
    StatusCode lastStatusCode() const { return m_lastCode; }
    /// Where the last status's difference is (and how many bytes differ).
    const StatusDetail& lastStatusDetail() const { return m_lastDetail; }
    /// The outcome of the last compareChip that read the whole chip; null before one did.
    std::shared_ptr<const ChipComparison> lastComparison() const { return m_lastComparison; }
    std::uint32_t lastElapsedMs() const { return m_lastElapsed; }

signals:
    /// A chip command (erase, write, read, verify, blank check, compare or the Auto sequence)
    /// started: its step names as the Auto sequence spells them, "WRITE" or "ERASE|WRITE|VERIFY"
    /// ("COMPARE" for a compare). operationCompleted ends it.
    void commandStarted(const QString& steps);
    /// Device thread. stage Idle ends the display.
    void progress(kq::ProgressStage stage, quint64 done, quint64 total);
    void controlsEnabledChanged(bool enabled);
    /// A status code was shown: its text (may be empty) and code.
    void statusShown(quint32 code, const QString& text);
    /// A step finished: the operation and its result bits (result | operation).
    void operationDone(quint32 operation, quint32 result);
    /// The command (single operation, whole Auto sequence, self check, detection) is over and the
    /// engine is idle. code is the final status code (0 when nothing was shown).
    void operationCompleted(quint32 code);
    void chipDetected(const kq::ChipDetectionResult& result);
    /// A compareChip read the whole chip: lastComparison() holds what it found. Comes before the
    /// command's status.
    void comparisonReady();
    /// A cancel stopped a transfer half-way and the programmer was restarted to bring it back in
    /// step: the connection must be made again, as after a replug.
    void programmerRestarted();

private:
    // ProgressSink, called by the protocols on the device thread
    void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) override;

    bool startSingle(OperationCode op);
    bool begin();
    void startStep(OperationCode op);
    int runNextAutoStep();
    void setControlsEnabled(bool enable);

    /// What a step works on, copied when it starts.
    struct Job
    {
        const ChipRecord* chip;
        bool includeOtp;
        bool connected;
    };
    /// What a step found beyond its result bits.
    struct StepFindings
    {
        StatusDetail detail;
        std::shared_ptr<const ChipComparison> comparison;
    };
    std::uint32_t runStep(OperationCode op, const Job& job, StepFindings& found);
    std::uint32_t eraseWorker(const Job& job);
    std::uint32_t writeWorker(const Job& job);
    std::uint32_t readWorker(const Job& job);
    std::uint32_t verifyWorker(const Job& job, StepFindings& found);
    /// What stops a blank check or compare before the programmer is asked (no connection, no
    /// chip, a family whose contents are not read back); nothing when it may go on.
    static std::optional<std::uint32_t> readBackRefusal(const Job& job, const char* what);
    std::uint32_t blankCheckWorker(const Job& job, StepFindings& found);
    std::uint32_t compareWorker(const Job& job, StepFindings& found);
    /// Cancelled, or failedResult when the protocol stopped for another reason.
    std::uint32_t stopped(std::uint32_t failedResult) const;
    void handleOperationDone(OperationCode op, std::uint32_t result, bool restarted,
                             const StepFindings& found);
    void finish(StatusCode code);

    CQDDevice& m_device;
    DeviceThread& m_thread;
    const Clock& m_clock;
    DataBuffer& m_buffer;
    const CMultiLanguage* m_texts;
    SoundPlayer* m_sound = nullptr;
    BufferModel* m_model = nullptr;
    std::function<void()> m_encoderWritten;
    std::function<bool(QString*)> m_encoderWriteStarting;
    std::function<QString()> m_chipStorageCheck;

    const ChipRecord* m_chip = nullptr;
    bool m_includeOtp = false;
    bool m_connected = false;
    QStringList m_autoSequence = QString::fromLatin1(kDefaultAutoSequence).split(QLatin1Char('|'));
    int m_autoStepIndex = -1;
    OperationCode m_lastStep = OperationCode::Erase;
    bool m_autoStepInvalid = false; ///< the sequence met a step name it does not know
    std::uint64_t m_startMs = 0;
    bool m_soundEnabled = true;
    bool m_controlsEnabled = true;
    bool m_busy = false;
    bool m_bufferChanged = false; ///< a step changed the bytes: the model hears of it at the end

    // Worker side: the stage and percentage last passed on, so the owner hears of each only once.
    ProgressStage m_lastStage = ProgressStage::Idle;
    int m_lastPercent = -1;

    StatusCode m_lastCode = 0;
    std::uint32_t m_lastElapsed = 0;
    StatusDetail m_detail;     ///< what the next status shown names
    StatusDetail m_lastDetail; ///< what the last status shown names
    QString m_reason;          ///< why the step that ends next failed, beyond its code
    QString m_lastReason;      ///< the reason the last status shown names
    std::shared_ptr<const ChipComparison> m_lastComparison;
};

} // namespace kq
