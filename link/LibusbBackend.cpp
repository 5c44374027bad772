#include "link/LibusbBackend.h"

#include <usb.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kq {
namespace {

usb_dev_handle* toHandle(UsbHandle handle)
{
    return reinterpret_cast<usb_dev_handle*>(handle);
}

std::once_flag g_initOnce;

/// The decimal number a sysfs attribute file holds; -1 when it cannot be read as one.
int readNumber(const std::filesystem::path& file)
{
    std::ifstream in(file);
    int value = -1;
    if (!(in >> value) || value < 0)
        return -1;
    return value;
}

/// Whether a sysfs folder name is a device's port path: the bus number, a dash, then port
/// numbers joined by dots ("1-4", "3-1.2.4").
bool isPortPath(const std::string& name)
{
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == name.size())
        return false;
    bool digitBefore = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if ((c == '.' && i > dash) || i == dash) {
            if (!digitBefore)
                return false;
            digitBefore = false;
        } else {
            return false; // a root hub ("usb1"), an interface ("1-4:1.0")
        }
    }
    return digitBefore;
}

} // namespace

std::map<std::pair<int, int>, std::string> LibusbBackend::portPaths(const std::string& sysfsDevices)
{
    std::map<std::pair<int, int>, std::string> paths;
    std::error_code error;
    // Without exceptions: a device that leaves while its folder is read is simply not listed.
    for (std::filesystem::directory_iterator it(sysfsDevices, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isPortPath(name))
            continue;
        const int bus = readNumber(it->path() / "busnum");
        const int address = readNumber(it->path() / "devnum");
        if (bus >= 0 && address >= 0)
            paths[{bus, address}] = name;
    }
    return paths;
}

void LibusbBackend::init()
{
    // The library keeps process-wide state; starting it twice would forget its bus list.
    std::call_once(g_initOnce, [] { usb_init(); });
}

int LibusbBackend::findBusses()
{
    std::lock_guard lock(m_busMutex);
    return usb_find_busses();
}

int LibusbBackend::findDevices()
{
    std::lock_guard lock(m_busMutex);
    return usb_find_devices();
}

std::vector<UsbDeviceInfo> LibusbBackend::devices()
{
    std::lock_guard lock(m_busMutex);
    // Read at every walk, beside the library's list: a device that re-enumerates gets another
    // address, and the pair names a port only as of now.
    const std::map<std::pair<int, int>, std::string> paths = portPaths(kSysfsDevices);
    std::vector<UsbDeviceInfo> list;
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
        // On Linux the bus directory is the bus number ("001"); elsewhere the location is all there is.
        char* end = nullptr;
        const long number = std::strtol(bus->dirname, &end, 10);
        const int busNumber = end != bus->dirname ? int(number) : int(bus->location);
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            UsbDeviceInfo info;
            info.bus = busNumber;
            info.address = dev->devnum;
            info.vendorId = dev->descriptor.idVendor;
            info.productId = dev->descriptor.idProduct;
            info.token = reinterpret_cast<std::uintptr_t>(dev);
            if (const auto path = paths.find({info.bus, info.address}); path != paths.end())
                info.path = path->second;
            list.push_back(info);
        }
    }
    return list;
}

UsbHandle LibusbBackend::open(const UsbDeviceInfo& device)
{
    std::lock_guard lock(m_busMutex);
    // A token from before the last rescan may point at a device the library has freed.
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            if (reinterpret_cast<std::uintptr_t>(dev) == device.token)
                return reinterpret_cast<UsbHandle>(usb_open(dev));
        }
    }
    return kNoUsbHandle;
}

int LibusbBackend::close(UsbHandle handle)
{
    if (handle == kNoUsbHandle)
        return -EINVAL;
    return usb_close(toHandle(handle));
}

int LibusbBackend::claimInterface(UsbHandle handle, int interface)
{
    if (handle == kNoUsbHandle)
        return -ENODEV;
    return usb_claim_interface(toHandle(handle), interface);
}

int LibusbBackend::releaseInterface(UsbHandle handle, int interface)
{
    if (handle == kNoUsbHandle)
        return -ENODEV;
    return usb_release_interface(toHandle(handle), interface);
}

int LibusbBackend::bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size,
                             int timeoutMs)
{
    if (handle == kNoUsbHandle)
        return -ENODEV;
    return usb_bulk_write(toHandle(handle), endpoint, reinterpret_cast<const char*>(data), size, timeoutMs);
}

int LibusbBackend::bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs)
{
    if (handle == kNoUsbHandle)
        return -ENODEV;
    return usb_bulk_read(toHandle(handle), endpoint, reinterpret_cast<char*>(data), size, timeoutMs);
}

int LibusbBackend::controlMsg(UsbHandle handle, int requestType, int request, int value, int index,
                              std::uint8_t* data, int size, int timeoutMs)
{
    if (handle == kNoUsbHandle)
        return -ENODEV;
    return usb_control_msg(toHandle(handle), requestType, request, value, index,
                           reinterpret_cast<char*>(data), size, timeoutMs);
}

} // namespace kq
