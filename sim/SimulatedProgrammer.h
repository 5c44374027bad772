#pragma once

#include "link/UsbBackend.h"
#include "sim/SimClock.h"
#include "sim/SimConfig.h"
#include "sim/SimDevice.h"
#include "sim/SimFaultPlan.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kq {

/// The KQ3857V programmer without hardware: a UsbBackend that enumerates as the programmer
/// (vendor 0x0314, product 0x1011, bus 1), keeps a chip in its socket, speaks the firmware's and
/// the bootloader's protocol, and injects the faults it is given.
///
/// USB rules it holds the host to, as real USB does: devices() lists what the last findDevices()
/// saw; a handle stays valid until closed or until the device leaves the bus, after which every
/// request on it fails with -ENODEV, also once the device is back (the host must open again);
/// a bulk transfer needs interface 0 claimed on that handle. Every call may come from any thread;
/// one lock guards the state, and no call blocks longer than the transfer's own time-out.
class SimulatedProgrammer final : public UsbBackend
{
public:
    /// Simulated time the device is off the bus when it restarts (bootloader switch, restart).
    static constexpr std::uint64_t kReenumerationMs = 300;
    /// The completion request holds its answer at most this long for a write still programming,
    /// safely inside the host's 1000 ms control time-out.
    static constexpr std::uint64_t kCompletionHoldMs = 900;

    explicit SimulatedProgrammer(SimConfig config);
    /// The same on a time base of the caller's (config.speedFactor is then not used).
    SimulatedProgrammer(SimConfig config, std::unique_ptr<SimClock> clock);
    ~SimulatedProgrammer() override;
    SimulatedProgrammer(const SimulatedProgrammer&) = delete;
    SimulatedProgrammer& operator=(const SimulatedProgrammer&) = delete;

    /// Checks the configuration and reads the image and state files. A bad image file (another
    /// size than the chip's memory) or state file is an error; missing files are a new chip and
    /// the factory firmware. The image file is saved to only after a successful load.
    bool load(QString* error);

    /// The simulated time base: real steady time times speedFactor, or the stepped clock.
    const SimClock& clock() const { return m_clock; }
    /// Skips simulated time ahead, as if ms had passed (erases, restarts and programming finish).
    void advanceClock(std::uint64_t ms);
    /// What the work so far would have taken on the hardware: the wire time of every transfer at
    /// USB 2.0 high speed (UsbWireTime.h), the chip's busy times and restarts as modelled here,
    /// and every wait on clock() (time-outs, answer delays, the host's own sleeps). Transfers
    /// while the chip is busy overlap its busy time and add nothing. This depends on the work
    /// alone, not on the speed factor or the host's speed: front ends measure elapsed times on
    /// it. Starts at 0; its sleepFor waits on clock().
    const Clock& modelledClock() const { return m_modelledClock; }

    // ---- inspection and control, for tests and the front ends ----
    /// The socket chip's memory: main array, then OTP area; empty with an empty socket.
    QByteArray memory() const;
    /// Replaces the socket chip's memory (same size as memory()).
    bool setMemory(const QByteArray& bytes, QString* error);
    /// Bulk transfers attempted since construction; fault numbers count the same way.
    std::uint64_t bulkTransferCount() const;
    QString firmwareVersion() const;
    /// Where it is plugged in (SimConfig::portPath).
    const std::string& portPath() const { return m_config.portPath; }
    bool inBootloader() const;
    bool isOnBus() const;
    bool eraseBusy() const;
    /// Pulls the cable: the device leaves the bus until plugIn().
    void unplug();
    /// Plugs the cable in: the device powers up (its application when intact, else the bootloader).
    void plugIn();
    /// The last failure to save the chip image or the state file; empty when none.
    QString lastError() const;
    /// The failure to save the chip image since the last call (empty when every save since then
    /// went through), forgotten once taken: the chip in the socket does not hold what its image
    /// file will show next time.
    QString takeImageError();

    // ---- runtime control: from any thread, also while another thread transfers ----
    // Each takes the lock for a moment and never waits for a transfer (the lock is not held while
    // one waits); plugIn() and unplug() above are safe the same way.

    /// The largest chip memory (main array and OTP area) the socket takes.
    static constexpr std::uint64_t kMaxSocketBytes = std::uint64_t(512) << 20;
    /// Takes the chip out of the socket and puts a new chip of that record in, erased as from the
    /// factory; null empties the socket. A command in progress carries on as the firmware would
    /// with the chip gone: its data phase completes with nobody on the other side (reads get
    /// 0xFF, writes are dropped), an erase or a write still programming is over. The image file
    /// stays with the chip it was loaded for: after a change it is never written again. Fails
    /// (and changes nothing) for a chip of more than kMaxSocketBytes.
    bool setSocketChip(const ChipRecord* chip, QString* error);
    /// A copy of the socket chip's record; none with an empty socket.
    std::optional<ChipRecord> socketChip() const;
    /// Whether the socket chip is still the one whose memory the image file keeps.
    bool imageFileAttached() const;
    /// Arms a one-shot fault for the next operation. It strikes once, at its first chance from bulk
    /// transfer bulkTransferCount() + N on (N = fault.atTransfer, 1 when 0), so without a number
    /// at the very next chance: timeout, short and unplug at the next bulk transfer, busy-forever
    /// at the next erase, wrong-id at the next ID read, selfcheck-fail and no-type at the next
    /// self check or type request. A control request counts as the bulk transfer that follows it.
    void armFault(const SimFault& fault);
    /// The same from the fault text ("KIND" or "KIND@N", as parseSimFault reads it).
    bool armFault(const QString& text, QString* error);
    /// The armed faults that have not struck yet; atTransfer is the first bulk transfer number
    /// (counted from the start, as bulkTransferCount()) at which each may strike.
    std::vector<SimFault> armedFaults() const;
    void disarmFaults();
    /// Disarms the armed faults of one kind.
    void disarmFault(SimFault::Kind kind);

    // ---- UsbBackend ----
    void init() override;
    int findBusses() override;
    int findDevices() override;
    std::vector<UsbDeviceInfo> devices() override;
    UsbHandle open(const UsbDeviceInfo& device) override;
    int close(UsbHandle handle) override;
    int claimInterface(UsbHandle handle, int interface) override;
    int releaseInterface(UsbHandle handle, int interface) override;
    int bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size, int timeoutMs) override;
    int bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs) override;
    int controlMsg(UsbHandle handle, int requestType, int request, int value, int index, std::uint8_t* data,
                   int size, int timeoutMs) override;

private:
    /// Whether a restarting device's time off the bus has passed.
    bool returnDue() const;
    /// Brings a restarting device back once its time off the bus has passed.
    void updatePresence();
    void leaveBus();
    void enterBus(SimDevice::Mode mode);
    /// 0 when the handle may be used, else the error every request on it gets.
    int handleError(UsbHandle handle) const;
    int bulkTransfer(UsbHandle handle, bool in, int endpoint, std::uint8_t* inData,
                     const std::uint8_t* outData, int size, int timeoutMs);
    /// Waits the time-out of a request that gets no answer, without holding the lock.
    int timeOut(std::unique_lock<std::mutex>& lock, int timeoutMs);

    class ModelledClock final : public Clock
    {
    public:
        explicit ModelledClock(const SimulatedProgrammer& sim) : m_sim(sim) {}
        std::uint64_t nowMs() const override;
        void sleepFor(std::uint64_t ms) const override;

    private:
        const SimulatedProgrammer& m_sim;
    };
    /// A span in which the chip is busy (or the device off the bus), in modelled time from
    /// startNs on for lengthNs; over once simulated time reaches endsAtMs and the chip is idle.
    struct BusySpan
    {
        std::uint64_t startNs = 0;
        std::uint64_t lengthNs = 0;
        std::uint64_t endsAtMs = 0;
    };
    /// Modelled time so far; needs no lock.
    std::uint64_t modelledNs() const;
    /// Ends a busy span that is over: modelled time is then at least its end. force: ends it now.
    void settleBusy(bool force = false) const;
    /// endsAtMs 0: the span lasts while the device reports the chip busy.
    void startBusy(std::uint64_t ms, std::uint64_t endsAtMs);
    /// Ends the busy span when the answer just given told the host the chip has finished.
    void settleIfIdleReported();
    /// Adds a transfer's time (on the wire, and the chip's side of its data), unless it overlaps
    /// a busy span; returns what it added, which the caller paces once the lock is released.
    std::uint64_t addTransfer(std::uint64_t ns);
    /// addTransfer for a bulk transfer that returned result: its wire time and the chip's time
    /// for its data (nothing when it failed).
    std::uint64_t addBulk(int result);

    mutable std::mutex m_mutex;
    SimConfig m_config;
    std::unique_ptr<SimClock> m_ownClock;
    SimClock& m_clock;
    SimFaultPlan m_faults;
    SimDevice m_device;
    bool m_configError = false;

    bool m_onBus = true;
    std::optional<std::uint64_t> m_returnAt;
    SimDevice::Mode m_returnMode = SimDevice::Mode::Application;
    std::uint64_t m_generation = 1; ///< grows every time the device leaves the bus
    int m_address = 2;
    bool m_bussesFound = false;
    std::vector<UsbDeviceInfo> m_listed;
    std::map<UsbHandle, std::uint64_t> m_handles; ///< open handle -> generation it was opened in
    UsbHandle m_nextHandle = 1;
    UsbHandle m_claimedBy = kNoUsbHandle;
    std::uint64_t m_bulkCount = 0;

    // Written under the lock, read without it.
    std::atomic<std::uint64_t> m_transferNs{0};
    mutable std::atomic<std::uint64_t> m_catchUpNs{
        0}; ///< busy time the waits left out, added when a span ends
    mutable std::optional<BusySpan> m_busy;
    ModelledClock m_modelledClock{*this};
};

} // namespace kq
