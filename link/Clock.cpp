#include "link/Clock.h"

#include <chrono>

namespace kq {

std::uint64_t SteadyClock::nowMs() const
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const SteadyClock& SteadyClock::instance()
{
    static const SteadyClock clock;
    return clock;
}

} // namespace kq
