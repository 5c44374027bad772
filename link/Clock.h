#pragma once

#include <cstdint>

namespace kq {

/// A monotonic time base in milliseconds. Budgets and elapsed times are measured on it, never on
/// the wall clock, so that a change of the system time cannot fail an erase or wrap a time.
/// The simulated programmer supplies a faster clock so that long erases pass quickly in tests.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::uint64_t nowMs() const = 0;
};

/// std::chrono::steady_clock.
class SteadyClock final : public Clock
{
public:
    std::uint64_t nowMs() const override;
    static const SteadyClock& instance();
};

} // namespace kq
