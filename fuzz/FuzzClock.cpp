/*
 * Each read advances the shared time by the step before returning it.
 */
#include "FuzzClock.h"

namespace kq::fuzz {

std::uint64_t FuzzClock::nowMs() const
{
    m_now += m_step;
    return m_now;
}

} // namespace kq::fuzz
