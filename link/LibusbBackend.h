#pragma once

#include "link/UsbBackend.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kq {

/// The real USB library: libusb with its 0.1 interface (libusb-compat on current systems).
/// UsbDeviceInfo::token is the library's struct usb_device*, UsbHandle its usb_dev_handle*.
///
/// The bus list belongs to the library and is rebuilt by every rescan, so list walks, rescans
/// and opens are serialised; an open checks that its token is still in the current list.
/// Transfers on an open handle need no lock of ours.
///
/// libusb 0.1 knows a device by bus and address only, which change at every re-enumeration;
/// the port path (UsbDeviceInfo::path) comes from the kernel's sysfs where there is one (Linux).
class LibusbBackend final : public UsbBackend
{
public:
    /// Where the kernel lists the USB devices, one folder each named by its port path.
    static constexpr const char* kSysfsDevices = "/sys/bus/usb/devices";
    /// (bus, address) to port path of every device under a sysfs devices folder: a device's folder
    /// is named by its path ("1-4.2") and holds its busnum and devnum. Root hubs ("usb1"),
    /// interfaces ("1-4.2:1.0") and folders that do not read as a device are left out; a folder
    /// that does not exist gives an empty map.
    static std::map<std::pair<int, int>, std::string> portPaths(const std::string& sysfsDevices);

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
