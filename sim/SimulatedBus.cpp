/*
 * Spreads one UsbBackend over several SimulatedProgrammer objects. Every token and handle given
 * out is tagged with its programmer's number in the bits from 40 up: devices() tags tokens and
 * open() tags handles. owner() then strips the tag, so each request reaches the programmer that
 * issued the value, with that programmer's own value. The scan calls fan out to every programmer
 * in order and add up what each reports.
 */
#include "sim/SimulatedBus.h"

#include "sim/SimulatedProgrammer.h"

#include <cerrno>

namespace kq {
namespace {

// Tokens and handles carry their programmer's number (from 1) above the programmer's own value,
// which stays far below 2^40 (generations and handle counters).
constexpr int kShift = 40;
// Keeps the low 40 bits, the programmer's own value.
constexpr std::uintptr_t kOwnMask = (std::uintptr_t(1) << kShift) - 1;

// The number is index + 1, so a value with nothing above bit 40 belongs to no programmer; e.g.
// index 0, own 5 gives (1 << 40) | 5.
std::uintptr_t tag(std::size_t index, std::uintptr_t own)
{
    return (std::uintptr_t(index + 1) << kShift) | own;
}

} // namespace

SimulatedBus::SimulatedBus(std::vector<std::unique_ptr<SimulatedProgrammer>> programmers)
    : m_programmers(std::move(programmers))
{
}

SimulatedBus::~SimulatedBus() = default;

SimulatedProgrammer* SimulatedBus::programmerAt(const std::string& path) const
{
    for (const auto& p : m_programmers)
        if (p->portPath() == path)
            return p.get();
    return nullptr;
}

void SimulatedBus::init()
{
    for (const auto& p : m_programmers)
        p->init();
}

int SimulatedBus::findBusses()
{
    int changes = 0;
    for (const auto& p : m_programmers)
        changes += p->findBusses();
    return changes > 0 ? 1 : 0; // one bus, however many devices are on it
}

int SimulatedBus::findDevices()
{
    int changes = 0;
    for (const auto& p : m_programmers)
        changes += p->findDevices();
    return changes;
}

std::vector<UsbDeviceInfo> SimulatedBus::devices()
{
    std::vector<UsbDeviceInfo> all;
    for (std::size_t i = 0; i < m_programmers.size(); ++i) {
        // d is a copy, so only the merged list is tagged and the programmer's own listing keeps
        // its untagged tokens.
        for (UsbDeviceInfo d : m_programmers[i]->devices()) {
            d.token = tag(i, d.token);
            all.push_back(std::move(d));
        }
    }
    return all;
}

/// The programmer a tagged token or handle belongs to, with the programmer's own value; null for
/// a value no programmer of this bus gave out.
template <typename Value>
static SimulatedProgrammer* owner(const std::vector<std::unique_ptr<SimulatedProgrammer>>& programmers,
                                  Value tagged, Value* own)
{
    // E.g. (2 << 40) | 7 with two programmers gives programmers[1] and own 7; number 0 or above
    // the count gives null and leaves *own untouched.
    const std::uintptr_t number = std::uintptr_t(tagged) >> kShift;
    if (number == 0 || number > programmers.size())
        return nullptr;
    *own = Value(std::uintptr_t(tagged) & kOwnMask);
    return programmers[number - 1].get();
}

UsbHandle SimulatedBus::open(const UsbDeviceInfo& device)
{
    // The copy keeps every other field of the listing and swaps in only the untagged token.
    UsbDeviceInfo own = device;
    SimulatedProgrammer* p = owner(m_programmers, device.token, &own.token);
    if (!p)
        return kNoUsbHandle;
    const UsbHandle handle = p->open(own);
    // A failed open passes kNoUsbHandle through untagged; a handle is tagged with the same
    // programmer number as the token it was opened from.
    if (handle == kNoUsbHandle)
        return kNoUsbHandle;
    return tag(std::size_t((device.token >> kShift) - 1), handle);
}

int SimulatedBus::close(UsbHandle handle)
{
    UsbHandle own = 0;
    SimulatedProgrammer* p = owner(m_programmers, handle, &own);
    // A handle no programmer gave out gets -EBADF, as a programmer gives for a handle it does not
    // know.
    return p ? p->close(own) : -EBADF;
}

int SimulatedBus::claimInterface(UsbHandle handle, int interface)
{
    UsbHandle own = 0;
    SimulatedProgrammer* p = owner(m_programmers, handle, &own);
    return p ? p->claimInterface(own, interface) : -EBADF;
}

int SimulatedBus::releaseInterface(UsbHandle handle, int interface)
{
    UsbHandle own = 0;
    SimulatedProgrammer* p = owner(m_programmers, handle, &own);
    return p ? p->releaseInterface(own, interface) : -EBADF;
}

int SimulatedBus::bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size, int timeoutMs)
{
    UsbHandle own = 0;
    SimulatedProgrammer* p = owner(m_programmers, handle, &own);
    return p ? p->bulkWrite(own, endpoint, data, size, timeoutMs) : -EBADF;
}

int SimulatedBus::bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs)
{
    UsbHandle own = 0;
    SimulatedProgrammer* p = owner(m_programmers, handle, &own);
    return p ? p->bulkRead(own, endpoint, data, size, timeoutMs) : -EBADF;
}

int SimulatedBus::controlMsg(UsbHandle handle, int requestType, int request, int value, int index,
                             std::uint8_t* data, int size, int timeoutMs)
{
    UsbHandle own = 0;
    SimulatedProgrammer* p = owner(m_programmers, handle, &own);
    return p ? p->controlMsg(own, requestType, request, value, index, data, size, timeoutMs) : -EBADF;
}

} // namespace kq
