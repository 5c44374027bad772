/*
 * Answers each USB call by taking bytes from the fuzzer input in call order, so one input always
 * replays the same exchange. takeByte is the only cursor over the input. Each call first checks
 * its handle and arguments with require, so misuse by the protocol code aborts the run, and only
 * then takes its outcome byte. Handles are numbered upward from 1, and m_open counts those opened
 * and not yet closed. Once the input runs out, takeByte yields 0xFF, so the bus walk finds no
 * programmer and every other call fails.
 */
#include "FuzzUsb.h"

#include "FuzzSupport.h"

#include "link/ProgrammerProtocol.h"

#include <cerrno>
#include <cstring>

namespace kq::fuzz {

FuzzUsb::FuzzUsb(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

std::uint8_t FuzzUsb::takeByte(std::uint8_t fallback)
{
    return m_pos < m_size ? m_data[m_pos++] : fallback;
}

void FuzzUsb::takeBytes(std::uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = takeByte(0);
}

void FuzzUsb::checkHandle(UsbHandle handle) const
{
    // Handles are handed out in rising order starting at 1, so any real handle lies below m_next.
    require(handle != kNoUsbHandle && handle < m_next, "a call on a handle that was never opened");
}

std::vector<UsbDeviceInfo> FuzzUsb::devices()
{
    const std::uint8_t b = takeByte();
    std::vector<UsbDeviceInfo> list;
    // For example, 0x41 lists the hub and then the programmer, 0xF1 lists only the hub, and 0xF0
    // lists nothing.
    if (b & 1)
        list.push_back({1, 1, 0x1D6B, 0x0002, 1}); // a hub before the programmer
    if (b < 0xF0)
        list.push_back({1, 5, ProgrammerVid, ProgrammerPid, 2});
    return list;
}

UsbHandle FuzzUsb::open(const UsbDeviceInfo& device)
{
    require(device.vendorId == ProgrammerVid && device.productId == ProgrammerPid,
            "opened a device that is no programmer");
    if (takeByte() >= 0xF8)
        return kNoUsbHandle;
    // Only a successful open moves the counters, so a failed open leaves nothing for close to
    // balance.
    ++m_open;
    return m_next++;
}

int FuzzUsb::close(UsbHandle handle)
{
    checkHandle(handle);
    --m_open;
    return 0;
}

int FuzzUsb::claimInterface(UsbHandle handle, int interface)
{
    checkHandle(handle);
    require(interface == kProgrammerInterface, "claimed another interface");
    return takeByte() < 0xF0 ? 0 : -EBUSY;
}

int FuzzUsb::releaseInterface(UsbHandle handle, int interface)
{
    checkHandle(handle);
    require(interface == kProgrammerInterface, "released another interface");
    return takeByte() < 0xF0 ? 0 : -ENODEV;
}

int FuzzUsb::bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size, int)
{
    checkHandle(handle);
    require(endpoint == kBulkOutEndpoint && size >= 0 && (data || size == 0), "a bad bulk write");
    // Touch every byte, so that the address sanitizer sees a read past the caller's data.
    volatile std::uint8_t sink = 0;
    for (int i = 0; i < size; ++i)
        sink = sink ^ data[i];
    const std::uint8_t b = takeByte();
    if (b < 0xC0)
        return size;
    // For example, b = 0xC5 with size 4 returns 5 % 4 = 1, a short write.
    if (b < 0xE0)
        return size > 0 ? (b - 0xC0) % size : 0;
    return b < 0xF0 ? -ETIMEDOUT : -EPIPE;
}

int FuzzUsb::bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int)
{
    checkHandle(handle);
    require(endpoint == kBulkInEndpoint && size >= 0 && (data || size == 0), "a bad bulk read");
    const std::uint8_t b = takeByte();
    if (b >= 0xE0)
        return b < 0xF0 ? -ETIMEDOUT : -EPIPE;
    // For example, b = 0x83 with size 64 reports 64 bytes but takes only 3 from the input; the
    // other 61 stay zero.
    const int count = b < 0xC0 ? size : (size > 0 ? (b - 0xC0) % size : 0);
    std::memset(data, 0, std::size_t(size));
    const int given = std::min(count, int(b & 0x3F));
    takeBytes(data, given);
    return count;
}

int FuzzUsb::controlMsg(UsbHandle handle, int requestType, int, int, int, std::uint8_t* data, int size, int)
{
    checkHandle(handle);
    require(requestType == kVendorRequestType && size >= 0 && (data || size == 0), "a bad control request");
    const std::uint8_t b = takeByte();
    if (b >= 0xE0)
        return b < 0xF0 ? -ETIMEDOUT : -ENODEV;
    // A broken library or device that claims more than the buffer holds.
    if (b == 0xDF)
        return size + 1;
    // Here b is at most 0xDE, so count never exceeds size; b = 10 with size 4 answers 4 bytes.
    const int count = std::min<int>(b, size);
    std::memset(data, 0, std::size_t(size));
    takeBytes(data, count);
    return count;
}

} // namespace kq::fuzz
