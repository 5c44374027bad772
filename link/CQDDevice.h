#pragma once

#include "catalogue/ChipRecord.h"
#include "link/CommandFrame.h"
#include "link/Progress.h"
#include "link/ProgrammerProtocol.h"
#include "link/UsbBackend.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kq {

class CancelToken;
class Clock;

/// Where a read's bytes may land while it runs.
enum class ReadTarget
{
    Keep,    ///< the caller's bytes change only for passes that completed (the data buffer)
    Scratch, ///< the caller's own temporary area: filled directly, its contents undefined on failure
};

/// Mode of a chip read: selects the status text only.
enum class ReadMode : int
{
    Read = 0,
    Verify = 1,
    Compare = 2,
};

/// The programmer and its command set over a UsbBackend: the one device handle, the 64-byte
/// command frame, service requests, identification, and the erase, write, read, ID and firmware
/// protocols.
///
/// Frames are zero-filled before each command, so bytes a command does not set go out as 0.
/// Every single bulk transfer is bracketed by its own claim and release of interface 0, and no
/// layer retries. Operations report progress as data through the ProgressSink and return true or
/// false; none chooses a text or shows a window. One operation runs at a time; a lock keeps a
/// transfer of one thread from interleaving with another's.
///
/// Every call may block for a transfer's time-out (1 s), an erase for minutes: call them from a
/// worker, never from a thread that must stay responsive. Erase, write and read stop at the next
/// block or poll once the CancelToken is set; a read or write stopped inside its data phase leaves
/// the programmer expecting the rest of it, so the device then asks the programmer to restart and
/// closes its handle (the connection is made again as after a replug).
class CQDDevice
{
public:
    CQDDevice(UsbBackend& usb, const Clock& clock);
    ~CQDDevice(); ///< closes the handle
    CQDDevice(const CQDDevice&) = delete;
    CQDDevice& operator=(const CQDDevice&) = delete;

    void setProgressSink(ProgressSink* sink); ///< null: reports are dropped
    /// Checked between blocks and polls; null: nothing stops an operation.
    void setCancelToken(const CancelToken* token);
    /// The last erase, write or read stopped because the token was set.
    bool wasCancelled() const { return m_cancelled; }
    /// The last write or read was stopped inside its data phase and the programmer was restarted.
    bool restartedAfterCancel() const { return m_restarted; }
    /// The last erase, write or read (blank check, verify) failed because the programmer answered
    /// that no chip of its family answers in the socket: the socket is empty or holds another kind.
    bool noChipAnswered() const { return m_noChip; }

    // --- transport ---
    /// Which programmer this device talks to when several are attached: its port path
    /// (UsbDeviceInfo::path, "1-4.2"). Empty: the first one in bus order, whatever its path.
    /// Takes effect at the next open; from any thread.
    void setProgrammerPath(const QString& path);
    QString programmerPath() const;
    /// The port path of the programmer the handle was opened on; empty when none is open.
    QString openedPath() const;
    /// Rescans the bus and lists every programmer on it (the application's product id), in the
    /// order of their port paths, without opening any. From any thread.
    static std::vector<UsbDeviceInfo> listProgrammers(UsbBackend& usb);
    /// Rescans the bus and opens the programmer programmerPath() names (the first found when
    /// empty), closing a handle it replaces.
    bool openProgrammer();
    void closeProgrammer();
    bool isOpen() const;
    /// Rescans the bus and tells whether the programmer (programmerPath(), or any when empty) is on
    /// it, without opening it. found, when given, receives it (the first in bus order when the
    /// path is empty). For hosts without hot-plug notifications.
    bool findProgrammerOnBus(UsbDeviceInfo* found = nullptr);
    bool exchangeFrame();
    bool sendBlock(const std::uint8_t* bytes, std::uint32_t n);
    bool receiveBlock(std::uint8_t* destination, std::uint32_t n);
    /// The library's result: answered byte count or a negative error; answer gets the bytes.
    int vendorRequest(VendorRequestCode code, std::uint16_t value, QByteArray* answer = nullptr);
    std::array<std::uint8_t, kFrameSize>& frame() { return m_frame; }

    // --- service requests ---
    int readProgrammerType(QByteArray* answer);
    int readProgrammerVersion(QByteArray* answer);
    bool selfCheck();
    int enterBootloader();
    int restartProgrammer();
    bool completionCheck();
    /// Type and version; the type is ProgrammerModelName unless the programmer names its bootloader.
    bool identifyProgrammer(QString* type, QString* version);
    static bool isBootloaderType(const QString& type);

    // --- chip protocols ---
    bool eraseChip(const ChipRecord& chip, bool includeOtp);
    bool writeChip(const ChipRecord& chip, const std::uint8_t* data, bool includeOtp);
    /// destination holds capacity (+ otpSize when includeOtp) bytes; with ReadTarget::Keep it
    /// changes only for passes that completed.
    bool readChip(const ChipRecord& chip, std::uint8_t* destination, ReadMode mode, bool includeOtp,
                  ReadTarget target = ReadTarget::Keep);
    /// Reads the chip as readChip in ReadMode::Verify does and compares it, block by block, with
    /// expected (capacity, + otpSize when includeOtp, bytes); no chip-sized copy is made. True
    /// when the whole read succeeded, with *same telling whether every byte matched and
    /// *firstDifference (when given) where the first one did not.
    bool verifyChip(const ChipRecord& chip, const std::uint8_t* expected, bool includeOtp, bool* same,
                    std::uint64_t* firstDifference = nullptr);
    /// Reads the chip (its OTP area after the main array when includeOtp) and looks for a byte
    /// other than 0xFF. True when the read succeeded; *firstNonBlank then holds the first such
    /// byte's position, or nothing when the chip is blank. A pass already begun is read to its
    /// end, but none is started once a byte was found.
    bool blankCheckChip(const ChipRecord& chip, bool includeOtp, std::optional<std::uint64_t>* firstNonBlank);
    bool readChipId(std::uint8_t id[3]);

    // --- firmware ---
    bool downloadFirmware(const std::uint8_t* image, std::uint32_t length);

private:
    using Frame = std::array<std::uint8_t, kFrameSize>;

    /// The programmer programmerPath() names (the first in bus order when empty), opened;
    /// kNoUsbHandle when there is none. Caller holds the lock.
    UsbHandle findProgrammer();
    /// Whether device is a programmer this device may talk to (its product, and the path when set).
    bool isWanted(const UsbDeviceInfo& device) const;
    /// The claim, write, release, claim, read, release sequence on m_frame. Caller holds the lock.
    bool exchangeLocked();
    /// Puts command into the frame buffer and exchanges it as one locked step; answer gets the
    /// 64 bytes that came back.
    bool exchange(const Frame& command, Frame* answer = nullptr);
    /// Exchanges the frame of a chip command (erase, write, read) and checks how the programmer
    /// took it; false, with noChipAnswered(), when no chip answers. operation names it in the log.
    bool exchangeChipCommand(const Frame& command, const char* operation);

    /// One pass of a write or read: its frame, its length, the block it moves in, and where its
    /// bytes sit in the caller's data (the OTP area follows the main array).
    struct ChipPass
    {
        Frame command;
        std::uint32_t length;
        std::uint32_t blockSize;
        std::uint32_t dataOffset;
    };
    /// The main-array pass, then the OTP pass when the area is included and the chip has one.
    static std::vector<ChipPass> chipPasses(CommandCode command, const ChipRecord& chip, bool includeOtp);
    /// The chip's main array cannot be moved in whole pages: logs why and returns true.
    static bool refuseUnevenPages(const ChipRecord& chip, const char* operation);

    /// What moving one block of a pass did.
    enum class BlockMoved
    {
        Failed,
        Done,
        /// Done, and no further pass is wanted (the one under way still runs to its end).
        DoneLastPass,
    };
    /// Moves the block of n bytes at `at` in the operation's bytes (sends or receives it).
    using BlockMover = std::function<BlockMoved(std::uint64_t at, std::uint32_t n)>;
    enum class PassesEnded
    {
        Done,
        /// A block failed: that pass went no further, the operation failed.
        BlockFailed,
        /// Cancelled, or a pass's command was refused: the operation ends at once.
        Stopped,
    };
    /// The data phase of a write or read, the one loop of both: each pass's command, then its
    /// blocks through move, with progress after each block and the cancel request checked before
    /// each pass and each block (a data phase broken off restarts the programmer).
    PassesEnded runPasses(CommandCode command, const ChipRecord& chip, bool includeOtp, ProgressStage stage,
                          const char* operation, const BlockMover& move);

    /// Sees each block a scan has read: its position in the operation's bytes, the bytes and their
    /// count. Returns false once it has seen enough.
    using BlockVisitor = std::function<bool(std::uint64_t at, const std::uint8_t* bytes, std::uint32_t n)>;
    /// Reads the chip block by block into a block-sized area and shows each block to visit.
    bool scanChip(const ChipRecord& chip, bool includeOtp, ProgressStage stage, const char* operation,
                  const BlockVisitor& visit);

    void report(ProgressStage stage, std::uint64_t done, std::uint64_t total);
    void finish();
    /// Starts an operation: clears the cancel flags. False (and wasCancelled) when already cancelled.
    bool begin();
    bool cancelRequested();
    /// A data phase was abandoned: restarts the programmer so that its firmware starts afresh.
    void abandonDataPhase();

    UsbBackend& m_usb;
    const Clock& m_clock;
    ProgressSink* m_sink = nullptr;
    const CancelToken* m_cancel = nullptr;
    bool m_cancelled = false;
    bool m_restarted = false;
    bool m_noChip = false;
    UsbHandle m_handle = kNoUsbHandle;
    mutable QMutex m_pathMutex; ///< guards m_path and m_openedPath only, never held over a transfer
    QString m_path;             ///< the programmer asked for; empty: the first
    QString m_openedPath;       ///< the one m_handle is open on
    std::array<std::uint8_t, kFrameSize> m_frame{};
    mutable QMutex m_mutex;
};

} // namespace kq
