#pragma once

#include "link/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace kq {

/// The simulated programmer's time base, in one of two modes:
///   - scaled (speedFactor > 0): real steady time running speedFactor times faster, plus whatever
///     has been skipped ahead;
///   - stepped (speedFactor 0): time moves only when something waits on it (sleepFor skips ahead
///     instead of sleeping) or a test advances it. Nothing then depends on how fast the host runs,
///     so a stall of the machine can never turn a finished erase into a timed-out one.
/// Starts at 0 when constructed; never goes back. A test may derive from it to make time pass
/// at moments of its choosing (on every reading, say).
class SimClock : public Clock
{
public:
    explicit SimClock(double speedFactor);

    std::uint64_t nowMs() const override;
    /// Scaled: sleeps for the real time that ms of simulated time take. Stepped: advances by ms.
    void sleepFor(std::uint64_t ms) const override;

    double speedFactor() const { return m_factor; }
    bool isStepped() const { return m_factor == 0; }
    /// Moves simulated time forward at once, as if ms had passed.
    void advance(std::uint64_t ms) const;
    /// Simulated time all sleepFor calls asked for so far, in either mode: what the waits took on
    /// this clock, however fast the clock runs. advance() does not count.
    std::uint64_t sleptMs() const { return m_sleptMs.load(); }
    /// Paces work that takes time without waiting on this clock (a transfer on the wire, the chip
    /// clocking and programming its data). Scaled: the device is busy for ns / speedFactor of real
    /// time from when it was last free (at the earliest a slice before now), and the call returns
    /// once real time has caught up with that to within kPaceSliceNs: a transfer of a few
    /// microseconds does not sleep on its own, the debt is slept off once it reaches a slice.
    /// Stepped: returns at once. Never reads nowMs(), so a derived clock sees no extra readings.
    void pace(std::uint64_t ns) const;
    /// How far paced work may run ahead of real time before pace() sleeps, in real time.
    static constexpr std::int64_t kPaceSliceNs = 5'000'000;

private:
    double m_factor;
    std::chrono::steady_clock::time_point m_start;
    mutable std::atomic<std::uint64_t> m_skippedMs{0};
    mutable std::atomic<std::uint64_t> m_sleptMs{0};
    mutable std::mutex m_paceMutex;
    mutable std::int64_t m_paceFreeNs = 0; ///< real time since m_start at which paced work is done
};

} // namespace kq
