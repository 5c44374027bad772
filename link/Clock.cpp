/*
 * Implements the steady clock: milliseconds meaningful only as differences, and a real thread
 * sleep.
 */
#include "link/Clock.h"

#include <chrono>
#include <thread>

namespace kq {

std::uint64_t SteadyClock::nowMs() const
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::sleepFor(std::uint64_t ms) const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const SteadyClock& SteadyClock::instance()
{
    // Built once, even if the first calls race.
    static const SteadyClock clock;
    return clock;
}

} // namespace kq
