#pragma once

#include "link/UsbBackend.h"

#include <memory>
#include <vector>

namespace kq {

class SimulatedProgrammer;

/// Several simulated programmers on one bus, as a host with a hub sees them: devices() lists every
/// programmer that is on the bus (each with its own port path and address), and every request on a
/// handle goes to the programmer it was opened on. Each programmer keeps its own lock, socket,
/// image file, clock and faults, so transfers to different programmers run side by side. Safe to
/// call from any thread, like each programmer.
class SimulatedBus final : public UsbBackend
{
public:
    /// The programmers, in the order of their port paths (SimConfig::portPath); none may be null.
    explicit SimulatedBus(std::vector<std::unique_ptr<SimulatedProgrammer>> programmers);
    ~SimulatedBus() override;

    int size() const { return int(m_programmers.size()); }
    SimulatedProgrammer& programmer(int index) const { return *m_programmers[std::size_t(index)]; }
    /// The programmer at that port path; null when none is.
    SimulatedProgrammer* programmerAt(const std::string& path) const;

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
    std::vector<std::unique_ptr<SimulatedProgrammer>> m_programmers;
};

} // namespace kq
