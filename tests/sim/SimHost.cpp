/*
 * Drives a SimulatedProgrammer through the same USB calls a real host makes. open finds the
 * programmer by its vendor and product id and keeps the handle. write and read wrap each bulk
 * transfer in its own claim and release of the programmer interface. exchange, sendAll/receiveAll
 * and writeArea/readArea build the frame-then-data-phase protocol on top of these. open must
 * succeed before anything else, since every transfer uses the stored handle; the free functions
 * build the command frames the tests send.
 */
#include "SimHost.h"

#include <algorithm>

namespace kq::test {

bool SimHost::open()
{
    // Rescanning before listing makes the list match the simulator's current bus, so a device that
    // left and returned is found again by a later open.
    m_sim.findBusses();
    m_sim.findDevices();
    for (const UsbDeviceInfo& d : m_sim.devices()) {
        if (d.vendorId == ProgrammerVid && d.productId == ProgrammerPid) {
            m_handle = m_sim.open(d);
            // Stops at the first matching device, even when opening it fails, without trying later
            // entries.
            return m_handle != kNoUsbHandle;
        }
    }
    m_handle = kNoUsbHandle;
    return false;
}

int SimHost::write(const std::uint8_t* data, int size, int timeoutMs)
{
    // A negative claim result is passed back as is, with no transfer and no release.
    if (const int c = m_sim.claimInterface(m_handle, kProgrammerInterface); c < 0)
        return c;
    const int r = m_sim.bulkWrite(m_handle, kBulkOutEndpoint, data, size, timeoutMs);
    // Released whatever the transfer returned, so a failed transfer never leaves the interface
    // claimed.
    m_sim.releaseInterface(m_handle, kProgrammerInterface);
    return r;
}

int SimHost::read(std::uint8_t* data, int size, int timeoutMs)
{
    if (const int c = m_sim.claimInterface(m_handle, kProgrammerInterface); c < 0)
        return c;
    const int r = m_sim.bulkRead(m_handle, kBulkInEndpoint, data, size, timeoutMs);
    m_sim.releaseInterface(m_handle, kProgrammerInterface);
    return r;
}

std::optional<std::array<std::uint8_t, kFrameSize>> SimHost::exchange(const CommandFrame& frame)
{
    return exchangeRaw(frame.encode());
}

std::optional<std::array<std::uint8_t, kFrameSize>>
SimHost::exchangeRaw(const std::array<std::uint8_t, kFrameSize>& bytes)
{
    // Both a short count and a negative error give nullopt; the answer is read only after the
    // whole frame went out.
    if (write(bytes.data(), kFrameSize) != kFrameSize)
        return std::nullopt;
    std::array<std::uint8_t, kFrameSize> answer{};
    if (read(answer.data(), kFrameSize) != kFrameSize)
        return std::nullopt;
    return answer;
}

bool SimHost::sendAll(const QByteArray& data, int blockSize)
{
    // Sends full blocks and a short tail: 1000 bytes at blockSize 512 go as 512 then 488. Empty
    // data sends nothing and returns true; the first short write stops the loop.
    for (qsizetype offset = 0; offset < data.size(); offset += blockSize) {
        const int n = int(std::min<qsizetype>(blockSize, data.size() - offset));
        if (write(reinterpret_cast<const std::uint8_t*>(data.constData() + offset), n) != n)
            return false;
    }
    return true;
}

std::optional<QByteArray> SimHost::receiveAll(int length, int blockSize)
{
    // Pre-sized and zeroed so each block is read straight into its place.
    QByteArray out(length, '\0');
    for (int offset = 0; offset < length; offset += blockSize) {
        const int n = std::min(blockSize, length - offset);
        if (read(reinterpret_cast<std::uint8_t*>(out.data() + offset), n) != n)
            return std::nullopt;
    }
    return out;
}

bool SimHost::writeArea(const CommandFrame& frame, const QByteArray& data, int blockSize)
{
    // Short-circuits: the data phase runs only when the frame got a full 64-byte answer, whose
    // content is not checked.
    return exchange(frame) && sendAll(data, blockSize);
}

std::optional<QByteArray> SimHost::readArea(const CommandFrame& frame, int blockSize)
{
    if (!exchange(frame))
        return std::nullopt;
    // The data length is taken from the frame itself, so the caller's frame bounds decide how much
    // is read.
    return receiveAll(int(frame.length()), blockSize);
}

SimHost::Answer SimHost::vendor(VendorRequestCode code, int value, int timeoutMs)
{
    return vendorRaw(kVendorRequestType, int(code), value, timeoutMs);
}

SimHost::Answer SimHost::vendorRaw(int requestType, int request, int value, int timeoutMs)
{
    std::array<std::uint8_t, kControlAnswerSize> buffer{};
    Answer a;
    a.result = m_sim.controlMsg(m_handle, requestType, request, value, 0, buffer.data(), int(buffer.size()),
                                timeoutMs);
    // bytes is filled only on a positive count; zero or a negative error code leaves it empty,
    // with the code in result.
    if (a.result > 0)
        a.bytes = QByteArray(reinterpret_cast<const char*>(buffer.data()), a.result);
    return a;
}

CommandFrame chipFrame(CommandCode command, const ChipRecord& chip, ChipArea area)
{
    const bool otp = area == ChipArea::AreaOtp;
    // OTP passes use otpSize as the block length, except erase, which keeps pageSize; the bounds
    // are otpAddress..otpAddress+otpSize for OTP and 0..capacity for the main array.
    const std::uint32_t block = otp && command != CommandCode::EraseCmd ? chip.otpSize : chip.pageSize;
    return CommandFrame::forChip(command, chip, block, otp ? chip.otpAddress + chip.otpSize : chip.capacity,
                                 otp ? chip.otpAddress : 0, area);
}

CommandFrame otpEraseFrame(const ChipRecord& chip, std::uint32_t address)
{
    CommandFrame f = chipFrame(CommandCode::EraseCmd, chip, ChipArea::AreaOtp);
    // Narrows the OTP erase to one 256-byte register: address 0x1000 gives 0x1000..0x1100.
    f.start = address;
    f.end = address + 256;
    return f;
}

CommandFrame plainFrame(CommandCode command, std::uint8_t family)
{
    // Only command and family are set; every other field keeps its CommandFrame default.
    CommandFrame f;
    f.command = std::uint8_t(command);
    f.family = family;
    return f;
}

} // namespace kq::test
