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

    /// Arms a one-shot fault: it strikes once, at its first chance from bulk transfer number
    /// fromTransfer on (for a control request: the number the next bulk transfer will get).
    void arm(SimFault::Kind kind, std::uint64_t fromTransfer);
    /// Whether an armed fault of this kind strikes at transfer; a fault that strikes is used up.
    bool takeArmed(SimFault::Kind kind, std::uint64_t transfer);
    /// The armed faults still waiting, each with the first transfer it may strike at.
    std::vector<SimFault> armed() const;
    void disarm() { m_armed.clear(); }
    void disarm(SimFault::Kind kind);

private:
    struct Armed
    {
        SimFault::Kind kind;
        std::uint64_t fromTransfer;
    };

    std::vector<SimFault> m_faults;
    std::vector<Armed> m_armed;
};

} // namespace kq
