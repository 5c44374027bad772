#pragma once

#include <cstdint>

namespace kq {

/// A monotonic time base in milliseconds. Budgets, waits and elapsed times are measured on it,
/// never on the wall clock, so that a change of the system time cannot fail an erase or wrap a
/// time. The simulated programmer supplies a faster clock, or one that moves only when something
/// waits on it, so that long erases and restarts pass quickly and deterministically in tests.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::uint64_t nowMs() const = 0;
    /// Lets ms of this clock's time pass (a real sleep for a real clock).
    virtual void sleepFor(std::uint64_t ms) const = 0;
};

/// std::chrono::steady_clock.
class SteadyClock final : public Clock
{
public:
    std::uint64_t nowMs() const override;
    void sleepFor(std::uint64_t ms) const override;
    static const SteadyClock& instance();
};

} // namespace kq
