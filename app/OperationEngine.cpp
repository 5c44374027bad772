#include "app/OperationEngine.h"

#include "app/SoundPlayer.h"
#include "buffer/DataBuffer.h"
#include "link/CQDDevice.h"
#include "link/Clock.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstring>
#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcEngine, "kq.engine")

namespace kq {
namespace {

constexpr std::uint32_t kSuccess = bits(OperationResult::Success);
constexpr std::uint32_t kFail = bits(OperationResult::Fail);
constexpr std::uint32_t kNotConnected = bits(OperationResult::NotConnected);

std::uint32_t successOrFail(bool ok)
{
    return ok ? kSuccess : kFail;
}

} // namespace

OperationEngine::OperationEngine(CQDDevice& device, const Clock& clock, DataBuffer& buffer,
                                 const CMultiLanguage* texts, QObject* parent)
    : QObject(parent), m_device(device), m_clock(clock), m_buffer(buffer), m_texts(texts)
{
}

OperationEngine::~OperationEngine()
{
    waitForIdle();
    m_device.setStatusSink(nullptr);
}

void OperationEngine::setCurrentChip(const ChipRecord* chip)
{
    m_chip = chip;
}

void OperationEngine::waitForIdle()
{
    // The worker hands its completion to this thread and waits for it, so events must flow.
    while (m_busy)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (const QPointer<QThread>& worker : std::as_const(m_workers)) {
        if (worker)
            worker->wait();
    }
    m_workers.clear();
}

void OperationEngine::setControlsEnabled(bool enable)
{
    if (enable == m_controlsEnabled)
        return;
    m_controlsEnabled = enable;
    emit controlsEnabledChanged(enable);
}

// --- commands ---

bool OperationEngine::startSingle(OperationCode op)
{
    if (!m_connected || m_busy)
        return false;
    m_autoStepIndex = -1;
    setControlsEnabled(false);
    startWorker(op);
    return true;
}

bool OperationEngine::erase()
{
    return startSingle(OperationCode::Erase);
}

bool OperationEngine::write()
{
    return startSingle(OperationCode::Write);
}

bool OperationEngine::read()
{
    return startSingle(OperationCode::Read);
}

bool OperationEngine::verify()
{
    return startSingle(OperationCode::Verify);
}

bool OperationEngine::autoProgram()
{
    if (!m_connected || m_busy)
        return false;
    m_autoStepIndex = 0;
    m_autoStepInvalid = false;
    if (runNextAutoStep() < 0) {
        // An empty sequence shows nothing; one that starts with an unknown step has failed.
        StatusCode code = 0;
        if (m_autoStepInvalid) {
            code = bits(OperationResult::Fail) | bits(OperationResult::AutoSequence);
            showStatus(code, 0);
        }
        emit operationCompleted(code);
    }
    return true;
}

bool OperationEngine::selfCheck()
{
    if (!m_connected || m_busy)
        return false;
    const StatusCode code = OperationCode::SelfCheck | (m_device.selfCheck() ? OperationResult::Success
                                                                              : OperationResult::Fail);
    showStatus(code, 0);
    emit operationCompleted(code);
    return true;
}

bool OperationEngine::downloadFirmware(const QByteArray& image)
{
    if (m_busy)
        return false;
    m_firmwareImage = image;
    m_autoStepIndex = -1;
    setControlsEnabled(false);
    startWorker(OperationCode::FirmwareUpdate);
    return true;
}

int OperationEngine::runNextAutoStep()
{
    const int index = m_autoStepIndex;
    if (index < 0 || index >= m_autoSequence.size()) {
        m_autoStepIndex = -1;
        setControlsEnabled(true);
        return -1;
    }
    const QString step = m_autoSequence.at(index);
    m_autoStepIndex = index + 1;

    OperationCode op;
    if (step == QLatin1String("ERASE")) {
        op = OperationCode::Erase;
    } else if (step == QLatin1String("WRITE")) {
        op = OperationCode::Write;
    } else if (step == QLatin1String("READ")) {
        op = OperationCode::Read;
    } else if (step == QLatin1String("VERIFY")) {
        op = OperationCode::Verify;
    } else {
        // Only a hand-edited settings file can hold another name: the sequence ends there, as a
        // failure, since the step the user asked for was not done.
        qCWarning(lcEngine) << "unknown Auto step" << step << "ends the sequence";
        m_autoStepInvalid = true;
        m_autoStepIndex = -1;
        setControlsEnabled(true);
        return -1;
    }
    setControlsEnabled(false);
    startWorker(op);
    return m_autoStepIndex;
}

void OperationEngine::startWorker(OperationCode op)
{
    // The previous step's thread may still be returning from its completion call, which is what
    // runs this function: never wait for it here.
    m_workers.removeIf([](const QPointer<QThread>& w) { return w.isNull() || w->isFinished(); });
    m_busy = true;
    m_device.setStatusSink(this);
    QThread* worker = QThread::create([this, op] {
        // A single operation has index -1; the first Auto step has already made it 1.
        if (m_autoStepIndex <= 1)
            m_startMs = m_clock.nowMs();
        std::uint32_t result = 0;
        switch (op) {
        case OperationCode::Erase: result = eraseWorker(); break;
        case OperationCode::Write: result = writeWorker(); break;
        case OperationCode::Read: result = readWorker(); break;
        case OperationCode::Verify: result = verifyWorker(); break;
        case OperationCode::FirmwareUpdate: {
            const bool ok = m_device.downloadFirmware(reinterpret_cast<const std::uint8_t*>(m_firmwareImage.constData()),
                                                      std::uint32_t(m_firmwareImage.size()));
            result = ok ? 1 : 0;
            break;
        }
        case OperationCode::SelfCheck: break;
        }
        const std::uint32_t lParam = op == OperationCode::FirmwareUpdate ? result : (result | bits(op));
        QMetaObject::invokeMethod(
            this, [this, op, lParam] { handleOperationDone(op, lParam); }, Qt::BlockingQueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_workers.append(worker);
    worker->start();
}

// --- workers (worker thread) ---

std::uint32_t OperationEngine::eraseWorker()
{
    if (!m_connected)
        return kNotConnected;
    const ChipRecord* chip = m_chip;
    if (!chip)
        return 0;
    switch (chip->family()) {
    case ChipFamily::HoppingCode:
    case ChipFamily::Eeprom24: return kSuccess; // nothing to erase on these parts
    case ChipFamily::Eeprom93:
    case ChipFamily::Eeprom25:
    case ChipFamily::SpiFlash: return successOrFail(m_device.eraseChip(*chip, m_includeOtp));
    case ChipFamily::Unknown: break;
    }
    return 0;
}

std::uint32_t OperationEngine::writeWorker()
{
    if (!m_connected)
        return kNotConnected;
    const ChipRecord* chip = m_chip;
    if (!chip)
        return 0;
    const bool otp = m_includeOtp;
    BufferAccess access(m_buffer);
    const std::uint64_t length = chip->operationLength(otp);
    if (access.size() < length) {
        qCWarning(lcEngine) << "buffer of" << access.size() << "bytes is shorter than the chip's" << length;
        return kFail;
    }
    switch (chip->family()) {
    case ChipFamily::HoppingCode: {
        if (!m_device.writeChip(*chip, access.data(), otp) || !m_device.completionCheck())
            return kFail;
        std::vector<std::uint8_t> back(length);
        if (!m_device.readChip(*chip, back.data(), ReadMode::Read, otp, ReadTarget::Scratch))
            return kFail;
        if (length != 0 && std::memcmp(back.data(), access.data(), length) != 0)
            return kFail;
        if (m_encoderWritten)
            m_encoderWritten();
        return kSuccess;
    }
    case ChipFamily::Eeprom24:
    case ChipFamily::Eeprom25:
    case ChipFamily::Eeprom93:
    case ChipFamily::SpiFlash: return successOrFail(m_device.writeChip(*chip, access.data(), otp));
    case ChipFamily::Unknown: break;
    }
    return 0;
}

std::uint32_t OperationEngine::readWorker()
{
    if (!m_connected)
        return kNotConnected;
    const ChipRecord* chip = m_chip;
    if (!chip)
        return 0;
    const bool otp = m_includeOtp;
    BufferAccess access(m_buffer);
    switch (chip->family()) {
    case ChipFamily::HoppingCode: return kSuccess;
    case ChipFamily::Eeprom24:
    case ChipFamily::Eeprom25:
    case ChipFamily::Eeprom93:
    case ChipFamily::SpiFlash:
        if (access.size() < chip->operationLength(otp))
            return kFail;
        return successOrFail(m_device.readChip(*chip, access.data(), ReadMode::Read, otp));
    case ChipFamily::Unknown: break;
    }
    return 0;
}

std::uint32_t OperationEngine::verifyWorker()
{
    if (!m_connected)
        return kNotConnected;
    const ChipRecord* chip = m_chip;
    if (!chip)
        return 0;
    const bool otp = m_includeOtp;
    BufferAccess access(m_buffer);
    switch (chip->family()) {
    case ChipFamily::HoppingCode: return kSuccess;
    case ChipFamily::Eeprom24:
    case ChipFamily::Eeprom25:
    case ChipFamily::Eeprom93:
    case ChipFamily::SpiFlash: {
        const std::uint64_t length = chip->operationLength(otp);
        if (access.size() < length)
            return kFail;
        // Not zeroed first: readChip either fills every byte or fails, and nothing reads it then.
        const auto chipBytes = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(length));
        if (!m_device.readChip(*chip, chipBytes.get(), ReadMode::Verify, otp, ReadTarget::Scratch))
            return kFail;
        return successOrFail(length == 0 || std::memcmp(chipBytes.get(), access.data(), length) == 0);
    }
    case ChipFamily::Unknown: break;
    }
    return 0;
}

// --- completion (owner's thread) ---

void OperationEngine::handleOperationDone(OperationCode op, std::uint32_t lParam)
{
    emit operationDone(bits(op), lParam);
    const std::uint32_t elapsed = std::uint32_t(m_clock.nowMs() - m_startMs);

    if (op == OperationCode::FirmwareUpdate) {
        m_firmwareImage.clear();
        setControlsEnabled(true);
        emit firmwareDownloaded(lParam != 0);
        finish(0);
        return;
    }

    if (m_autoStepIndex < 0) {
        setControlsEnabled(true);
        showStatus(lParam, elapsed);
        finish(lParam);
        return;
    }
    StatusCode sequenceCode = (lParam & (kSuccess | kFail)) | bits(OperationResult::AutoSequence);
    if (lParam & kSuccess) {
        if (runNextAutoStep() >= 0)
            return; // the next step runs
        if (m_autoStepInvalid)
            sequenceCode = bits(OperationResult::Fail) | bits(OperationResult::AutoSequence);
        showStatus(sequenceCode, elapsed);
        finish(sequenceCode);
        return;
    }
    m_autoStepIndex = -1;
    setControlsEnabled(true);
    showStatus(sequenceCode, elapsed);
    finish(sequenceCode);
}

void OperationEngine::finish(StatusCode code)
{
    m_busy = false;
    emit operationCompleted(code);
}

void OperationEngine::showStatus(StatusCode code, std::uint32_t elapsedMs)
{
    bool replay = false;
    if (code & 1)
        code = 1;
    else if (code & 2)
        code = 2;
    else if (code & 4)
        code = 4;
    if (code == 0) {
        code = m_lastCode;
        elapsedMs = m_lastElapsed;
        replay = true;
    } else {
        m_lastCode = code;
        m_lastElapsed = elapsedMs;
    }
    const QString text = kq::statusText(code, elapsedMs, m_texts);
    if (!text.isEmpty())
        emit statusText(1, text, true, false);
    emit statusShown(code, text);
    // Showing the last status again after a language change plays nothing.
    if (!replay && m_soundEnabled && m_sound) {
        const ResultSound sound = soundFor(code);
        if (sound != ResultSound::None)
            m_sound->play(sound);
    }
}

QString OperationEngine::lastStatusText() const
{
    return kq::statusText(m_lastCode, m_lastElapsed, m_texts);
}

// --- StatusSink (worker thread) ---

void OperationEngine::showText(int pane, const QString& text, bool redraw, bool replaceProgress)
{
    emit statusText(pane, text, redraw, replaceProgress);
}

void OperationEngine::showProgress(bool visible)
{
    // Whatever the owner does to its bar when showing or hiding it, the next position reaches it.
    m_lastProgress = -1;
    emit progressVisible(visible);
}

void OperationEngine::setProgress(int percent)
{
    // The protocols report after every block, 65,536 times for a 16 MiB flash. The owner hears only
    // of positions that move: through a window's blocking connection each one is a round trip.
    if (m_lastProgress.exchange(percent) == percent)
        return;
    emit progressChanged(percent);
}

} // namespace kq
