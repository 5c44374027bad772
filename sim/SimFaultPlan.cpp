#include "sim/SimFaultPlan.h"

#include <utility>

namespace kq {

SimFaultPlan::SimFaultPlan(std::vector<SimFault> faults) : m_faults(std::move(faults)) {}

bool SimFaultPlan::strikesAt(SimFault::Kind kind, std::uint64_t transfer) const
{
    for (const SimFault& f : m_faults) {
        if (f.kind == kind && (f.atTransfer <= 0 || std::uint64_t(f.atTransfer) == transfer))
            return true;
    }
    return false;
}

bool SimFaultPlan::holdsAt(SimFault::Kind kind, std::uint64_t transfer) const
{
    for (const SimFault& f : m_faults) {
        if (f.kind == kind && (f.atTransfer <= 0 || transfer >= std::uint64_t(f.atTransfer)))
            return true;
    }
    return false;
}

bool SimFaultPlan::fromStart(SimFault::Kind kind) const
{
    for (const SimFault& f : m_faults) {
        if (f.kind == kind && f.atTransfer <= 0)
            return true;
    }
    return false;
}

} // namespace kq
