#pragma once

#include "link/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kq {

/// The simulated programmer's time base: real steady time running speedFactor times faster, plus
/// whatever a test has skipped ahead. Starts at 0 when constructed; never goes back.
class SimClock final : public Clock
{
public:
    explicit SimClock(double speedFactor);

    std::uint64_t nowMs() const override;

    double speedFactor() const { return m_factor; }
    /// Moves simulated time forward at once, as if ms had passed.
    void advance(std::uint64_t ms);
    /// Sleeps for the real time that ms of simulated time take.
    void sleepFor(std::uint64_t ms) const;

private:
    double m_factor;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<std::uint64_t> m_skippedMs{0};
};

} // namespace kq
