/*
 * Answers whether a fault kind is active for a given bulk transfer. It checks the fixed fault list
 * given at construction, and a separate list of armed one-shot faults that takeArmed uses up.
 */
#include "sim/SimFaultPlan.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace kq {

SimFaultPlan::SimFaultPlan(std::vector<SimFault> faults) : m_faults(std::move(faults)) {}

bool SimFaultPlan::strikesAt(SimFault::Kind kind, std::uint64_t transfer) const
{
    for (const SimFault& f : m_faults) {
        // Only an exact match counts: timeout@3 strikes at transfer 3 but not at 4.
        if (f.kind == kind && (f.atTransfer <= 0 || std::uint64_t(f.atTransfer) == transfer))
            return true;
    }
    return false;
}

bool SimFaultPlan::holdsAt(SimFault::Kind kind, std::uint64_t transfer) const
{
    for (const SimFault& f : m_faults) {
        // The fault holds from its transfer on: busy-forever@3 holds at 3, 4 and every later
        // transfer.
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

void SimFaultPlan::arm(SimFault::Kind kind, std::uint64_t fromTransfer)
{
    m_armed.push_back(Armed{kind, fromTransfer});
}

bool SimFaultPlan::takeArmed(SimFault::Kind kind, std::uint64_t transfer)
{
    for (auto it = m_armed.begin(); it != m_armed.end(); ++it) {
        // Only the first matching armed fault is used up; a second one of the same kind stays for
        // a later call.
        if (it->kind == kind && transfer >= it->fromTransfer) {
            m_armed.erase(it);
            return true;
        }
    }
    return false;
}

void SimFaultPlan::disarm(SimFault::Kind kind)
{
    std::erase_if(m_armed, [kind](const Armed& a) { return a.kind == kind; });
}

std::vector<SimFault> SimFaultPlan::armed() const
{
    std::vector<SimFault> out;
    for (const Armed& a : m_armed)
        out.push_back(SimFault{a.kind, int(std::min<std::uint64_t>(a.fromTransfer, INT_MAX))});
    return out;
}

} // namespace kq
