#pragma once

#include "link/UsbBackend.h"

#include <cstddef>
#include <cstdint>

namespace kq::fuzz {

/// A programmer that answers anything: every outcome of every USB call, and the bytes of every
/// answer, come from the fuzzer's input. Once the input is used up every call fails, so each
/// protocol loop ends.
///
/// Each call takes one outcome byte: a bus walk finds no programmer from 0xF0 up and an open
/// fails from 0xF8 up; claims and releases fail from 0xF0 up; bulk writes and reads succeed below
/// 0xC0 (a read then takes up to the low six bits' count of answer bytes from the input, the rest
/// zero), come up short below 0xE0 and fail above; control requests answer that many bytes below
/// 0xE0 (0xDF claims more than was asked) and fail above.
class FuzzUsb final : public UsbBackend
{
public:
    FuzzUsb(const std::uint8_t* data, std::size_t size);

    /// The next input byte; fallback once the input is used up.
    std::uint8_t takeByte(std::uint8_t fallback = 0xFF);
    bool exhausted() const { return m_pos >= m_size; }

    void init() override {}
    int findBusses() override { return 1; }
    int findDevices() override { return 1; }
    std::vector<UsbDeviceInfo> devices() override;
    UsbHandle open(const UsbDeviceInfo& device) override;
    int close(UsbHandle handle) override;
    int claimInterface(UsbHandle handle, int interface) override;
    int releaseInterface(UsbHandle handle, int interface) override;
    int bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size, int timeoutMs) override;
    int bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs) override;
    int controlMsg(UsbHandle handle, int requestType, int request, int value, int index, std::uint8_t* data,
                   int size, int timeoutMs) override;

    /// Handles opened and not closed.
    int openHandles() const { return m_open; }

private:
    /// Fills count bytes of out from the input, zeros once it is used up.
    void takeBytes(std::uint8_t* out, int count);
    void checkHandle(UsbHandle handle) const;

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    int m_open = 0;
    UsbHandle m_next = 1;
};

} // namespace kq::fuzz
