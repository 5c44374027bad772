#pragma once

#include "app/OperationCodes.h"
#include "production/OperationRecord.h"
#include "production/ProductionStore.h"
#include "production/Project.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kq {

class DataBuffer;
class OperationEngine;
class OperationRecorder;
class StoreClient;
struct ChipRecord;

/// How one part of a production ended.
struct PartOutcome
{
    QString result; ///< "pass", "fail" or "cancelled"
    std::optional<QString> serial;
    QString text; ///< the status text (English), or why the part could not be started
    StatusCode code = 0;
    std::int64_t modelledMs = 0;
    std::int64_t realMs = 0;
    bool passed() const { return result == QLatin1String("pass"); }
};

/// Programs a project's parts one after another on one session (both programs use it).
///
/// prepare() builds the project's image into the buffer, sets the engine's chip, Auto steps and
/// OTP choice, and marks what this station left reserved when it was last killed as abandoned.
/// Each startPart() then: reserves the part's serial in the store (before anything is
/// programmed), puts it into the buffer at the rule's address (an HCS part: builds the encoder
/// image with it), runs the Auto sequence, and ends the reservation as confirmed (passed) or
/// failed (failed or cancelled) together with the part's log line, in one transaction. A part
/// passes only when that transaction went through: if the store cannot be written the part is
/// reported failed with the store's error and storeFailed says production must stop.
///
/// Everything runs on the owner's thread without waiting: the store on its thread, the
/// programmer on the device thread.
///
/// The run sets the engine's chip, Auto sequence and OTP choice and fills the buffer; while it
/// lives the owner changes none of them and has no EncoderProduction on the engine (an HCS
/// project's serial comes from the store, built into the image by the run).
///
/// Destroy the run before the StoreClient: the destructor queues the end of a running part's
/// reservation on the client, which runs it before it closes the store.
class ProductionRun : public QObject
{
    Q_OBJECT

public:
    /// recorder provides each part's log record (it is paused while the run lives); chip is the
    /// project's chip as the catalogue has it.
    ProductionRun(OperationEngine& engine, DataBuffer& buffer, StoreClient& store,
                  OperationRecorder& recorder, Project project, QString projectPath, const ChipRecord& chip,
                  QObject* parent = nullptr);
    /// A part still running is cancelled and its serial marked failed ("station stopped").
    ~ProductionRun() override;

    void prepare();
    /// False (and nothing done) before prepared, while a part runs, or after storeFailed.
    bool startPart();
    /// Cancels the running part: it ends as cancelled, its serial as failed.
    void stop();

    bool ready() const;
    /// A part runs, or prepare() waits for the store.
    bool busy() const;
    /// prepare() waits for the store; no part has started and nothing is reserved.
    bool preparing() const { return m_preparing; }
    int passedCount() const;
    int failedCount() const;
    /// The serial the next part would get as the store last answered (may be taken by another
    /// station first); empty without a serial rule.
    QString nextSerialHint() const;
    /// The engine the parts run on (its progress signal shows how far the running part is).
    OperationEngine& engine() const { return m_engine; }

signals:
    void prepared(bool ok, const QString& error);
    void partStarted(const QString& serial);
    void partFinished(const kq::PartOutcome& outcome);
    /// The store could not be written or read: production must stop (the text says why).
    void storeFailed(const QString& error);

private:
    struct Part;
    void abandoned(int count, const QString& error, std::optional<std::uint64_t> next);
    void reserved(std::optional<SerialReservation> reservation, const QString& error);
    void programPart();
    void partCompleted(quint32 code);
    /// Ends the running part: its reservation (if any) and log line in one store transaction.
    void finishPart(OperationRecord record, const PartOutcome& outcome);
    void partEnded(const PartOutcome& outcome, const QString& storeError);
    /// A log record for a part that never reached the programmer.
    OperationRecord recordWithout(const QString& result, const QString& text) const;
    QString serialText(std::uint64_t index) const;
    bool putSerial(const SerialReservation& reservation, QString* error);

    OperationEngine& m_engine;
    DataBuffer& m_buffer;
    StoreClient& m_store;
    OperationRecorder& m_recorder;
    Project m_project;
    QString m_projectPath;
    const ChipRecord& m_chip;

    QByteArray m_image; ///< the project's image, as every part starts from it
    QStringList m_list; ///< a list rule's serials
    QString m_sequence;
    bool m_preparing = false;
    bool m_ready = false;
    bool m_busy = false;
    bool m_stopRequested = false;
    bool m_storeFailed = false;
    int m_passed = 0;
    int m_failed = 0;
    QString m_hint;
    std::shared_ptr<Part> m_part; ///< the running part (shared with the store's thread)
    QElapsedTimer m_partTimer;
};

} // namespace kq
