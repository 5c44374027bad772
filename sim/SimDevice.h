#pragma once

#include "link/CommandFrame.h"
#include "sim/SimChip.h"
#include "sim/SimConfig.h"
#include "sim/SimFaultPlan.h"
#include "sim/SimFirmware.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

namespace kq {

class Clock;

/// What sits behind the simulated programmer's endpoints: its firmware (or its bootloader)
/// handling command frames, data phases and vendor requests, and the chip in its socket. It knows
/// nothing of USB handles, claims or the bus; SimulatedProgrammer does, and guards it with its lock.
///
/// A 64-byte bulk OUT frame is a command; its 64-byte answer waits for the next bulk IN. A read
/// (0x03) or write (0x05) frame then opens a data phase of end - start bytes, moved by bulk
/// transfers of any size. While a write's data phase is open, every bulk OUT is data.
class SimDevice
{
public:
    enum class Mode
    {
        Application, ///< the programmer's firmware
        Bootloader,
    };

    /// The answer to a vendor request, and the restart it orders (the device then leaves the bus
    /// and comes back running restartInto).
    struct ControlAnswer
    {
        int result = 0; ///< negative: the request fails with this error
        QByteArray bytes;
        std::optional<Mode> restartInto;
    };

    /// bulkIn's result when the device has nothing to send: the host's transfer times out.
    static constexpr int kNothingToSend = -ETIMEDOUT;

    /// Type texts of the firmware and of the bootloader, the bootloader's version text.
    static constexpr const char* kApplicationType = "KQ3857V";
    static constexpr const char* kBootloaderType = "BOOTLOADER";
    static constexpr const char* kBootloaderVersion = "BL 1.0";

    /// Byte 1 of the answer to a chip, firmware or unknown command.
    enum AnswerStatus : std::uint8_t
    {
        kAccepted = std::uint8_t(CommandStatus::Accepted),
        kRefused = std::uint8_t(CommandStatus::Refused),
        kNoChip = std::uint8_t(CommandStatus::NoChip),
        kUnknownCommand = std::uint8_t(CommandStatus::UnknownCommand),
    };

    /// faults: also the armed one-shot faults, which the device uses up as they strike.
    SimDevice(const SimConfig& config, SimFaultPlan& faults, const Clock& clock);
    ~SimDevice(); ///< saves the chip's memory if a data phase was left unfinished
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    /// Reads the chip image and the firmware state files. The image file is written only after
    /// it has been read successfully.
    bool load(QString* error);

    Mode mode() const { return m_mode; }
    /// What the device runs when it powers up: its application when intact, else the bootloader.
    Mode powerOnMode() const;
    /// Starts running mode afresh, as after a restart or power-up: no command, data phase, write
    /// or erase is pending.
    void boot(Mode mode);

    /// Simulated time the firmware takes to answer a status poll during an erase: it asks the chip
    /// for its status register, so a host polling back to back does not spin.
    static constexpr std::uint64_t kBusyPollMs = 1;

    /// A bulk OUT transfer: the count taken, or a negative error. transfer is its bulk number.
    int bulkOut(const std::uint8_t* data, int size, std::uint64_t transfer);
    /// Simulated time the last frame takes before its answer is ready; cleared by the call.
    std::uint64_t takeAnswerDelay();
    /// How long the chip is busy from the last bulk OUT on (an erase, or a write's programming
    /// once its data are in); 0 when it started nothing. Cleared by the call.
    std::uint64_t takeBusyStarted();
    /// Time the chip took for the data of the last bulk transfer (SimChip::transferNs), in ns;
    /// 0 when it moved no chip data. Cleared by the call.
    std::uint64_t takeChipNs();
    /// Whether the answer just given told the host that the chip has finished (a status poll
    /// answering idle, a completion request answering done). Cleared by the call.
    bool takeIdleReported();
    /// A bulk IN transfer: the count supplied, kNothingToSend, or a negative error.
    int bulkIn(std::uint8_t* data, int size);
    /// A bulk OUT the bus broke off after moved bytes: what arrived counts, the command is dropped.
    int bulkOutBroken(const std::uint8_t* data, int moved);
    /// A bulk IN the bus broke off after moved bytes.
    int bulkInBroken(std::uint8_t* data, int size, int moved);
    /// A transfer was lost: the firmware resets its command state (answer, data phase).
    void dropCommand();

    /// transfers: bulk transfers so far, for the faults that hold from a transfer on.
    ControlAnswer vendorRequest(int request, int value, std::uint64_t transfers);
    /// Simulated time at which a write still being programmed finishes.
    std::optional<std::uint64_t> programmingUntil() const;

    bool eraseBusy() const;
    const SimChip* chip() const { return m_chip ? &*m_chip : nullptr; }
    QByteArray memory() const;
    bool setMemory(const QByteArray& bytes, QString* error);
    /// Takes the chip out of the socket and puts a new one in (none: leaves it empty). The new
    /// chip is erased, as from the factory. Whatever the old chip was doing ends with it, and the
    /// firmware carries on as with a chip that does not answer: an open data phase goes on with
    /// nobody on the other side (reads get 0xFF, writes are dropped), an erase or a write still
    /// programming is over. The image file belonged to the old chip: it is saved one last time if
    /// it has unsaved changes, then never read or written again.
    /// Returns the chip taken out.
    std::optional<SimChip> changeChip(std::optional<SimChip> chip);
    /// Whether the chip in the socket is still the one of the image file.
    bool imageFileAttached() const { return !m_imageDetached && !m_config.imagePath.isEmpty(); }
    QString firmwareVersion() const { return m_firmware.version(); }
    /// The last failure to save the chip's memory or the firmware state; empty when none.
    QString lastError() const;
    /// The first failure to save the chip image since the last call; empty when none.
    QString takeImageError() { return std::exchange(m_imageError, QString()); }

private:
    enum class Target
    {
        Chip,
        NoChip,
        Flash,
        Refused,
    };
    enum class Direction
    {
        None,
        In,
        Out,
    };
    enum class WriteState
    {
        Idle,        ///< no write, or the last one finished
        Receiving,   ///< a write's data phase is open
        Programming, ///< the data has arrived, the chip is still programming
        Failed,      ///< refused, or its data phase was broken off
    };
    struct DataPhase
    {
        Direction direction = Direction::None;
        Target target = Target::NoChip;
        CommandFrame frame;
        std::uint64_t length = 0;
        std::uint64_t done = 0;
    };

    void processFrame(const CommandFrame& frame, std::uint64_t transfer);
    void processApplicationFrame(const CommandFrame& frame, std::uint64_t transfer,
                                 std::array<std::uint8_t, kFrameSize>& answer);
    void processBootloaderFrame(const CommandFrame& frame, std::array<std::uint8_t, kFrameSize>& answer);
    void openPhase(Direction direction, Target target, const CommandFrame& frame);
    void finishWrite();
    void abandonPhase();
    bool chipMatches(const CommandFrame& frame) const;
    QByteArray completionAnswer() const;
    void saveChip();

    const SimConfig& m_config;
    SimFaultPlan& m_faults;
    const Clock& m_clock;
    std::optional<SimChip> m_chip;
    SimFirmware m_firmware;
    Mode m_mode = Mode::Application;
    std::optional<std::array<std::uint8_t, kFrameSize>> m_answer;
    DataPhase m_phase;
    WriteState m_write = WriteState::Idle;
    std::uint64_t m_programmedAt = 0;
    std::uint64_t m_eraseUntil = 0;
    bool m_eraseForever = false;
    std::uint64_t m_answerDelayMs = 0;
    std::uint64_t m_busyStartedMs = 0;
    std::uint64_t m_chipNs = 0;
    bool m_idleReported = false;
    bool m_chipDirty = false;
    bool m_imageLoaded = false;   ///< the image file was read: saving to it is safe
    bool m_imageDetached = false; ///< the chip of the image file has left the socket
    QString m_saveError;
    QString m_imageError; ///< the first failed save since takeImageError()
};

} // namespace kq
