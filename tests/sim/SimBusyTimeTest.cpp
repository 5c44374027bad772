// The chip's busy time counts in the modelled time however the host's polls fall against the
// moment the chip finishes. A stall of the host (a thread put aside, a slow machine) lets time jump
// between any two steps of a transfer; stalling at every step of an erase in turn puts one stall
// at the worst moment, whichever that is, and the modelled time must not move.

#include "link/CQDDevice.h"
#include "sim/SimChip.h"
#include "sim/SimClock.h"
#include "sim/SimulatedProgrammer.h"
#include "support/TestChips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kq {
namespace {

/// Stepped time that jumps ahead once, at the given reading from arm() on: the host stalled there.
class StallingClock final : public SimClock
{
public:
    StallingClock(std::uint64_t stallAt, std::uint64_t stallMs) : SimClock(0), m_stallAt(stallAt), m_stallMs(stallMs) {}
    void arm() { m_readings = 0; m_armed = true; }
    std::uint64_t readings() const { return m_readings; }
    std::uint64_t nowMs() const override
    {
        if (m_armed && ++m_readings == m_stallAt)
            advance(m_stallMs);
        return SimClock::nowMs();
    }

private:
    std::uint64_t m_stallAt;
    std::uint64_t m_stallMs;
    bool m_armed = false;
    mutable std::uint64_t m_readings = 0;
};

struct EraseRun
{
    bool ok = false;
    std::uint64_t modelledMs = 0;
    std::uint64_t readings = 0; ///< of the clock, during the erase
};

/// Erases on a stepped clock; stallAt > 0: the clock jumps stallMs ahead at that reading.
EraseRun erase(const ChipRecord& chip, std::uint64_t stallAt, std::uint64_t stallMs)
{
    SimConfig config;
    config.chip = chip;
    config.speedFactor = 0;
    auto owned = std::make_unique<StallingClock>(stallAt, stallMs);
    StallingClock& clock = *owned;
    SimulatedProgrammer sim(config, std::move(owned));
    EXPECT_TRUE(sim.load(nullptr));
    CQDDevice device(sim, sim.clock());
    EXPECT_TRUE(device.openProgrammer());
    const std::uint64_t before = sim.modelledClock().nowMs();
    clock.arm();
    EraseRun run;
    run.ok = device.eraseChip(chip, false);
    run.modelledMs = sim.modelledClock().nowMs() - before;
    run.readings = clock.readings();
    device.closeProgrammer();
    return run;
}

TEST(SimBusyTime, AnEraseCountsItsBusyTimeWhereverTheHostStalls)
{
    const ChipRecord chip = test::smallFlash();
    const std::uint64_t busyMs = SimChip::chipEraseMs(chip.capacity);
    const EraseRun reference = erase(chip, 0, 0);
    ASSERT_TRUE(reference.ok);
    EXPECT_GE(reference.modelledMs, busyMs);
    EXPECT_LE(reference.modelledMs, busyMs + 2) << "the erase frame and the poll that sees it done";
    // Every reading the erase makes of the clock, up to the last polls; stalls shorter and longer
    // than a poll.
    ASSERT_GT(reference.readings, 0u);
    for (std::uint64_t stallMs : {3, 40}) {
        for (std::uint64_t at = 1; at <= reference.readings; ++at) {
            const EraseRun run = erase(chip, at, stallMs);
            ASSERT_TRUE(run.ok) << "stall at reading " << at;
            EXPECT_EQ(run.modelledMs, reference.modelledMs) << stallMs << " ms stall at reading " << at;
        }
    }
}

} // namespace
} // namespace kq
