#include "sim/SimClock.h"

#include <algorithm>
#include <thread>

namespace kq {

SimClock::SimClock(double speedFactor) : m_factor(speedFactor), m_start(std::chrono::steady_clock::now()) {}

std::uint64_t SimClock::nowMs() const
{
    if (isStepped())
        return m_skippedMs.load();
    using namespace std::chrono;
    const double realNs = double(duration_cast<nanoseconds>(steady_clock::now() - m_start).count());
    return std::uint64_t(realNs * m_factor / 1e6) + m_skippedMs.load();
}

void SimClock::advance(std::uint64_t ms) const
{
    m_skippedMs += ms;
}

void SimClock::sleepFor(std::uint64_t ms) const
{
    m_sleptMs += ms;
    if (isStepped()) {
        advance(ms);
        return;
    }
    const auto realUs = std::chrono::microseconds(std::int64_t(double(ms) * 1000.0 / m_factor));
    if (realUs.count() > 0)
        std::this_thread::sleep_for(realUs);
}

void SimClock::pace(std::uint64_t ns) const
{
    if (isStepped() || ns == 0)
        return;
    using namespace std::chrono;
    // Capped at a year: a speed factor near 0 must not overflow the arithmetic below.
    const auto realNs = std::int64_t(std::min(double(ns) / m_factor, 3.2e16));
    std::int64_t wakeNs = 0;
    {
        std::lock_guard lock(m_paceMutex);
        const std::int64_t now = duration_cast<nanoseconds>(steady_clock::now() - m_start).count();
        // The device works on from where it was last free. When the host comes late (its own
        // work, a sleep that overslept), up to a slice of that is made up by later transfers, so
        // a run takes its modelled time rather than that plus every wake-up's delay; a host that
        // was away longer (between two commands) gets no more credit than that.
        m_paceFreeNs = std::max(m_paceFreeNs, now - kPaceSliceNs) + realNs;
        if (m_paceFreeNs - now < kPaceSliceNs)
            return;
        wakeNs = m_paceFreeNs;
    }
    std::this_thread::sleep_until(m_start + nanoseconds(wakeNs));
}

} // namespace kq
