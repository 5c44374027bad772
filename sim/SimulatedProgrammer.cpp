#include "sim/SimulatedProgrammer.h"

#include "link/ProgrammerProtocol.h"
#include "sim/UsbWireTime.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

// Quiet unless asked for (QT_LOGGING_RULES="kq.sim*.debug=true"): a front end running the
// simulator keeps its own output clean.
Q_LOGGING_CATEGORY(lcSim, "kq.sim", QtWarningMsg)

namespace kq {
namespace {

double usableFactor(double factor)
{
    // 0 is the stepped clock: simulated time passes only when something waits on it.
    return std::isfinite(factor) && factor >= 0 ? factor : 1.0;
}

int effectiveTimeout(int timeoutMs)
{
    return timeoutMs > 0 ? timeoutMs : kTransferTimeoutMs;
}

} // namespace

SimulatedProgrammer::SimulatedProgrammer(SimConfig config)
    : SimulatedProgrammer(config, std::make_unique<SimClock>(usableFactor(config.speedFactor)))
{
    m_configError = usableFactor(m_config.speedFactor) != m_config.speedFactor;
}

SimulatedProgrammer::SimulatedProgrammer(SimConfig config, std::unique_ptr<SimClock> clock)
    : m_config(std::move(config)), m_ownClock(std::move(clock)), m_clock(*m_ownClock),
      m_faults(m_config.faults), m_device(m_config, m_faults, m_clock)
{
    m_device.boot(m_device.powerOnMode());
    m_address = m_config.firstAddress;
    // Unplugged from the start: the programmer is never seen.
    m_onBus = !m_faults.fromStart(SimFault::Kind::Unplug);
}

SimulatedProgrammer::~SimulatedProgrammer() = default;

bool SimulatedProgrammer::load(QString* error)
{
    std::lock_guard lock(m_mutex);
    if (m_configError) {
        if (error)
            *error = QStringLiteral("the speed factor must be a positive number, not %1")
                         .arg(m_config.speedFactor);
        return false;
    }
    for (const SimFault& f : m_config.faults) {
        if (f.atTransfer < 0) {
            if (error)
                *error = QStringLiteral("fault %1: the transfer number must be at least 1")
                             .arg(simFaultKindName(f.kind));
            return false;
        }
    }
    if (!m_device.load(error))
        return false;
    m_device.boot(m_device.powerOnMode());
    return true;
}

void SimulatedProgrammer::advanceClock(std::uint64_t ms)
{
    m_clock.advance(ms);
}

// ---- modelled time ----

std::uint64_t SimulatedProgrammer::ModelledClock::nowMs() const
{
    // Without the lock: the owner's thread reads this while the device thread works. A span is
    // settled by the transfer that sees its end (the last poll, the answered completion request),
    // so by the time an operation is over its busy time is in.
    return m_sim.modelledNs() / 1'000'000;
}

void SimulatedProgrammer::ModelledClock::sleepFor(std::uint64_t ms) const
{
    m_sim.m_clock.sleepFor(ms);
}

std::uint64_t SimulatedProgrammer::modelledNs() const
{
    return m_transferNs.load() + m_clock.sleptMs() * 1'000'000 + m_catchUpNs.load();
}

void SimulatedProgrammer::settleBusy(bool force) const
{
    if (!m_busy)
        return;
    if (!force && (m_clock.nowMs() < m_busy->endsAtMs || m_device.eraseBusy() || m_device.programmingUntil()))
        return;
    // The waits during the span (answer delays, the completion hold) count already; at a high
    // speed factor they cover less of it, and the rest is added here.
    const std::uint64_t end = m_busy->startNs + m_busy->lengthNs;
    const std::uint64_t now = modelledNs();
    if (end > now)
        m_catchUpNs += end - now;
    m_busy.reset();
}

void SimulatedProgrammer::startBusy(std::uint64_t ms, std::uint64_t endsAtMs)
{
    settleBusy(true);
    m_busy = BusySpan{modelledNs(), ms * 1'000'000, endsAtMs};
}

void SimulatedProgrammer::settleIfIdleReported()
{
    // Once the host has been told the chip is done, the span is over whatever the clock reads
    // now: the host may take the time of the operation before it makes another transfer.
    if (m_device.takeIdleReported())
        settleBusy(true);
}

std::uint64_t SimulatedProgrammer::addTransfer(std::uint64_t ns)
{
    if (m_busy)
        return 0;
    m_transferNs += ns;
    return ns;
}

std::uint64_t SimulatedProgrammer::addBulk(int result)
{
    // The chip clocks a block's bytes and programs its pages before the firmware takes the next
    // transfer: that time belongs to this one.
    const std::uint64_t chipNs = m_device.takeChipNs();
    return result >= 0 ? addTransfer(usbwire::bulkTransferNs(std::uint64_t(result)) + chipNs) : 0;
}

// ---- inspection and control ----

QByteArray SimulatedProgrammer::memory() const
{
    std::lock_guard lock(m_mutex);
    return m_device.memory();
}

bool SimulatedProgrammer::setMemory(const QByteArray& bytes, QString* error)
{
    std::lock_guard lock(m_mutex);
    return m_device.setMemory(bytes, error);
}

std::uint64_t SimulatedProgrammer::bulkTransferCount() const
{
    std::lock_guard lock(m_mutex);
    return m_bulkCount;
}

QString SimulatedProgrammer::firmwareVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_device.firmwareVersion();
}

bool SimulatedProgrammer::inBootloader() const
{
    std::lock_guard lock(m_mutex);
    const SimDevice::Mode mode = !m_onBus && m_returnAt ? m_returnMode : m_device.mode();
    return mode == SimDevice::Mode::Bootloader;
}

bool SimulatedProgrammer::isOnBus() const
{
    std::lock_guard lock(m_mutex);
    return m_onBus || returnDue();
}

bool SimulatedProgrammer::eraseBusy() const
{
    std::lock_guard lock(m_mutex);
    return m_device.eraseBusy();
}

void SimulatedProgrammer::unplug()
{
    std::lock_guard lock(m_mutex);
    updatePresence();
    if (m_onBus)
        leaveBus();
    m_returnAt.reset();
}

void SimulatedProgrammer::plugIn()
{
    std::lock_guard lock(m_mutex);
    updatePresence();
    if (!m_onBus)
        enterBus(m_device.powerOnMode());
}

QString SimulatedProgrammer::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_device.lastError();
}

QString SimulatedProgrammer::takeImageError()
{
    std::lock_guard lock(m_mutex);
    return m_device.takeImageError();
}

// ---- runtime control ----

bool SimulatedProgrammer::setSocketChip(const ChipRecord* chip, QString* error)
{
    if (chip && std::uint64_t(chip->capacity) + chip->otpSize > kMaxSocketBytes) {
        if (error)
            *error = QStringLiteral("%1 holds %2 bytes; the simulated socket takes chips of up to %3 MiB")
                         .arg(chip->chipName)
                         .arg(std::uint64_t(chip->capacity) + chip->otpSize)
                         .arg(kMaxSocketBytes >> 20);
        return false;
    }
    // The new chip's cells are set up before the lock is taken: a transfer on another thread
    // waits only for the swap.
    std::optional<SimChip> fresh;
    if (chip)
        fresh.emplace(*chip);
    std::unique_lock lock(m_mutex);
    std::optional<SimChip> old = m_device.changeChip(std::move(fresh));
    lock.unlock(); // the old chip's cells are freed outside the lock too
    qCDebug(lcSim).noquote() << "socket:" << (chip ? chip->chipName : QStringLiteral("empty"));
    return true;
}

std::optional<ChipRecord> SimulatedProgrammer::socketChip() const
{
    std::lock_guard lock(m_mutex);
    if (const SimChip* chip = m_device.chip())
        return chip->record();
    return std::nullopt;
}

bool SimulatedProgrammer::imageFileAttached() const
{
    std::lock_guard lock(m_mutex);
    return m_device.imageFileAttached();
}

void SimulatedProgrammer::armFault(const SimFault& fault)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t from = m_bulkCount + std::uint64_t(std::max(fault.atTransfer, 1));
    m_faults.arm(fault.kind, from);
    qCDebug(lcSim).noquote() << "fault armed:" << simFaultKindName(fault.kind) << "from bulk transfer"
                             << from;
}

bool SimulatedProgrammer::armFault(const QString& text, QString* error)
{
    SimFault fault;
    if (!parseSimFault(text, fault, error))
        return false;
    armFault(fault);
    return true;
}

std::vector<SimFault> SimulatedProgrammer::armedFaults() const
{
    std::lock_guard lock(m_mutex);
    return m_faults.armed();
}

void SimulatedProgrammer::disarmFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.disarm();
}

void SimulatedProgrammer::disarmFault(SimFault::Kind kind)
{
    std::lock_guard lock(m_mutex);
    m_faults.disarm(kind);
}

// ---- presence ----

bool SimulatedProgrammer::returnDue() const
{
    return !m_onBus && m_returnAt && m_clock.nowMs() >= *m_returnAt;
}

void SimulatedProgrammer::updatePresence()
{
    settleBusy();
    if (returnDue())
        enterBus(m_returnMode);
}

void SimulatedProgrammer::leaveBus()
{
    m_onBus = false;
    ++m_generation; // every handle of the old enumeration is dead from now on
    m_claimedBy = kNoUsbHandle;
}

void SimulatedProgrammer::enterBus(SimDevice::Mode mode)
{
    m_onBus = true;
    m_returnAt.reset();
    m_address = m_address >= 127 ? 2 : m_address + 1; // a new enumeration, a new address
    m_device.boot(mode);
    qCDebug(lcSim) << "programmer on the bus as"
                   << (mode == SimDevice::Mode::Bootloader ? "bootloader" : "firmware");
}

int SimulatedProgrammer::handleError(UsbHandle handle) const
{
    const auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return -EBADF;
    if (!m_onBus || it->second != m_generation)
        return -ENODEV;
    return 0;
}

int SimulatedProgrammer::timeOut(std::unique_lock<std::mutex>& lock, int timeoutMs)
{
    lock.unlock();
    m_clock.sleepFor(std::uint64_t(effectiveTimeout(timeoutMs)));
    return -ETIMEDOUT;
}

// ---- UsbBackend ----

void SimulatedProgrammer::init() {}

int SimulatedProgrammer::findBusses()
{
    std::lock_guard lock(m_mutex);
    const bool isNew = !m_bussesFound;
    m_bussesFound = true;
    return isNew ? 1 : 0;
}

int SimulatedProgrammer::findDevices()
{
    std::lock_guard lock(m_mutex);
    updatePresence();
    std::vector<UsbDeviceInfo> now;
    if (m_bussesFound && m_onBus)
        now.push_back(UsbDeviceInfo{1, m_address, ProgrammerVid, ProgrammerPid, std::uintptr_t(m_generation),
                                    m_config.portPath});
    // libusb counts devices that appeared or went away since the last scan.
    const bool same = now.size() == m_listed.size() && (now.empty() || now[0].token == m_listed[0].token);
    const int changes = same ? 0 : int(now.size() + m_listed.size());
    m_listed = std::move(now);
    return changes;
}

std::vector<UsbDeviceInfo> SimulatedProgrammer::devices()
{
    std::lock_guard lock(m_mutex);
    return m_listed;
}

UsbHandle SimulatedProgrammer::open(const UsbDeviceInfo& device)
{
    std::lock_guard lock(m_mutex);
    updatePresence();
    // A listing from before the device left the bus names a device that no longer exists.
    if (!m_onBus || device.vendorId != ProgrammerVid || device.productId != ProgrammerPid ||
        device.token != std::uintptr_t(m_generation))
        return kNoUsbHandle;
    const UsbHandle handle = m_nextHandle++;
    m_handles[handle] = m_generation;
    return handle;
}

int SimulatedProgrammer::close(UsbHandle handle)
{
    std::lock_guard lock(m_mutex);
    if (m_handles.erase(handle) == 0)
        return -EBADF;
    if (m_claimedBy == handle)
        m_claimedBy = kNoUsbHandle;
    return 0;
}

int SimulatedProgrammer::claimInterface(UsbHandle handle, int interface)
{
    std::lock_guard lock(m_mutex);
    updatePresence();
    if (const int e = handleError(handle))
        return e;
    if (interface != kProgrammerInterface)
        return -EINVAL;
    if (m_claimedBy != kNoUsbHandle && m_claimedBy != handle)
        return -EBUSY;
    m_claimedBy = handle;
    return 0;
}

int SimulatedProgrammer::releaseInterface(UsbHandle handle, int interface)
{
    std::lock_guard lock(m_mutex);
    updatePresence();
    if (const int e = handleError(handle))
        return e;
    if (interface != kProgrammerInterface || m_claimedBy != handle)
        return -EINVAL;
    m_claimedBy = kNoUsbHandle;
    return 0;
}

int SimulatedProgrammer::bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size,
                                   int timeoutMs)
{
    return bulkTransfer(handle, false, endpoint, nullptr, data, size, timeoutMs);
}

int SimulatedProgrammer::bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs)
{
    return bulkTransfer(handle, true, endpoint, data, nullptr, size, timeoutMs);
}

int SimulatedProgrammer::bulkTransfer(UsbHandle handle, bool in, int endpoint, std::uint8_t* inData,
                                      const std::uint8_t* outData, int size, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    updatePresence();
    const std::uint64_t transfer = ++m_bulkCount;
    if (const int e = handleError(handle))
        return e;
    if (m_faults.strikesAt(SimFault::Kind::Unplug, transfer) ||
        m_faults.takeArmed(SimFault::Kind::Unplug, transfer)) {
        qCDebug(lcSim) << "fault: unplugged at bulk transfer" << transfer;
        leaveBus();
        m_returnAt.reset();
        return -ENODEV;
    }
    if (m_claimedBy != handle)
        return -EPERM;
    // libusb 0.1 sets or clears the direction bit itself, so 0x01 reads from 0x81.
    const bool endpointOk = in ? (endpoint | 0x80) == kBulkInEndpoint : (endpoint & 0x7F) == kBulkOutEndpoint;
    if (!endpointOk || size < 0 || (size > 0 && !(in ? static_cast<const void*>(inData) : outData)))
        return -EINVAL;

    if (m_faults.strikesAt(SimFault::Kind::Timeout, transfer) ||
        m_faults.takeArmed(SimFault::Kind::Timeout, transfer)) {
        qCDebug(lcSim) << "fault: no answer to bulk transfer" << transfer;
        m_device.dropCommand();
        return timeOut(lock, timeoutMs);
    }
    if (m_faults.strikesAt(SimFault::Kind::Short, transfer) ||
        m_faults.takeArmed(SimFault::Kind::Short, transfer)) {
        const int moved = size > 1 ? size / 2 : 0;
        qCDebug(lcSim) << "fault: bulk transfer" << transfer << "moves" << moved << "of" << size << "bytes";
        const int r =
            in ? m_device.bulkInBroken(inData, size, moved) : m_device.bulkOutBroken(outData, moved);
        if (r == SimDevice::kNothingToSend)
            return timeOut(lock, timeoutMs);
        const std::uint64_t paced = addBulk(r);
        lock.unlock();
        m_clock.pace(paced);
        return r;
    }
    if (!in) {
        const int r = m_device.bulkOut(outData, size, transfer);
        const std::uint64_t paced = addBulk(r);
        // The chip's busy span ends when the device says so, not at a second reading of the
        // clock: a stall between the two would end the span later than the chip finishes.
        if (const std::uint64_t busy = m_device.takeBusyStarted())
            startBusy(busy, 0);
        settleIfIdleReported();
        const std::uint64_t delay = m_device.takeAnswerDelay();
        lock.unlock();
        m_clock.pace(paced);
        if (delay)
            m_clock.sleepFor(delay);
        return r;
    }
    const int r = m_device.bulkIn(inData, size);
    if (r == SimDevice::kNothingToSend)
        return timeOut(lock, timeoutMs);
    const std::uint64_t paced = addBulk(r);
    lock.unlock();
    m_clock.pace(paced);
    return r;
}

int SimulatedProgrammer::controlMsg(UsbHandle handle, int requestType, int request, int value, int /*index*/,
                                    std::uint8_t* data, int size, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    updatePresence();
    if (const int e = handleError(handle))
        return e;
    if (requestType != kVendorRequestType)
        return -EPIPE;
    if (size < 0 || (size > 0 && !data))
        return -EINVAL;

    if (request == int(VendorRequestCode::TypeReq) &&
        (m_faults.holdsAt(SimFault::Kind::NoType, m_bulkCount) ||
         m_faults.takeArmed(SimFault::Kind::NoType, m_bulkCount + 1))) {
        qCDebug(lcSim) << "fault: no answer to the type request";
        return timeOut(lock, timeoutMs);
    }
    if (request == int(VendorRequestCode::CompletionReq)) {
        // The firmware answers the completion request when the chip has finished programming,
        // holding the answer a while rather than making the host ask again at once.
        if (const auto until = m_device.programmingUntil()) {
            const std::uint64_t now = m_clock.nowMs();
            const std::uint64_t hold = std::min<std::uint64_t>(
                kCompletionHoldMs, std::uint64_t(effectiveTimeout(timeoutMs)) * 9 / 10);
            const std::uint64_t wakeAt = std::min(*until, now + hold);
            lock.unlock();
            m_clock.sleepFor(wakeAt > now ? wakeAt - now : 0);
            lock.lock();
            updatePresence();
            if (const int e = handleError(handle))
                return e;
        }
    }

    const SimDevice::ControlAnswer answer = m_device.vendorRequest(request, value, m_bulkCount);
    if (answer.result < 0)
        return answer.result;
    const std::uint64_t paced = addTransfer(usbwire::kControlTransferNs);
    settleIfIdleReported();
    const int n = std::min(size, int(answer.bytes.size()));
    std::copy_n(reinterpret_cast<const std::uint8_t*>(answer.bytes.constData()), n, data);
    if (answer.restartInto) {
        leaveBus();
        m_returnAt = m_clock.nowMs() + kReenumerationMs;
        m_returnMode = *answer.restartInto;
        startBusy(kReenumerationMs, *m_returnAt);
        qCDebug(lcSim) << "programmer restarts";
    }
    lock.unlock();
    m_clock.pace(paced);
    return n;
}

} // namespace kq
