/*
 * Emulates the programmer's firmware over USB. A bulk OUT block of frame size outside a data phase
 * is decoded as a command and handled by the bootloader or the application, depending on the mode.
 * The answer waits for the next bulk IN, and a read or write command opens a data phase that goes
 * to the chip, to the firmware flash, or nowhere. Vendor control requests report the type,
 * version, self-check and completion state, and ask for restarts. Chip writes set a dirty flag,
 * and the image file is rewritten after an erase, a finished or abandoned phase, a boot, a chip
 * change or destruction, but only after load() has read it.
 */
#include "sim/SimDevice.h"

#include "link/Clock.h"

#include <QLoggingCategory>

#include <algorithm>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcSimDevice, "kq.sim.device", QtWarningMsg)

namespace kq {
namespace {

// The family byte the bootloader takes as its own: a bootloader read or write frame of any other
// family is refused.
constexpr std::uint8_t kFirmwareFamily = 0;
// First answer byte of a status poll while an erase is still running; an idle poll answers 0.
constexpr std::uint8_t kBusyAnswer = kEraseBusy;
// Length of the self-check answer: all zero unless a SelfCheckFail fault sets byte 3.
constexpr int kSelfCheckSize = 10;

bool isCommand(const CommandFrame& f, CommandCode code)
{
    return f.command == std::uint8_t(code);
}

} // namespace

// Only the chip is built here; its image file is not read until load().
SimDevice::SimDevice(const SimConfig& config, SimFaultPlan& faults, const Clock& clock)
    : m_config(config), m_faults(faults), m_clock(clock), m_firmware(config.statePath)
{
    if (config.chip)
        m_chip.emplace(*config.chip);
}

// Flushes chip data that arrived since the last save, so nothing written is lost at teardown.
SimDevice::~SimDevice()
{
    if (m_chipDirty)
        saveChip();
}

// m_imageLoaded stays false when the image fails to load, which keeps saveChip from overwriting a
// file it did not accept. An empty socket or an empty path counts as loaded, and the firmware
// state is read only after that.
bool SimDevice::load(QString* error)
{
    m_imageLoaded = false;
    if (m_chip && !m_config.imagePath.isEmpty() && !m_chip->loadImage(m_config.imagePath, error))
        return false;
    m_imageLoaded = true;
    return m_firmware.load(error);
}

SimDevice::Mode SimDevice::powerOnMode() const
{
    return m_firmware.applicationIntact() ? Mode::Application : Mode::Bootloader;
}

void SimDevice::boot(Mode mode)
{
    // Saves first, because the reset below drops the phase that produced the dirty cells.
    if (m_chipDirty)
        saveChip();
    m_mode = mode;
    m_answer.reset();
    m_phase = DataPhase{};
    m_write = WriteState::Idle;
    m_eraseUntil = 0;
    m_eraseForever = false;
    m_busyStartedMs = 0;
    if (mode == Mode::Bootloader)
        m_firmware.beginSession();
}

// ---- bulk transfers ----

int SimDevice::bulkOut(const std::uint8_t* data, int size, std::uint64_t transfer)
{
    if (m_phase.direction == Direction::Out) {
        // A refused phase stalls its first block, ends the phase and marks the write Failed, which
        // completionAnswer reports as ERR.
        if (m_phase.target == Target::Refused) {
            // The firmware stalls the data it cannot use; the host's block fails and the
            // command is over.
            m_phase = DataPhase{};
            m_write = WriteState::Failed;
            return -EPIPE;
        }
        // Clipped to what the phase still expects, so the return may be less than size. For
        // example, a length of 1000 with 768 done and a 512-byte block takes 232 bytes.
        const auto n =
            std::size_t(std::min<std::uint64_t>(std::uint64_t(size), m_phase.length - m_phase.done));
        if (m_phase.target == Target::Chip) {
            m_chip->write(m_phase.frame, m_phase.done, data, n);
            // Chip bus and programming time builds up here until takeChipNs collects it.
            m_chipNs += SimChip::transferNs(m_phase.frame, true, m_phase.done, n);
            m_chipDirty = m_chipDirty || n > 0;
        } else if (m_phase.target == Target::Flash) {
            // Flash writes index the firmware image relative to FirmwareBaseAddress.
            m_firmware.writeImage(m_phase.frame.start - FirmwareBaseAddress + m_phase.done, data, n);
        }
        m_phase.done += n;
        // The last byte starts programming and saves the chip via finishWrite.
        if (m_phase.done == m_phase.length)
            finishWrite();
        return int(n);
    }
    // Outside a data phase, only a block of exactly frame size can be a command.
    if (size != kFrameSize) {
        qCDebug(lcSimDevice) << "bulk OUT of" << size << "bytes outside a data phase: stalled";
        return -EPIPE;
    }
    processFrame(CommandFrame::decode(data), transfer);
    return kFrameSize;
}

int SimDevice::bulkIn(std::uint8_t* data, int size)
{
    // A waiting answer is sent before any data. A buffer too small for it loses the answer rather
    // than keeping it for a retry.
    if (m_answer) {
        if (size < kFrameSize) {
            // The answer packet does not fit the host's buffer: it is lost, as on the bus.
            m_answer.reset();
            return -EOVERFLOW;
        }
        std::copy(m_answer->begin(), m_answer->end(), data);
        m_answer.reset();
        return kFrameSize;
    }
    if (m_phase.direction != Direction::In)
        return kNothingToSend;
    if (m_phase.target == Target::Refused) {
        m_phase = DataPhase{};
        return -EPIPE;
    }
    const auto n = std::size_t(std::min<std::uint64_t>(std::uint64_t(size), m_phase.length - m_phase.done));
    switch (m_phase.target) {
    case Target::Chip:
        m_chip->read(m_phase.frame, m_phase.done, data, n);
        m_chipNs += SimChip::transferNs(m_phase.frame, false, m_phase.done, n);
        break;
    case Target::Flash:
        // Reads take the absolute flash address start plus done, with no base subtracted.
        m_firmware.readFlash(std::uint64_t(m_phase.frame.start) + m_phase.done, data, n);
        break;
    case Target::NoChip:
    case Target::Refused:
        std::fill_n(data, n, std::uint8_t(0xFF)); // nobody drives the data line: it floats high
        break;
    }
    m_phase.done += n;
    // The phase closes once every byte has been read; a later bulk IN then gets kNothingToSend.
    if (m_phase.done == m_phase.length)
        m_phase = DataPhase{};
    return int(n);
}

int SimDevice::bulkOutBroken(const std::uint8_t* data, int moved)
{
    // Part of a data phase arrives and is kept; part of a frame is no command at all.
    if (m_phase.direction == Direction::Out && m_phase.target != Target::Refused && moved > 0)
        bulkOut(data, moved, 0);
    // The partial bytes of a data phase stay in the chip, but the command ends whatever happened.
    dropCommand();
    return moved;
}

int SimDevice::bulkInBroken(std::uint8_t* data, int size, int moved)
{
    // The device sends what it would have sent; the bus loses all but the first moved bytes.
    const int ask = m_answer ? kFrameSize : size;
    std::vector<std::uint8_t> full(std::size_t(std::max(ask, 0)));
    const int r = bulkIn(full.data(), ask);
    dropCommand();
    if (r < 0)
        return r;
    const int n = std::min(r, moved);
    std::copy_n(full.begin(), n, data);
    return n;
}

// Ends the current command: any queued answer is discarded and an open phase is abandoned, which
// marks a write Failed.
void SimDevice::dropCommand()
{
    m_answer.reset();
    if (m_phase.direction != Direction::None)
        abandonPhase();
}

std::uint64_t SimDevice::takeAnswerDelay()
{
    // Each take method returns its value once and resets it, so the caller sees each delay, busy
    // time, chip time or idle report only one time.
    return std::exchange(m_answerDelayMs, 0);
}

std::uint64_t SimDevice::takeBusyStarted()
{
    return std::exchange(m_busyStartedMs, 0);
}

std::uint64_t SimDevice::takeChipNs()
{
    return std::exchange(m_chipNs, 0);
}

bool SimDevice::takeIdleReported()
{
    return std::exchange(m_idleReported, false);
}

// ---- command frames ----

bool SimDevice::chipMatches(const CommandFrame& frame) const
{
    // A chip of Unknown family never matches, so its frames are handled as if the socket were
    // empty.
    return m_chip && m_chip->family() != ChipFamily::Unknown &&
           frame.family == std::uint8_t(m_chip->family());
}

void SimDevice::processFrame(const CommandFrame& frame, std::uint64_t transfer)
{
    // A new command ends whatever the last one left open; the host has moved on.
    if (m_phase.direction != Direction::None)
        abandonPhase();
    // Every answer echoes the command and starts out accepted; the handlers overwrite bytes as
    // needed.
    std::array<std::uint8_t, kFrameSize> answer{};
    answer[0] = frame.command;
    answer[1] = kAccepted;
    if (m_mode == Mode::Bootloader)
        processBootloaderFrame(frame, answer);
    else
        processApplicationFrame(frame, transfer, answer);
    m_answer = answer;
}

void SimDevice::processApplicationFrame(const CommandFrame& frame, std::uint64_t transfer,
                                        std::array<std::uint8_t, kFrameSize>& answer)
{
    const bool matches = chipMatches(frame);
    QString why;
    // Parameters are checked only for a matching chip; a mismatch is reported as kNoChip, not as
    // refused.
    const bool usable = matches && SimChip::parametersUsable(frame, &why);
    if (matches && !usable &&
        (isCommand(frame, CommandCode::ReadCmd) || isCommand(frame, CommandCode::WriteCmd) ||
         isCommand(frame, CommandCode::EraseCmd))) {
        qCDebug(lcSimDevice).noquote() << "command" << Qt::hex << frame.command << "refused:" << why;
    }

    switch (CommandCode(frame.command)) {
    case CommandCode::ReadCmd:
    case CommandCode::WriteCmd: {
        const Direction direction = isCommand(frame, CommandCode::ReadCmd) ? Direction::In : Direction::Out;
        // A NoChip In phase still runs and reads 0xFF; a Refused phase stalls its first transfer.
        const Target target = !matches ? Target::NoChip : usable ? Target::Chip : Target::Refused;
        answer[1] = !matches ? kNoChip : usable ? kAccepted : kRefused;
        openPhase(direction, target, frame);
        return;
    }
    case CommandCode::EraseCmd: {
        std::uint64_t busyMs = 0;
        if (usable) {
            // The chip is saved at once, because an erase changes cells without any data phase.
            busyMs = m_chip->erase(frame);
            saveChip();
        }
        answer[1] = !matches ? kNoChip : usable ? kAccepted : kRefused;
        // A refused or unmatched erase gives busyMs 0, so the chip is idle at once unless a
        // BusyForever fault holds.
        m_eraseUntil = m_clock.nowMs() + busyMs;
        m_busyStartedMs = busyMs;
        // BusyForever keeps eraseBusy true until boot() or changeChip() clears it.
        m_eraseForever = m_faults.holdsAt(SimFault::Kind::BusyForever, transfer) ||
                         m_faults.takeArmed(SimFault::Kind::BusyForever, transfer);
        return;
    }
    case CommandCode::StatusPollCmd:
        answer[0] = eraseBusy() ? kBusyAnswer : 0;
        answer[1] = 0;
        // A busy poll is answered after kBusyPollMs. Idle is reported only when neither an erase
        // nor a write's programming time is still running.
        m_answerDelayMs = answer[0] == kBusyAnswer ? kBusyPollMs : 0;
        m_idleReported = answer[0] != kBusyAnswer && !programmingUntil();
        return;
    case CommandCode::ReadIdCmd: {
        std::array<std::uint8_t, 3> id{0xFF, 0xFF, 0xFF};
        if (matches)
            id = m_chip->idBytes();
        if (m_faults.holdsAt(SimFault::Kind::WrongId, transfer) ||
            m_faults.takeArmed(SimFault::Kind::WrongId, transfer)) {
            // Complementing each byte guarantees a difference: FF FF FF becomes 00 00 00.
            for (std::uint8_t& b : id)
                b = std::uint8_t(~b); // every byte differs from the chip's
        }
        std::copy(id.begin(), id.end(), answer.begin());
        return;
    }
    case CommandCode::FirmwareTrailerCmd:
        answer[1] = kUnknownCommand; // only the bootloader takes a trailer
        return;
    }
    answer[1] = kUnknownCommand;
}

void SimDevice::processBootloaderFrame(const CommandFrame& frame,
                                       std::array<std::uint8_t, kFrameSize>& answer)
{
    const bool ours = frame.family == kFirmwareFamily;
    switch (CommandCode(frame.command)) {
    case CommandCode::WriteCmd: {
        QString why = QStringLiteral("the bootloader drives no chip");
        // why is preset for the case where the family is not the bootloader's, because
        // beginDownload is then never called to fill it.
        const bool accepted = ours && m_firmware.beginDownload(frame, &why);
        if (!accepted)
            qCDebug(lcSimDevice).noquote() << "bootloader refused a flash write:" << why;
        answer[1] = accepted ? kAccepted : kRefused;
        openPhase(Direction::Out, accepted ? Target::Flash : Target::Refused, frame);
        return;
    }
    case CommandCode::ReadCmd:
        answer[1] = ours ? kAccepted : kRefused;
        openPhase(Direction::In, ours ? Target::Flash : Target::Refused, frame);
        return;
    case CommandCode::FirmwareTrailerCmd:
        // The trailer is taken from the frame's raw bytes starting at index 2.
        m_firmware.setTrailer(frame.raw.data() + 2);
        return;
    case CommandCode::StatusPollCmd:
        answer[0] = 0;
        answer[1] = 0;
        return;
    case CommandCode::ReadIdCmd:
        // The bootloader has no chip to identify, so the first three answer bytes are FF.
        answer[0] = answer[1] = answer[2] = 0xFF;
        return;
    case CommandCode::EraseCmd:
        answer[1] = kNoChip;
        return;
    }
    answer[1] = kUnknownCommand;
}

void SimDevice::openPhase(Direction direction, Target target, const CommandFrame& frame)
{
    m_phase = DataPhase{direction, target, frame, frame.length(), 0};
    // Only Out phases change the write state; a read leaves the completion answer as it was.
    if (direction == Direction::Out)
        m_write = target == Target::Refused ? WriteState::Failed : WriteState::Receiving;
    // A zero-length write finishes at once, because no bulk OUT will arrive to complete it.
    if (m_phase.length == 0) {
        if (direction == Direction::Out && target != Target::Refused)
            finishWrite();
        m_phase = DataPhase{};
    }
}

void SimDevice::finishWrite()
{
    // Copied before the reset below clears the phase.
    const CommandFrame frame = m_phase.frame;
    const Target target = m_phase.target;
    m_phase = DataPhase{};
    m_write = WriteState::Programming;
    // Only chip writes have a programming time; a flash write completes immediately.
    m_busyStartedMs = target == Target::Chip ? SimChip::programTimeMs(frame) : 0;
    m_programmedAt = m_clock.nowMs() + m_busyStartedMs;
    if (m_chipDirty)
        saveChip();
}

void SimDevice::abandonPhase()
{
    if (m_phase.direction == Direction::Out)
        m_write = WriteState::Failed;
    m_phase = DataPhase{};
    if (m_chipDirty)
        saveChip(); // what arrived is in the chip, as on real hardware
}

void SimDevice::saveChip()
{
    // Cleared before the checks, so a failed save is tried again only after the next write marks
    // the chip dirty.
    m_chipDirty = false;
    // Until the image file has been read, it may hold the user's data in a form we did not
    // accept: never overwrite it then.
    if (!m_chip || m_config.imagePath.isEmpty() || !m_imageLoaded || m_imageDetached)
        return;
    QString error;
    if (!m_chip->saveImage(m_config.imagePath, &error)) {
        // m_saveError holds the latest failure and is cleared by a later success; m_imageError
        // keeps only the first.
        m_saveError = error;
        if (m_imageError.isEmpty())
            m_imageError = error;
        qCWarning(lcSimDevice).noquote() << error;
        return;
    }
    m_saveError.clear();
}

bool SimDevice::eraseBusy() const
{
    return m_eraseForever || m_clock.nowMs() < m_eraseUntil;
}

// ---- vendor requests ----

std::optional<std::uint64_t> SimDevice::programmingUntil() const
{
    // Returns the programming deadline only while it is still in the future.
    if (m_write == WriteState::Programming && m_clock.nowMs() < m_programmedAt)
        return m_programmedAt;
    return std::nullopt;
}

QByteArray SimDevice::completionAnswer() const
{
    // The answer is BSY while data is still arriving or programming is still running, ERR after a
    // refused or broken write, and AOK otherwise.
    switch (m_write) {
    case WriteState::Idle:
        return QByteArrayLiteral("AOK");
    case WriteState::Programming:
        return m_clock.nowMs() >= m_programmedAt ? QByteArrayLiteral("AOK") : QByteArrayLiteral("BSY");
    case WriteState::Receiving:
        return QByteArrayLiteral("BSY");
    case WriteState::Failed:
        return QByteArrayLiteral("ERR");
    }
    return QByteArrayLiteral("ERR");
}

SimDevice::ControlAnswer SimDevice::vendorRequest(int request, int value, std::uint64_t transfers)
{
    ControlAnswer a;
    switch (VendorRequestCode(request)) {
    case VendorRequestCode::TypeReq:
        a.bytes = m_mode == Mode::Bootloader ? kBootloaderType : kApplicationType;
        break;
    case VendorRequestCode::VersionReq:
        a.bytes =
            m_mode == Mode::Bootloader ? QByteArray(kBootloaderVersion) : m_firmware.version().toLatin1();
        break;
    case VendorRequestCode::SelfCheckReq:
        a.bytes = QByteArray(kSelfCheckSize, '\0');
        // A control request comes before the bulk transfer that gets the next number.
        if (m_faults.holdsAt(SimFault::Kind::SelfCheckFail, transfers) ||
            m_faults.takeArmed(SimFault::Kind::SelfCheckFail, transfers + 1))
            a.bytes[3] = 0x01; // one failed sub-test
        break;
    case VendorRequestCode::CompletionReq:
        a.bytes = completionAnswer();
        // An AOK answer counts as idle only when no erase is still busy.
        m_idleReported = a.bytes == QByteArrayLiteral("AOK") && !eraseBusy();
        break;
    case VendorRequestCode::BootloaderReq:
        // Any other value is ignored, so that a stray request cannot take the programmer off
        // the bus; the bootloader itself has nowhere further to go.
        if (value == BootloaderGuard && m_mode == Mode::Application)
            a.restartInto = Mode::Bootloader;
        break;
    case VendorRequestCode::RestartReq:
        // In the bootloader, startApplication decides whether the restart reaches the application.
        if (m_mode == Mode::Application)
            a.restartInto = Mode::Application;
        else
            a.restartInto = m_firmware.startApplication() ? Mode::Application : Mode::Bootloader;
        break;
    default:
        a.result = -EPIPE; // unknown requests stall the control pipe
        return a;
    }
    // The result is the byte count, so the restart and bootloader requests return 0.
    a.result = int(a.bytes.size());
    return a;
}

// ---- inspection ----

QByteArray SimDevice::memory() const
{
    // An empty socket gives an empty array.
    return m_chip ? m_chip->image() : QByteArray();
}

bool SimDevice::setMemory(const QByteArray& bytes, QString* error)
{
    if (!m_chip) {
        if (error)
            *error = QStringLiteral("the socket is empty");
        return false;
    }
    if (!m_chip->setImage(bytes, error))
        return false;
    // Written through to the image file, subject to saveChip's load and detach checks.
    saveChip();
    return true;
}

std::optional<SimChip> SimDevice::changeChip(std::optional<SimChip> chip)
{
    if (m_chipDirty)
        saveChip(); // what the old chip took is in it, and in its file
    // The file holds one chip's memory (or, with an empty socket, was never read): it is never
    // given another chip's.
    m_imageDetached = true;
    // A chip put in mid-command has seen no command: it does not take part in the data phase.
    if (m_phase.target == Target::Chip)
        m_phase.target = Target::NoChip;
    // The new chip has no erase running, and any BusyForever fault is cleared.
    m_eraseUntil = 0;
    m_eraseForever = false;
    // Programming still pending ends now, so completion answers AOK at once.
    if (m_write == WriteState::Programming)
        m_programmedAt = std::min(m_programmedAt, m_clock.nowMs());
    // Hands the old chip back to the caller, or nullopt for an empty socket.
    return std::exchange(m_chip, std::move(chip));
}

QString SimDevice::lastError() const
{
    // A save error takes priority; the firmware's state error is reported only when no save has
    // failed.
    return m_saveError.isEmpty() ? m_firmware.stateError() : m_saveError;
}

} // namespace kq
