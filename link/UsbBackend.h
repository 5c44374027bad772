#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kq {

/// An open device, as the USB library hands it out; 0 is no device.
using UsbHandle = std::uintptr_t;
inline constexpr UsbHandle kNoUsbHandle = 0;

/// One device found on the bus.
struct UsbDeviceInfo
{
    int bus = 0;
    int address = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uintptr_t token = 0; ///< the backend's own reference to the device
    /// Where the device is plugged in, as the kernel names the port: bus, then the port on each hub
    /// ("1-4.2"). It stays the same while the device re-enumerates at another address (a restart,
    /// a firmware update), so it is the programmer's identity when several are attached. Empty
    /// when the backend cannot tell.
    std::string path;
};

/// The USB seam: exactly the libusb 0.1 operations the programmer link uses, with their return
/// conventions (counts, or a negative errno-style error). The real library, the simulated
/// programmer and the tracing decorator implement it; the protocols above see no difference.
/// Implementations must be safe to call from any thread.
class UsbBackend
{
public:
    virtual ~UsbBackend() = default;

    virtual void init() = 0;                                 ///< usb_init
    virtual int findBusses() = 0;                            ///< usb_find_busses
    virtual int findDevices() = 0;                           ///< usb_find_devices
    virtual std::vector<UsbDeviceInfo> devices() = 0;        ///< walk of usb_get_busses, in bus order
    virtual UsbHandle open(const UsbDeviceInfo& device) = 0; ///< usb_open; kNoUsbHandle on failure
    virtual int close(UsbHandle handle) = 0;                 ///< usb_close
    virtual int claimInterface(UsbHandle handle, int interface) = 0;
    virtual int releaseInterface(UsbHandle handle, int interface) = 0;
    virtual int bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size,
                          int timeoutMs) = 0;
    virtual int bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs) = 0;
    virtual int controlMsg(UsbHandle handle, int requestType, int request, int value, int index,
                           std::uint8_t* data, int size, int timeoutMs) = 0;
};

} // namespace kq
