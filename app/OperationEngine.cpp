#include "app/OperationEngine.h"

#include "app/AutoSteps.h"
#include "app/DeviceThread.h"
#include "app/SoundPlayer.h"
#include "buffer/BufferModel.h"
#include "buffer/DataBuffer.h"
#include "buffer/LargeBytes.h"
#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "link/Clock.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcEngine, "kq.engine")

namespace kq {
namespace {

constexpr std::uint32_t kSuccess = bits(OperationResult::Success);
constexpr std::uint32_t kFail = bits(OperationResult::Fail);
constexpr std::uint32_t kNotConnected = bits(OperationResult::NotConnected);
constexpr std::uint32_t kCancelled = bits(OperationResult::Cancelled);
constexpr std::uint32_t kAuto = bits(OperationResult::AutoSequence);
constexpr std::uint32_t kDiffers = bits(OperationResult::Differs);
constexpr std::uint32_t kUnsupported = bits(OperationResult::Unsupported);
constexpr std::uint32_t kDisconnected = bits(OperationResult::Disconnected);
constexpr std::uint32_t kNoChip = bits(OperationResult::NoChip);

/// A status text followed by why the step failed, when something beyond its code says why.
QString withReason(const QString& text, const QString& reason)
{
    if (reason.isEmpty())
        return text;
    return text.isEmpty() ? reason : text + QLatin1String(" (") + reason + QLatin1Char(')');
}

/// The name a single command is logged under: the Auto sequence's step name where it has one.
QString commandStepName(OperationCode op)
{
    switch (op) {
    case OperationCode::Erase:
        return QStringLiteral("ERASE");
    case OperationCode::Write:
        return QStringLiteral("WRITE");
    case OperationCode::Read:
        return QStringLiteral("READ");
    case OperationCode::Verify:
        return QStringLiteral("VERIFY");
    case OperationCode::BlankCheck:
        return QStringLiteral("BLANK");
    case OperationCode::Compare:
        return QStringLiteral("COMPARE");
    default:
        break;
    }
    return QString::number(bits(op), 16);
}

/// What a worker hands back to the owner's thread.
struct StepResult
{
    std::uint32_t result = 0;
    bool restarted = false;
};

/// Blank check and compare read the chip back: an encoder's configuration has no erased state
/// and cannot be read out as an image.
bool readsBack(ChipFamily family)
{
    return family == ChipFamily::Eeprom24 || family == ChipFamily::Eeprom25 ||
           family == ChipFamily::Eeprom93 || family == ChipFamily::SpiFlash;
}

} // namespace

OperationEngine::OperationEngine(CQDDevice& device, DeviceThread& thread, const Clock& clock,
                                 DataBuffer& buffer, const CMultiLanguage* texts, QObject* parent)
    : QObject(parent), m_device(device), m_thread(thread), m_clock(clock), m_buffer(buffer), m_texts(texts)
{
    qRegisterMetaType<kq::ProgressStage>();
    qRegisterMetaType<kq::ChipDetectionResult>();
}

OperationEngine::~OperationEngine()
{
    // A task still queued or running refers to this engine: it must end before the engine does.
    if (m_busy)
        m_thread.shutdown();
}

void OperationEngine::setControlsEnabled(bool enable)
{
    if (enable == m_controlsEnabled)
        return;
    m_controlsEnabled = enable;
    // The controls are disabled exactly while a worker may hold the buffer's bytes.
    if (m_model) {
        m_model->setBusy(!enable);
        if (enable && m_bufferChanged)
            m_model->notifyChanged(0, m_model->size());
    }
    m_bufferChanged = false;
    emit controlsEnabledChanged(enable);
}

// --- commands (owner's thread) ---

void OperationEngine::setBufferModel(BufferModel* model)
{
    Q_ASSERT(!model || &model->dataBuffer() == &m_buffer);
    m_model = model;
}

bool OperationEngine::begin()
{
    if (!m_connected || m_busy || m_thread.isShutDown() || (m_model && m_model->isBusy()))
        return false;
    m_busy = true;
    m_thread.cancelToken().reset();
    m_startMs = m_clock.nowMs();
    m_detail = {};
    m_reason.clear();
    return true;
}

bool OperationEngine::startSingle(OperationCode op)
{
    if (!begin())
        return false;
    m_autoStepIndex = -1;
    setControlsEnabled(false);
    emit commandStarted(commandStepName(op));
    startStep(op);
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

bool OperationEngine::blankCheck()
{
    return startSingle(OperationCode::BlankCheck);
}

bool OperationEngine::compareChip()
{
    return startSingle(OperationCode::Compare);
}

bool OperationEngine::autoProgram()
{
    if (!begin())
        return false;
    m_autoStepIndex = 0;
    m_autoStepInvalid = false;
    emit commandStarted(m_autoSequence.join(QLatin1Char('|')));
    if (runNextAutoStep() < 0) {
        // An empty sequence shows nothing; one that starts with an unknown step has failed.
        StatusCode code = 0;
        if (m_autoStepInvalid) {
            code = kFail | kAuto;
            showStatus(code, 0);
        }
        finish(code);
    }
    return true;
}

bool OperationEngine::selfCheck()
{
    if (!begin())
        return false;
    CQDDevice& device = m_device;
    m_thread.run<bool>([&device] { return device.selfCheck(); }, this,
                       [this](bool ok) {
                           const StatusCode code = OperationCode::SelfCheck |
                                                   (ok ? OperationResult::Success : OperationResult::Fail);
                           showStatus(code, 0);
                           finish(code);
                       });
    return true;
}

bool OperationEngine::detectChip(const ChipCatalogue& catalogue)
{
    if (!begin())
        return false;
    CQDDevice& device = m_device;
    m_thread.run<ChipDetectionResult>(
        [&device, &catalogue] { return ChipDetection::detectChip(device, catalogue); }, this,
        [this](ChipDetectionResult result) {
            emit chipDetected(result);
            finish(0);
        });
    return true;
}

void OperationEngine::cancel()
{
    if (m_busy)
        m_thread.cancel();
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

    const std::optional<OperationCode> op = autoStepOperation(step);
    if (!op) {
        // Only a hand-edited settings file can hold another name: the sequence ends there, as a
        // failure, since the step the user asked for was not done.
        qCWarning(lcEngine) << "unknown Auto step" << step << "ends the sequence";
        m_autoStepInvalid = true;
        m_autoStepIndex = -1;
        setControlsEnabled(true);
        return -1;
    }
    setControlsEnabled(false);
    startStep(*op);
    return m_autoStepIndex;
}

void OperationEngine::startStep(OperationCode op)
{
    m_lastStep = op;
    if (op == OperationCode::Write && m_chip && m_chip->family() == ChipFamily::HoppingCode &&
        m_encoderWriteStarting) {
        QString reason;
        const bool go = m_encoderWriteStarting(&reason);
        // The hook may have built a new serial into the image: the editor hears of it at the end.
        m_bufferChanged = true;
        if (!go) {
            m_reason = reason;
            // Delivered as a worker's result would be, after this command has returned.
            QMetaObject::invokeMethod(
                this, [this, op] { handleOperationDone(op, kFail | bits(op), false, StepFindings{}); },
                Qt::QueuedConnection);
            return;
        }
    }
    m_device.setProgressSink(this);
    m_device.setCancelToken(&m_thread.cancelToken());
    // The worker gets its own copy of what it needs: the owner's members may change meanwhile.
    const Job job{m_chip, m_includeOtp, m_connected};
    // What the step found travels with its result, by value: the worker never writes the owner's
    // members, and no object is owned by both threads (a shared capture whose last owner was the
    // device thread's finished task freed memory the owner had read, with only Qt's event queue,
    // which a thread checker cannot see, between the two).
    struct Outcome
    {
        StepResult step;
        StepFindings found;
    };
    m_thread.run<Outcome>(
        [this, op, job] {
            m_lastStage = ProgressStage::Idle;
            m_lastPercent = -1;
            Outcome o;
            o.step.result = runStep(op, job, o.found) | bits(op);
            // The programmer said why nothing happened: the socket holds no chip it can drive.
            if ((o.step.result & kFail) && m_device.noChipAnswered())
                o.step.result |= kNoChip;
            // A transfer that fails because the cable was pulled looks like any other failure to
            // the protocol; the bus tells them apart. The user hears why, not just that it failed.
            if (job.connected && (o.step.result & kFail) &&
                !(o.step.result & (kDiffers | kUnsupported | kNoChip)) && !m_device.findProgrammerOnBus()) {
                qCInfo(lcEngine) << "the programmer left the bus during the operation";
                o.step.result |= kDisconnected;
            }
            o.step.restarted = m_device.restartedAfterCancel();
            return o;
        },
        this, [this, op](Outcome o) { handleOperationDone(op, o.step.result, o.step.restarted, o.found); });
}

// --- workers (device thread) ---

std::uint32_t OperationEngine::runStep(OperationCode op, const Job& job, StepFindings& found)
{
    if (m_thread.cancelToken().isRequested())
        return kCancelled;
    switch (op) {
    case OperationCode::Erase:
        return eraseWorker(job);
    case OperationCode::Write:
        return writeWorker(job);
    case OperationCode::Read:
        return readWorker(job);
    case OperationCode::Verify:
        return verifyWorker(job, found);
    case OperationCode::BlankCheck:
        return blankCheckWorker(job, found);
    case OperationCode::Compare:
        return compareWorker(job, found);
    case OperationCode::SelfCheck:
    case OperationCode::FirmwareUpdate:
        break;
    }
    return 0;
}

std::uint32_t OperationEngine::stopped(std::uint32_t failedResult) const
{
    return m_device.wasCancelled() ? kCancelled : failedResult;
}

std::uint32_t OperationEngine::eraseWorker(const Job& job)
{
    if (!job.connected)
        return kNotConnected;
    const ChipRecord* chip = job.chip;
    if (!chip)
        return 0;
    switch (chip->family()) {
    case ChipFamily::HoppingCode:
    case ChipFamily::Eeprom24:
        return kSuccess; // nothing to erase on these parts
    case ChipFamily::Eeprom93:
    case ChipFamily::Eeprom25:
    case ChipFamily::SpiFlash:
        return m_device.eraseChip(*chip, job.includeOtp) ? kSuccess : stopped(kFail);
    case ChipFamily::Unknown:
        break;
    }
    return 0;
}

std::uint32_t OperationEngine::writeWorker(const Job& job)
{
    if (!job.connected)
        return kNotConnected;
    const ChipRecord* chip = job.chip;
    if (!chip)
        return 0;
    const bool otp = job.includeOtp;
    BufferAccess access(m_buffer);
    const std::uint64_t length = chip->operationLength(otp);
    if (access.size() < length) {
        qCWarning(lcEngine) << "buffer of" << access.size() << "bytes is shorter than the chip's" << length;
        return kFail;
    }
    switch (chip->family()) {
    case ChipFamily::HoppingCode: {
        if (!m_device.writeChip(*chip, access.data(), otp))
            return stopped(kFail);
        if (!m_device.completionCheck())
            return kFail;
        std::vector<std::uint8_t> back(length);
        if (!m_device.readChip(*chip, back.data(), ReadMode::Read, otp, ReadTarget::Scratch))
            return stopped(kFail);
        if (length != 0 && std::memcmp(back.data(), access.data(), length) != 0)
            return kFail;
        return kSuccess;
    }
    case ChipFamily::Eeprom24:
    case ChipFamily::Eeprom25:
    case ChipFamily::Eeprom93:
    case ChipFamily::SpiFlash:
        return m_device.writeChip(*chip, access.data(), otp) ? kSuccess : stopped(kFail);
    case ChipFamily::Unknown:
        break;
    }
    return 0;
}

std::uint32_t OperationEngine::readWorker(const Job& job)
{
    if (!job.connected)
        return kNotConnected;
    const ChipRecord* chip = job.chip;
    if (!chip)
        return 0;
    const bool otp = job.includeOtp;
    BufferAccess access(m_buffer, BufferAccess::ForOverwrite{});
    // A buffer nobody has written since it was reset holds 0xFF everywhere, which is all a failed
    // read must leave behind: the chip is then read straight into it, without a staging area.
    const auto fillRest = [&access](std::uint64_t from) {
        if (access.unfilled() && from < access.size())
            std::memset(access.data() + from, 0xFF, std::size_t(access.size() - from));
    };
    switch (chip->family()) {
    case ChipFamily::HoppingCode:
        fillRest(0);
        return kSuccess;
    case ChipFamily::Eeprom24:
    case ChipFamily::Eeprom25:
    case ChipFamily::Eeprom93:
    case ChipFamily::SpiFlash: {
        const std::uint64_t length = chip->operationLength(otp);
        if (access.size() < length) {
            fillRest(0);
            return kFail;
        }
        const ReadTarget target = access.unfilled() ? ReadTarget::Scratch : ReadTarget::Keep;
        if (!m_device.readChip(*chip, access.data(), ReadMode::Read, otp, target)) {
            fillRest(0);
            return stopped(kFail);
        }
        fillRest(length);
        return kSuccess;
    }
    case ChipFamily::Unknown:
        break;
    }
    fillRest(0);
    return 0;
}

std::uint32_t OperationEngine::verifyWorker(const Job& job, StepFindings& found)
{
    if (!job.connected)
        return kNotConnected;
    const ChipRecord* chip = job.chip;
    if (!chip)
        return 0;
    const bool otp = job.includeOtp;
    BufferAccess access(m_buffer);
    switch (chip->family()) {
    case ChipFamily::HoppingCode:
        return kSuccess;
    case ChipFamily::Eeprom24:
    case ChipFamily::Eeprom25:
    case ChipFamily::Eeprom93:
    case ChipFamily::SpiFlash: {
        const std::uint64_t length = chip->operationLength(otp);
        if (access.size() < length)
            return kFail;
        bool same = false;
        std::uint64_t first = 0;
        if (!m_device.verifyChip(*chip, access.data(), otp, &same, &first))
            return stopped(kFail);
        if (same)
            return kSuccess;
        found.detail.address = first;
        return kFail | kDiffers;
    }
    case ChipFamily::Unknown:
        break;
    }
    return 0;
}

std::optional<std::uint32_t> OperationEngine::readBackRefusal(const Job& job, const char* what)
{
    if (!job.connected)
        return kNotConnected;
    const ChipRecord* chip = job.chip;
    if (!chip || chip->family() == ChipFamily::Unknown)
        return 0;
    if (!readsBack(chip->family())) {
        qCWarning(lcEngine) << "no" << what << "for" << chip->chipName << "of type" << chip->typeName;
        return kFail | kUnsupported;
    }
    return std::nullopt;
}

std::uint32_t OperationEngine::blankCheckWorker(const Job& job, StepFindings& found)
{
    if (const std::optional<std::uint32_t> refused = readBackRefusal(job, "blank check"))
        return *refused;
    const ChipRecord* chip = job.chip;
    std::optional<std::uint64_t> firstNonBlank;
    if (!m_device.blankCheckChip(*chip, job.includeOtp, &firstNonBlank))
        return stopped(kFail);
    if (!firstNonBlank)
        return kSuccess;
    found.detail.address = *firstNonBlank;
    return kFail | kDiffers;
}

std::uint32_t OperationEngine::compareWorker(const Job& job, StepFindings& found)
{
    if (const std::optional<std::uint32_t> refused = readBackRefusal(job, "compare"))
        return *refused;
    const ChipRecord* chip = job.chip;
    const bool otp = job.includeOtp;
    const std::uint64_t length = chip->operationLength(otp);
    BufferAccess access(m_buffer);
    if (access.size() < length)
        return kFail;
    // The chip goes into an area of the compare's own: the buffer is only looked at.
    const LargeBytes area = allocateLargeBytes(std::size_t(std::max<std::uint64_t>(length, 1)));
    if (!area) {
        qCWarning(lcEngine) << "no memory for a compare of" << length << "bytes";
        return kFail;
    }
    if (!m_device.readChip(*chip, area.get(), ReadMode::Compare, otp, ReadTarget::Scratch))
        return stopped(kFail);
    auto comparison = std::make_shared<ChipComparison>();
    comparison->diff = ByteDiff::compare(area.get(), access.data(), length);
    for (const ByteRange& range : comparison->diff.ranges()) {
        for (std::uint64_t a = range.offset;
             a < range.end() && comparison->first.size() < ChipComparison::kListed; ++a)
            comparison->first.push_back({a, area[a], access.data()[a]});
        if (comparison->first.size() >= ChipComparison::kListed)
            break;
    }
    found.detail.count = comparison->diff.differingBytes();
    found.detail.address = comparison->diff.first().value_or(0);
    const bool same = comparison->diff.isEmpty();
    found.comparison = std::move(comparison);
    return same ? kSuccess : kFail | kDiffers;
}

// --- completion (owner's thread) ---

void OperationEngine::handleOperationDone(OperationCode op, std::uint32_t result, bool restarted,
                                          const StepFindings& found)
{
    m_detail = found.detail;
    // A chip that does not keep what was written to it has not been written.
    if ((op == OperationCode::Write || op == OperationCode::Erase) && m_chipStorageCheck) {
        if (const QString problem = m_chipStorageCheck(); !problem.isEmpty()) {
            m_reason = problem;
            if (result & kSuccess)
                result = (result & ~kSuccess) | kFail;
        }
    }
    if (found.comparison) {
        m_lastComparison = found.comparison;
        emit comparisonReady();
    }
    emit operationDone(bits(op), result);
    if (restarted)
        emit programmerRestarted();
    const std::uint32_t elapsed = std::uint32_t(m_clock.nowMs() - m_startMs);

    // An encoder part that was written and read back equal: the next serial is stored before
    // anyone hears of this part.
    if (op == OperationCode::Write && (result & kSuccess) && m_chip &&
        m_chip->family() == ChipFamily::HoppingCode && m_encoderWritten) {
        m_encoderWritten();
        m_bufferChanged = true;
    }
    if (op == OperationCode::Read && (result & kSuccess))
        m_bufferChanged = true;

    // The command ends here: controls back, one status, then the engine is idle.
    const auto end = [this, elapsed](StatusCode code) {
        m_autoStepIndex = -1;
        setControlsEnabled(true);
        showStatus(code, elapsed);
        finish(code);
    };
    if (m_autoStepIndex < 0) {
        end(result);
        return;
    }
    if (result & kCancelled) {
        end(kCancelled | kAuto | bits(op));
        return;
    }
    if (!(result & kSuccess)) {
        // A step that found a difference (a chip that is not blank, a failed verify) or could
        // not run on this chip says so after the sequence's failure.
        const std::uint32_t why = result & (kDiffers | kUnsupported | kDisconnected | kNoChip);
        end((result & kFail) | kAuto | (why && (result & kFail) ? why | bits(op) : 0));
        return;
    }
    const int next = m_autoStepIndex;
    if (m_thread.cancelToken().isRequested() && next < m_autoSequence.size() &&
        autoStepOperation(m_autoSequence.at(next))) {
        // Asked to stop while the step ran, too late to stop it: the next step is not started. The
        // chip's old contents are gone after an erase whose write never came, which the erase's
        // cancel text warns of; after a completed write or read the chip holds what it should.
        end(kCancelled | kAuto | (op == OperationCode::Erase ? bits(op) : 0));
        return;
    }
    if (runNextAutoStep() >= 0)
        return; // the next step runs
    const StatusCode code = m_autoStepInvalid ? kFail | kAuto : kSuccess | kAuto;
    showStatus(code, elapsed);
    finish(code);
}

void OperationEngine::finish(StatusCode code)
{
    m_busy = false;
    emit operationCompleted(code);
}

void OperationEngine::showStatus(StatusCode code, std::uint32_t elapsedMs)
{
    bool replay = false;
    if ((code & 1) && (m_lastCode & kFail) && (m_lastCode & kDisconnected)) {
        // The failure already says that the programmer was disconnected, and says more than
        // "not connected" would; the window shows the connection's state in its toolbar.
        return;
    }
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
        m_lastDetail = m_detail;
        m_lastReason = (code & kFail) ? m_reason : QString();
    }
    const QString text = withReason(kq::statusText(code, elapsedMs, m_texts, m_lastDetail), m_lastReason);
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
    return withReason(kq::statusText(m_lastCode, m_lastElapsed, m_texts, m_lastDetail), m_lastReason);
}

QString OperationEngine::lastStatusTextEnglish() const
{
    return withReason(kq::statusText(m_lastCode, m_lastElapsed, nullptr, m_lastDetail), m_lastReason);
}

// --- ProgressSink (device thread) ---

void OperationEngine::report(ProgressStage stage, std::uint64_t done, std::uint64_t total)
{
    // The protocols report after every block, 65,536 times for a 16 MiB flash. The owner hears
    // only of positions that move: through a blocking connection each one is a round trip.
    const int percent = progressPercent(stage, done, total);
    if (stage == m_lastStage && percent == m_lastPercent)
        return;
    m_lastStage = stage;
    m_lastPercent = percent;
    emit progress(stage, done, total);
}

} // namespace kq
