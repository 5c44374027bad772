#pragma once

#include "link/UsbBackend.h"

#include <mutex>

namespace kq {

/// The real USB library: libusb with its 0.1 interface (libusb-compat on current systems).
/// UsbDeviceInfo::token is the library's struct usb_device*, UsbHandle its usb_dev_handle*.
///
/// The bus list belongs to the library and is rebuilt by every rescan, so list walks, rescans
/// and opens are serialised; an open checks that its token is still in the current list.
/// Transfers on an open handle need no lock of ours.
class LibusbBackend final : public UsbBackend
{
public:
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
    std::mutex m_busMutex;
};

} // namespace kq
