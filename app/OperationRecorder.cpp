/*
 * Turns each engine command into one operation-log record. commandStarted, run on the engine's
 * commandStarted signal, notes the steps, the chip and a timer, and hashes the buffer when the
 * command writes it or checks against it. commandCompleted, run on operationCompleted, builds the
 * record through recordFor and hands it to the store's thread, whose reply emits logged or
 * logFailed. A buffer larger than kOwnerDigestBytes is hashed by an earlier store job into
 * m_lateDigest. completeDigest copies that digest into the record inside the later logging job,
 * which the store's queue runs after the hashing job.
 */
#include "app/OperationRecorder.h"

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/StoreClient.h"
#include "buffer/DataBuffer.h"
#include "buffer/ImageDigest.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>

#include <utility>

namespace kq {

namespace {

QString digestOf(const std::uint8_t* data, std::size_t size)
{
    // Returns the SHA-256 of the bytes as hex text, so an empty buffer still yields the digest of
    // no bytes.
    Sha256 sha;
    sha.add(data, size);
    return QString::fromLatin1(sha.result().toHex());
}

/// Whether a command of these steps writes the buffer to the chip or checks the chip against it.
bool usesBuffer(const QString& steps)
{
    // Matches whole step names only: "ERASE|WRITE|VERIFY" and "COMPARE" use the buffer, while
    // "READ" or "ERASE" alone leave the record without a digest.
    const QStringList names = steps.split(QLatin1Char('|'));
    return names.contains(QLatin1String("WRITE")) || names.contains(QLatin1String("VERIFY")) ||
           names.contains(QLatin1String("COMPARE"));
}

} // namespace

OperationRecorder::OperationRecorder(OperationEngine& engine, const ConnectionController& connection,
                                     DataBuffer& buffer, StoreClient& store, QString station, QObject* parent)
    : QObject(parent), m_engine(engine), m_connection(connection), m_buffer(buffer), m_store(store),
      m_station(std::move(station))
{
    connect(&m_engine, &OperationEngine::commandStarted, this, &OperationRecorder::commandStarted);
    connect(&m_engine, &OperationEngine::operationCompleted, this, &OperationRecorder::commandCompleted);
}

OperationRecorder::~OperationRecorder() = default;

void OperationRecorder::commandStarted(const QString& steps)
{
    // Every field of the previous command is reset here, so a record never mixes two commands.
    m_running = true;
    m_steps = steps;
    m_timer.start();
    m_realMs = 0;
    m_digest.clear();
    m_lateDigest.reset();
    const ChipRecord* chip = m_engine.currentChip();
    m_chip =
        chip ? QStringLiteral("%1 %2 %3").arg(chip->typeName, chip->manufacturer, chip->chipName) : QString();
    if (!usesBuffer(steps))
        return;
    // The buffer as the command takes it: a write or verify does not change it while it runs.
    const std::uint32_t size = m_buffer.bufferSize();
    const std::uint8_t* bytes = m_buffer.constData();
    // The limit is inclusive: exactly 1 MiB is hashed here, and 1 MiB plus one byte goes to the
    // store's thread.
    if (size <= kOwnerDigestBytes) {
        m_digest = digestOf(bytes, size);
        return;
    }
    // A large flash's image is hashed on the store's thread; its log line is queued after this
    // job, so the digest is there when the line is stored.
    auto digest = std::make_shared<QString>();
    m_lateDigest = digest;
    // The job hashes its own copy, so the owner may change or resize the buffer once the command
    // is over without touching the bytes being hashed.
    QByteArray copy(reinterpret_cast<const char*>(bytes), qsizetype(size));
    m_store.call<bool>(
        [digest, copy](ProductionStore*, const QString&) {
            *digest =
                digestOf(reinterpret_cast<const std::uint8_t*>(copy.constData()), std::size_t(copy.size()));
            return true;
        },
        {});
}

void OperationRecorder::completeDigest(OperationRecord& record, const std::shared_ptr<const QString>& digest)
{
    if (record.imageSha256.isEmpty() && digest)
        record.imageSha256 = *digest;
}

OperationRecord OperationRecorder::recordFor(StatusCode code) const
{
    OperationRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.station = m_station;
    const ConnectionController::State& state = m_connection.state();
    r.programmer = m_simulated ? QStringLiteral("simulated") : state.programmerType;
    if (!m_programmerPath.isEmpty())
        r.programmer += QLatin1Char(' ') + m_programmerPath;
    r.firmware = state.programmerVersion;
    r.chip = m_chip;
    r.imageSha256 = m_digest;
    r.steps = m_steps;
    // Cancelled outranks every other bit; a pass needs Success without Fail, and anything else,
    // code 0 included, is a fail.
    if (code & bits(OperationResult::Cancelled))
        r.result = QStringLiteral("cancelled");
    else if ((code & bits(OperationResult::Success)) && !(code & bits(OperationResult::Fail)))
        r.result = QStringLiteral("pass");
    else
        r.result = QStringLiteral("fail");
    // The engine's text is used only when it belongs to this code, or when the caller passes 0 for
    // whatever was shown last; otherwise the text stays empty rather than describing another
    // status.
    r.text = m_engine.lastStatusCode() == code || code == 0 ? m_engine.lastStatusTextEnglish() : QString();
    r.modelledMs = m_engine.lastElapsedMs();
    // While a command runs, the live timer gives its time so far; after it completes, the time
    // frozen by commandCompleted is used.
    r.realMs = m_running && m_timer.isValid() ? m_timer.elapsed() : m_realMs;
    r.project = m_project;
    return r;
}

void OperationRecorder::commandCompleted(quint32 code)
{
    // Self check and chip detection never emit commandStarted, so nothing is running and no record
    // is made.
    if (!m_running)
        return; // self check or chip detection: not an operation on a part
    // The time is frozen before the paused check, so a production run's recordFor still sees this
    // command's real time.
    m_realMs = m_timer.elapsed();
    m_running = false;
    if (m_paused || code == 0)
        return; // an empty Auto sequence did nothing
    OperationRecord record = recordFor(code);
    std::shared_ptr<const QString> late = m_lateDigest;
    QPointer<OperationRecorder> self(this);
    using Answer = std::pair<QString, OperationRecord>; // error (empty: stored), the line stored
    m_store.call<Answer>(
        [record, late](ProductionStore* store, const QString& openError) mutable {
            if (!store)
                return Answer{openError.isEmpty() ? QStringLiteral("the production store is not open")
                                                  : openError,
                              record};
            // Runs on the store's thread after the hashing job queued at the start, so a large
            // buffer's digest is filled in by now.
            completeDigest(record, late);
            QString error;
            if (!store->appendLog(record, &error))
                return Answer{error.isEmpty() ? QStringLiteral("the operation log could not be written")
                                              : error,
                              record};
            return Answer{QString(), record};
        },
        [self](Answer answer) {
            // The reply may arrive after the recorder is gone; the guarded pointer then drops it.
            if (!self)
                return;
            if (answer.first.isEmpty())
                emit self->logged(answer.second);
            else
                emit self->logFailed(answer.first);
        });
}

} // namespace kq
