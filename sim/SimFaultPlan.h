#pragma once

#include "sim/SimFault.h"

#include <cstdint>
#include <vector>

namespace kq {

/// Which faults are active for a given bulk transfer. The transfer-bound kinds (timeout, short,
/// unplug) strike exactly at their transfer, or at every transfer without one; the others hold
/// from their transfer on (from the start without one).
class SimFaultPlan
{
public:
    SimFaultPlan() = default;
    explicit SimFaultPlan(std::vector<SimFault> faults);

    /// Whether a transfer-bound fault strikes at bulk transfer number transfer (from 1).
    bool strikesAt(SimFault::Kind kind, std::uint64_t transfer) const;
    /// Whether a lasting fault holds at bulk transfer number transfer (for a control request: the
    /// number of the last bulk transfer before it).
    bool holdsAt(SimFault::Kind kind, std::uint64_t transfer) const;
    /// Whether a fault of this kind is set without a transfer number.
    bool fromStart(SimFault::Kind kind) const;

    const std::vector<SimFault>& faults() const { return m_faults; }

private:
    std::vector<SimFault> m_faults;
};

} // namespace kq
