#pragma once

#include "catalogue/ChipRecord.h"
#include "link/ProgrammerProtocol.h"
#include "link/CommandFrame.h"
#include "sim/SimulatedProgrammer.h"
#include "support/TestChips.h"
#include "support/TestData.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

namespace kq::test {

/// A minimal host over the USB seam, with the discipline of the real link: every bulk transfer
/// bracketed by its own claim and release of interface 0.
class SimHost
{
public:
    explicit SimHost(SimulatedProgrammer& sim) : m_sim(sim) {}

    /// Rescans the bus and opens the first programmer; false when none is listed or it fails.
    bool open();
    UsbHandle handle() const { return m_handle; }

    int write(const std::uint8_t* data, int size, int timeoutMs = kTransferTimeoutMs);
    int read(std::uint8_t* data, int size, int timeoutMs = kTransferTimeoutMs);
    int write(const QByteArray& data)
    {
        return write(reinterpret_cast<const std::uint8_t*>(data.constData()), int(data.size()));
    }

    /// Frame out, 64-byte answer in; nullopt when either transfer is not exactly 64 bytes.
    std::optional<std::array<std::uint8_t, kFrameSize>> exchange(const CommandFrame& frame);
    std::optional<std::array<std::uint8_t, kFrameSize>>
    exchangeRaw(const std::array<std::uint8_t, kFrameSize>& bytes);

    /// Data phase of a write frame in blocks; true when every block went in full.
    bool sendAll(const QByteArray& data, int blockSize);
    /// Data phase of a read frame in blocks; nullopt when a block fell short.
    std::optional<QByteArray> receiveAll(int length, int blockSize);

    /// A whole write (frame and data) and a whole read (frame and data) as the host does them.
    bool writeArea(const CommandFrame& frame, const QByteArray& data, int blockSize);
    std::optional<QByteArray> readArea(const CommandFrame& frame, int blockSize);

    struct Answer
    {
        int result = 0;
        QByteArray bytes;
    };
    Answer vendor(VendorRequestCode code, int value = 0, int timeoutMs = kTransferTimeoutMs);
    Answer vendorRaw(int requestType, int request, int value = 0, int timeoutMs = kTransferTimeoutMs);

private:
    SimulatedProgrammer& m_sim;
    UsbHandle m_handle = kNoUsbHandle;
};

/// The chip command frame the host builds for a pass over the main array or the OTP area.
CommandFrame chipFrame(CommandCode command, const ChipRecord& chip, ChipArea area = ChipArea::AreaMain);
/// An OTP erase frame for the register at address.
CommandFrame otpEraseFrame(const ChipRecord& chip, std::uint32_t address);
CommandFrame plainFrame(CommandCode command, std::uint8_t family = 0);

} // namespace kq::test
