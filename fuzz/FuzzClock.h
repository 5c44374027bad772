#pragma once

#include "link/Clock.h"

#include <cstdint>

namespace kq::fuzz {

/// A clock that moves on by a fixed step every time it is read, so that erase budgets run out
/// after a bounded number of status polls however the programmer answers.
class FuzzClock final : public Clock
{
public:
    explicit FuzzClock(std::uint64_t stepMs) : m_step(stepMs) {}
    std::uint64_t nowMs() const override;
    void sleepFor(std::uint64_t ms) const override { m_now += ms; }

private:
    std::uint64_t m_step;
    mutable std::uint64_t m_now = 1000;
};

} // namespace kq::fuzz
