/*
 * Runs production of one project on one chip. prepare checks the project against the chip, builds
 * the image and loads it into the buffer, then abandons this station's stale reservations on the
 * store's thread before reporting through prepared. startPart reserves a serial there, unless the
 * project has none; reserved writes it into a fresh copy of the image through putSerial, and
 * programPart starts the engine's Auto sequence. partCompleted, finishPart and partEnded then end
 * the serial in the store as confirmed or failed and count the part. The shared Part carries the
 * reservation between the two threads, and the recorder stays paused for the run's life, so parts
 * are logged only with their serials.
 */
#include "app/ProductionRun.h"

#include "app/OperationEngine.h"
#include "app/OperationRecorder.h"
#include "app/StoreClient.h"
#include "buffer/BufferModel.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipRecord.h"
#include "encoder/EncoderImage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <cstring>
#include <utility>

namespace kq {

/// The part being made. The owner's thread keeps the reservation it was answered; the store's
/// thread keeps what it did (the row reserved, whether the part's end is stored), so that a run
/// destroyed mid-part can still end the reservation there, in order after everything queued.
struct ProductionRun::Part
{
    // owner's thread
    std::optional<SerialReservation> reservation;
    // True from just before autoProgram is called until this part's operationCompleted is handled;
    // only then does partCompleted accept a completion as this part's.
    bool programming = false;
    // store's thread
    std::int64_t storeId = 0;
    // Set on the store's thread by the reservation job; a zero storeId means nothing is reserved,
    // and the part is logged as a plain record instead.
    QString storeValue;
    // Set once the part's end is stored, so the destructor's job does not end the same serial a
    // second time.
    bool storeDone = false;
};

namespace {

constexpr std::uint64_t kEncoderSerialMax = 0x0FFFFFFF; // the encoder's 28 serial bits

QString chipText(const QString& type, const QString& maker, const QString& name)
{
    return QStringLiteral("%1 %2 %3").arg(type, maker, name);
}

} // namespace

ProductionRun::ProductionRun(OperationEngine& engine, DataBuffer& buffer, StoreClient& store,
                             OperationRecorder& recorder, Project project, QString projectPath,
                             const ChipRecord& chip, QObject* parent)
    : QObject(parent), m_engine(engine), m_buffer(buffer), m_store(store), m_recorder(recorder),
      m_project(std::move(project)), m_projectPath(std::move(projectPath)), m_chip(chip)
{
    // The run logs its parts itself, with their serials, so the recorder's own per-command line
    // would duplicate them.
    m_recorder.setPaused(true);
    m_recorder.setProject(QFileInfo(m_projectPath).fileName());
    connect(&m_engine, &OperationEngine::operationCompleted, this, &ProductionRun::partCompleted);
}

ProductionRun::~ProductionRun()
{
    // From here on, a command that completes is no longer taken as a part by partCompleted.
    disconnect(&m_engine, nullptr, this, nullptr);
    if (m_busy && m_part) {
        // The part is not finished: it is stopped, and its serial is failed on the store's
        // thread after whatever is queued there (its reservation included).
        const bool programming = m_part->programming && m_engine.busy();
        if (programming)
            m_engine.cancel();
        OperationRecord record =
            recordWithout(QStringLiteral("cancelled"), QStringLiteral("station stopped"));
        std::shared_ptr<Part> part = m_part;
        m_store.call<bool>(
            [part, record](ProductionStore* store, const QString&) mutable {
                // When the reservation job failed, or the part's end was already stored, there is
                // nothing to fail; the job still runs after the reservation job, so storeId is set
                // by now if a serial was granted.
                if (!store || part->storeDone || part->storeId == 0)
                    return false;
                record.serial = part->storeValue;
                QString error;
                part->storeDone = store->finishSerial(part->storeId, SerialState::Failed,
                                                      QStringLiteral("station stopped"), record, &error);
                return part->storeDone;
            },
            {});
        if (programming) {
            // The cancelled command still completes: it is this part's, not an operation to log.
            OperationRecorder* recorder = &m_recorder;
            // Qt calls slots in the order they were connected, so the recorder's own handler,
            // connected when the recorder was built, still sees it paused and skips the cancelled
            // command; only afterwards does this lambda resume logging.
            connect(
                &m_engine, &OperationEngine::operationCompleted, &m_recorder,
                [recorder] {
                    recorder->setPaused(false);
                    recorder->setProject(QString());
                },
                Qt::SingleShotConnection);
            return;
        }
    }
    m_recorder.setPaused(false);
    m_recorder.setProject(QString());
}

bool ProductionRun::ready() const
{
    return m_ready && !m_storeFailed;
}

bool ProductionRun::busy() const
{
    return m_busy || m_preparing;
}

int ProductionRun::passedCount() const
{
    return m_passed;
}

int ProductionRun::failedCount() const
{
    return m_failed;
}

QString ProductionRun::nextSerialHint() const
{
    return m_hint;
}

void ProductionRun::prepare()
{
    if (m_ready || m_preparing)
        return;
    // Each refusal is reported through prepared(false, reason) and leaves the run not ready.
    const auto refuse = [this](const QString& error) { emit prepared(false, error); };
    if (m_engine.busy())
        return refuse(QStringLiteral("the programmer is busy with another operation"));

    const Project& p = m_project;
    if (p.chipType != m_chip.typeName || p.chipManufacturer != m_chip.manufacturer ||
        p.chipName != m_chip.chipName)
        return refuse(QStringLiteral("the project is for %1, not for %2")
                          .arg(chipText(p.chipType, p.chipManufacturer, p.chipName),
                               chipText(m_chip.typeName, m_chip.manufacturer, m_chip.chipName)));
    const bool encoder = m_chip.family() == ChipFamily::HoppingCode;
    if (encoder && !p.encoder)
        return refuse(QStringLiteral("%1 is an encoder: the project needs its encoder parameters")
                          .arg(m_chip.chipName));
    if (!encoder && p.encoder)
        return refuse(
            QStringLiteral("the project has encoder parameters, but %1 is no encoder").arg(m_chip.chipName));
    if (p.includeOtp && m_chip.otpSize == 0)
        return refuse(
            QStringLiteral("the project includes the OTP area, but %1 has none").arg(m_chip.chipName));
    // Buffer sizes are 32-bit, so a length of zero or one above 0xFFFFFFFF cannot be loaded.
    const std::uint64_t length = m_chip.operationLength(p.includeOtp);
    if (length == 0 || length > 0xFFFFFFFFull)
        return refuse(QStringLiteral("the chip record of %1 has no usable size").arg(m_chip.chipName));
    const auto capacity = std::uint32_t(length);
    QString error;
    if (!validateSerialRule(p.serial, &error))
        return refuse(error);
    const QString folder = QFileInfo(m_projectPath).absolutePath();
    if (encoder) {
        if (p.serial.kind == SerialRule::Kind::List)
            return refuse(QStringLiteral("an encoder's serial comes from a counter, not from a list"));
        // The encoder image is built from an all-0xFF area using the project's encoder parameters;
        // putSerial later rebuilds it per part with that part's serial.
        m_image = QByteArray(qsizetype(capacity), char(0xFF));
        KeyGenerator keys;
        rebuildEncoderImage({reinterpret_cast<std::uint8_t*>(m_image.data()), std::size_t(m_image.size())},
                            m_chip.chipName, *p.encoder, keys);
    } else {
        std::optional<QByteArray> image = projectBufferImage(p, folder, capacity, &error);
        if (!image)
            return refuse(error);
        m_image = std::move(*image);
        // The sum is taken in 64 bits, so it cannot wrap: a 4-byte serial at 0x1FFE on a
        // 0x2000-byte chip ends at 0x2002 and is refused.
        if (p.serial.kind != SerialRule::Kind::None &&
            std::uint64_t(p.serial.address) + std::uint64_t(p.serial.length) > capacity)
            return refuse(QStringLiteral("the serial at 0x%1 (%2 bytes) lies beyond the %3 bytes of %4")
                              .arg(p.serial.address, 0, 16)
                              .arg(p.serial.length)
                              .arg(capacity)
                              .arg(m_chip.chipName));
    }
    if (p.serial.kind == SerialRule::Kind::List) {
        // A relative list path is taken from the project file's folder.
        const QString listPath = QDir::isAbsolutePath(p.serial.listFile)
                                     ? p.serial.listFile
                                     : QDir(folder).filePath(p.serial.listFile);
        std::optional<QStringList> list = readSerialList(listPath, p.serial.listColumn, p.serial, &error);
        if (!list)
            return refuse(error);
        m_list = std::move(*list);
    }
    // The sequence name falls back to the project's name, then to the file's name without its last
    // suffix: "door.v2.kqp" gives "door.v2".
    m_sequence = !p.serial.sequence.isEmpty() ? p.serial.sequence
                 : !p.name.isEmpty()          ? p.name
                                              : QFileInfo(m_projectPath).completeBaseName();

    // The buffer holds the project's image; an editor over it hears of the new bytes.
    if (BufferModel* model = m_engine.bufferModel()) {
        // Writing through the model lets an open editor show the new bytes; the buffer is resized
        // only when its size differs.
        if (model->size() != capacity && model->resetBuffer(capacity) != BufferError::None)
            return refuse(QStringLiteral("not enough memory for the %1 bytes of %2")
                              .arg(capacity)
                              .arg(m_chip.chipName));
        model->write(0, m_image);
    } else {
        if (m_buffer.bufferSize() != capacity)
            m_buffer.resetBuffer(capacity);
        BufferAccess access(m_buffer);
        std::memcpy(access.data(), m_image.constData(), std::size_t(capacity));
    }
    m_engine.setCurrentChip(&m_chip);
    m_engine.setAutoSequence(p.autoSteps);
    m_engine.setIncludeOtp(p.includeOtp);

    // What this station left reserved when it was last killed is recorded as abandoned first.
    m_preparing = true;
    struct Answer
    {
        int abandoned = -1;
        QString error;
        std::optional<std::uint64_t> next;
    };
    QPointer<ProductionRun> self(this);
    const QString station = m_recorder.station();
    const QString sequence = m_sequence;
    m_store.call<Answer>(
        [station, sequence](ProductionStore* store, const QString& openError) {
            Answer answer;
            if (!store) {
                answer.error = openError;
                return answer;
            }
            // A negative count is the store's failure; the next index is asked only after the
            // stale reservations have been dealt with.
            answer.abandoned = store->abandonStaleReservations(station, &answer.error);
            if (answer.abandoned >= 0)
                answer.next = store->nextIndex(sequence, nullptr);
            return answer;
        },
        [self](Answer answer) {
            if (self)
                self->abandoned(answer.abandoned, answer.error, answer.next);
        });
}

void ProductionRun::abandoned(int count, const QString& error, std::optional<std::uint64_t> next)
{
    m_preparing = false;
    if (count < 0) {
        // A store that failed here keeps ready() false for the run's whole life.
        m_storeFailed = true;
        const QString text = error.isEmpty() ? QStringLiteral("the production store cannot be used") : error;
        emit prepared(false, text);
        emit storeFailed(text);
        return;
    }
    m_ready = true;
    // The hint is shown only for projects that have a serial rule.
    if (next && m_project.serial.kind != SerialRule::Kind::None)
        m_hint = serialText(*next);
    emit prepared(true, QString());
}

QString ProductionRun::serialText(std::uint64_t index) const
{
    // Out-of-range list indices and counter values that cannot be made both give an empty text.
    if (m_project.serial.kind == SerialRule::Kind::List)
        return index < std::uint64_t(m_list.size()) ? m_list.at(qsizetype(index)) : QString();
    if (m_project.serial.kind == SerialRule::Kind::Counter) {
        const std::optional<std::uint64_t> value = counterValue(m_project.serial, index, nullptr);
        return value ? QString::number(*value) : QString();
    }
    return {};
}

bool ProductionRun::startPart()
{
    // Besides the run's own state, the engine must be idle, since the part is programmed through
    // it.
    if (!m_ready || m_busy || m_preparing || m_storeFailed || m_engine.busy())
        return false;
    m_busy = true;
    m_stopRequested = false;
    m_part = std::make_shared<Part>();
    m_partTimer.start();
    // No reservation is made; the part keeps storeId 0, so its end is appended to the log instead
    // of ending a serial.
    if (m_project.serial.kind == SerialRule::Kind::None) {
        // Every part gets the project's image as it is.
        QString error;
        if (!putSerial({}, &error)) {
            PartOutcome outcome;
            outcome.result = QStringLiteral("fail");
            outcome.text = error;
            // The part still counts as started and ended: true is returned, and the outcome comes
            // through partFinished.
            m_storeFailed = true; // production cannot go on with this buffer
            finishPart(recordWithout(outcome.result, outcome.text), outcome);
            return true;
        }
        emit partStarted(QString());
        programPart();
        return true;
    }

    SerialRequest request;
    request.sequence = m_sequence;
    request.station = m_recorder.station();
    if (m_project.serial.kind == SerialRule::Kind::List)
        request.limit = std::uint64_t(m_list.size());
    const SerialRule rule = m_project.serial;
    const QStringList list = m_list;
    // The rule and list are captured by value, so the store's thread never reads the run's
    // members.
    request.valueText = [rule, list](std::uint64_t index) -> QString {
        if (rule.kind == SerialRule::Kind::List)
            return index < std::uint64_t(list.size()) ? list.at(qsizetype(index)) : QString();
        const std::optional<std::uint64_t> value = counterValue(rule, index, nullptr);
        return value ? QString::number(*value) : QString();
    };
    using Answer = std::pair<std::optional<SerialReservation>, QString>;
    std::shared_ptr<Part> part = m_part;
    QPointer<ProductionRun> self(this);
    m_store.call<Answer>(
        [request, part](ProductionStore* store, const QString& openError) {
            if (!store)
                return Answer{std::nullopt, openError.isEmpty()
                                                ? QStringLiteral("the production store is not open")
                                                : openError};
            QString error;
            std::optional<SerialReservation> r = store->reserveSerial(request, &error);
            if (r) {
                // Recorded on the store's thread, so a later destructor job can fail this serial
                // even if the reply never reaches the run.
                part->storeId = r->id;
                part->storeValue = r->value;
            }
            return Answer{std::move(r), error};
        },
        [self](Answer answer) {
            if (self)
                self->reserved(std::move(answer.first), answer.second);
        });
    return true;
}

void ProductionRun::reserved(std::optional<SerialReservation> reservation, const QString& error)
{
    // Nothing is done when no part is waiting for this answer.
    if (!m_part)
        return;
    if (!reservation) {
        // Nothing was reserved, so nothing is to be ended: the part is not made, and production
        // stops (the store cannot hand out serials, or the list is used up).
        PartOutcome outcome;
        outcome.result = QStringLiteral("fail");
        outcome.text = error.isEmpty() ? QStringLiteral("no serial could be reserved") : error;
        m_part.reset();
        // The error is passed as a store error, so partEnded marks the store as failed and
        // production stops.
        partEnded(outcome, outcome.text);
        return;
    }
    m_part->reservation = reservation;
    PartOutcome outcome;
    outcome.serial = reservation->value;
    // A stop requested while waiting still ends the granted serial as failed, with the reason
    // "cancelled: cancelled before the part was programmed".
    if (m_stopRequested) {
        outcome.result = QStringLiteral("cancelled");
        outcome.text = QStringLiteral("cancelled before the part was programmed");
        OperationRecord record = recordWithout(outcome.result, outcome.text);
        record.serial = reservation->value;
        finishPart(record, outcome);
        return;
    }
    QString why;
    if (!putSerial(*reservation, &why)) {
        // A serial that cannot be made (past the rule's width) ends the run: every later one
        // would fail the same way.
        outcome.result = QStringLiteral("fail");
        outcome.text = why;
        OperationRecord record = recordWithout(outcome.result, outcome.text);
        record.serial = reservation->value;
        m_storeFailed = true;
        finishPart(record, outcome);
        return;
    }
    emit partStarted(reservation->value);
    programPart();
}

bool ProductionRun::putSerial(const SerialReservation& reservation, QString* error)
{
    // The copy keeps m_image untouched, so every part starts from the project's image.
    QByteArray image = m_image;
    const SerialRule& rule = m_project.serial;
    if (rule.kind != SerialRule::Kind::None) {
        if (m_project.encoder) {
            const std::optional<std::uint64_t> value = counterValue(rule, reservation.index, error);
            if (!value)
                return false;
            // A counter value above the 28-bit limit ends the part before any encoder image is
            // built from it.
            if (*value > kEncoderSerialMax) {
                if (error)
                    *error = QStringLiteral("serial %1 does not fit the encoder's 28 bits").arg(*value);
                return false;
            }
            EncoderParams params = *m_project.encoder;
            // The serial is written as eight uppercase hex digits: the value 1234 becomes
            // "000004D2".
            params.serial = QStringLiteral("%1").arg(*value, 8, 16, QLatin1Char('0')).toUpper();
            KeyGenerator keys;
            rebuildEncoderImage({reinterpret_cast<std::uint8_t*>(image.data()), std::size_t(image.size())},
                                m_chip.chipName, params, keys);
        } else {
            std::optional<QByteArray> bytes;
            if (rule.kind == SerialRule::Kind::Counter) {
                if (const std::optional<std::uint64_t> value = counterValue(rule, reservation.index, error))
                    bytes = encodeSerialValue(rule, *value, error);
            } else if (reservation.index < std::uint64_t(m_list.size())) {
                bytes = encodeSerialText(rule, m_list.at(qsizetype(reservation.index)), error);
            } else if (error) {
                *error = QStringLiteral("the serial list has no line %1").arg(reservation.index + 1);
            }
            if (!bytes)
                return false;
            // prepare checked that address plus length fits the image.
            std::memcpy(image.data() + rule.address, bytes->constData(), std::size_t(bytes->size()));
        }
    }
    // Each part starts from the project's image: the last part's serial never stays behind.
    if (BufferModel* model = m_engine.bufferModel()) {
        model->write(0, image);
    } else {
        BufferAccess access(m_buffer);
        // Without a model the buffer is not resized here; a buffer that no longer matches the
        // image fails the part.
        if (access.size() != std::uint32_t(image.size())) {
            if (error)
                *error = QStringLiteral("the buffer no longer has the chip's size");
            return false;
        }
        std::memcpy(access.data(), image.constData(), std::size_t(image.size()));
    }
    return true;
}

void ProductionRun::programPart()
{
    m_part->programming = true;
    // autoProgram returns false when the engine is not connected or is busy, and the part then
    // fails at once without a command.
    if (m_engine.autoProgram())
        return;
    m_part->programming = false;
    PartOutcome outcome;
    outcome.result = QStringLiteral("fail");
    outcome.text = QStringLiteral("the programmer is not connected or is busy");
    if (m_part->reservation)
        outcome.serial = m_part->reservation->value;
    OperationRecord record = recordWithout(outcome.result, outcome.text);
    record.serial = outcome.serial;
    finishPart(record, outcome);
}

void ProductionRun::partCompleted(quint32 code)
{
    // Completions of commands that are not this part's Auto sequence are ignored.
    if (!m_part || !m_part->programming)
        return;
    m_part->programming = false;
    // The paused recorder still tracked the command's steps, chip and digest, so its record serves
    // as the part's.
    OperationRecord record = m_recorder.recordFor(code);
    record.project = QFileInfo(m_projectPath).fileName();
    if (m_part->reservation)
        record.serial = m_part->reservation->value;
    PartOutcome outcome;
    outcome.result = record.result;
    outcome.serial = record.serial;
    outcome.text = record.text;
    outcome.code = code;
    outcome.modelledMs = record.modelledMs;
    // The real time is the part's, counted from startPart, so it includes the wait for the
    // reservation.
    outcome.realMs = m_partTimer.elapsed();
    finishPart(record, outcome);
}

OperationRecord ProductionRun::recordWithout(const QString& result, const QString& text) const
{
    // recordFor(0) supplies the station, programmer and firmware; every field that belongs to a
    // command is then replaced, because no command completed for this part.
    OperationRecord record = m_recorder.recordFor(0);
    record.time = QDateTime::currentDateTimeUtc();
    record.chip = chipText(m_chip.typeName, m_chip.manufacturer, m_chip.chipName);
    // No command used the buffer, so no digest is claimed.
    record.imageSha256.clear();
    record.steps = m_project.autoSteps.join(QLatin1Char('|'));
    record.result = result;
    record.text = text;
    record.modelledMs = 0;
    record.realMs = m_partTimer.isValid() ? m_partTimer.elapsed() : 0;
    record.serial.reset();
    record.project = QFileInfo(m_projectPath).fileName();
    return record;
}

void ProductionRun::finishPart(OperationRecord record, const PartOutcome& outcome)
{
    const bool passed = outcome.passed();
    const SerialState state = passed ? SerialState::Confirmed : SerialState::Failed;
    // A cancelled outcome's reason is prefixed "cancelled: ", a failure's reason is its text, and
    // a pass has none.
    const QString reason = passed ? QString()
                           : outcome.result == QLatin1String("cancelled")
                               ? (outcome.text.isEmpty() ? QStringLiteral("cancelled")
                                                         : QStringLiteral("cancelled: ") + outcome.text)
                               : outcome.text;
    std::shared_ptr<Part> part = m_part;
    // The recorder's late digest is attached only when an engine command produced the outcome;
    // parts ended before programming have code 0 and no digest.
    std::shared_ptr<const QString> late = passed || outcome.code ? m_recorder.lateDigest() : nullptr;
    QPointer<ProductionRun> self(this);
    const QString sequence = m_project.serial.kind == SerialRule::Kind::None ? QString() : m_sequence;
    using Answer = std::pair<QString, std::optional<std::uint64_t>>; // the store's error, the next index
    m_store.call<Answer>(
        [part, record, state, reason, late, sequence](ProductionStore* store,
                                                      const QString& openError) mutable {
            if (!store)
                return Answer{openError.isEmpty() ? QStringLiteral("the production store is not open")
                                                  : openError,
                              std::nullopt};
            OperationRecorder::completeDigest(record, late);
            QString error;
            bool ok = false;
            // A reserved serial is ended together with its record; a part without one is only
            // appended to the log.
            if (part && part->storeId != 0)
                ok = store->finishSerial(part->storeId, state, reason, record, &error);
            else
                ok = store->appendLog(record, &error);
            if (!ok)
                return Answer{error.isEmpty() ? QStringLiteral("the production store could not be written")
                                              : error,
                              std::nullopt};
            // Marking the end as stored keeps a destructor job queued later from failing a serial
            // that is already confirmed.
            if (part)
                part->storeDone = true;
            return Answer{QString(), sequence.isEmpty() ? std::nullopt : store->nextIndex(sequence, nullptr)};
        },
        [self, outcome](Answer answer) {
            if (!self)
                return;
            // The next index becomes the hint shown for the following part.
            if (answer.second)
                self->m_hint = self->serialText(*answer.second);
            self->partEnded(outcome, answer.first);
        });
}

void ProductionRun::partEnded(const PartOutcome& ended, const QString& storeError)
{
    PartOutcome outcome = ended;
    m_busy = false;
    m_part.reset();
    // A part the store does not know as passed is counted as failed, and production stops.
    if (!storeError.isEmpty()) {
        // The part is not known to the store as passed, so it has not passed.
        outcome.result = QStringLiteral("fail");
        outcome.text = storeError;
        m_storeFailed = true;
    }
    if (outcome.passed())
        ++m_passed;
    else
        ++m_failed;
    emit partFinished(outcome);
    // The stop names the store's error when there is one, otherwise the part's own text, for
    // example that the serial is too wide.
    if (m_storeFailed)
        emit storeFailed(storeError.isEmpty() ? outcome.text : storeError);
}

void ProductionRun::stop()
{
    // Only a running part can be stopped; the flag is read by reserved when the reservation answer
    // comes back.
    if (!m_busy || !m_part)
        return;
    m_stopRequested = true;
    // While the serial is still being reserved there is no command to cancel, so only the flag
    // stops the part.
    if (m_part->programming)
        m_engine.cancel();
}

} // namespace kq
