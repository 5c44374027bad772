#pragma once

#include "catalogue/ChipRecord.h"
#include "sim/SimFault.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kq {

/// How a simulated programmer is set up.
struct SimConfig
{
    /// The chip in the socket; none: an empty socket.
    std::optional<ChipRecord> chip;
    /// When set: the chip's memory (main array, then OTP area) is loaded from this file at start
    /// and saved to it after every erase and every data phase that wrote.
    QString imagePath;
    /// When set: the programmer's firmware version and whether its application is intact.
    QString statePath;
    /// Simulated time runs this many times faster than real time; 0: it passes only when the
    /// host or the simulator waits on it (no step takes real time; see SimClock).
    double speedFactor = 1.0;
    std::vector<SimFault> faults;
    /// Where it is plugged in (UsbDeviceInfo::path) and the address it enumerates at first; the
    /// address grows by one at every re-enumeration, as on a real bus.
    std::string portPath = "1-1";
    int firstAddress = 2;
};

} // namespace kq
