#include "sim/SimClock.h"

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

} // namespace kq
