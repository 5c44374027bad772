// The chip's busy time counts in the modelled time however the host's polls fall against the
// moment the chip finishes. A stall of the host (a thread put aside, a slow machine) lets time jump
// between any two steps of a transfer; stalling at every step of an erase or a write in turn puts
// one stall at the worst moment, whichever that is, and the modelled time must not move.

#include "link/CQDDevice.h"
#include "sim/SimChip.h"
#include "sim/SimClock.h"
#include "sim/SimulatedProgrammer.h"
#include "support/CaseName.h"
#include "support/TestChips.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>

namespace kq {
namespace {

/// Stepped time that jumps ahead once, at the given reading from arm() on: the host stalled there.
class StallingClock final : public SimClock
{
public:
    StallingClock(std::uint64_t stallAt, std::uint64_t stallMs)
        : SimClock(0), m_stallAt(stallAt), m_stallMs(stallMs)
    {
    }
    void arm()
    {
        m_readings = 0;
        m_armed = true;
    }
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

struct JobRun
{
    bool ok = false;
    std::uint64_t modelledMs = 0;
    std::uint64_t readings = 0; ///< of the clock, during the job
};

enum class Job
{
    Erase,
    Write,
};

/// Erases or writes on a stepped clock; stallAt > 0: the clock jumps stallMs ahead at that reading.
JobRun runJob(const ChipRecord& chip, Job job, std::uint64_t stallAt, std::uint64_t stallMs)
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
    JobRun run;
    if (job == Job::Erase) {
        run.ok = device.eraseChip(chip, false);
    } else {
        const QByteArray data = test::countingBytes(int(chip.capacity), 7);
        run.ok = device.writeChip(chip, reinterpret_cast<const std::uint8_t*>(data.constData()), false);
    }
    run.modelledMs = sim.modelledClock().nowMs() - before;
    run.readings = clock.readings();
    device.closeProgrammer();
    return run;
}

struct BusyCase
{
    const char* name;
    ChipRecord (*chip)();
    Job job;
};

void PrintTo(const BusyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimBusyTime : public ::testing::TestWithParam<BusyCase>
{
};

TEST_P(SimBusyTime, TheBusyTimeCountsWhereverTheHostStalls)
{
    const BusyCase& c = GetParam();
    const ChipRecord chip = c.chip();
    const JobRun reference = runJob(chip, c.job, 0, 0);
    ASSERT_TRUE(reference.ok);
    if (c.job == Job::Erase) {
        const std::uint64_t busyMs = SimChip::chipEraseMs(chip.capacity);
        EXPECT_GE(reference.modelledMs, busyMs);
        EXPECT_LE(reference.modelledMs, busyMs + 2) << "the erase frame and the poll that sees it done";
    }
    // Stalls shorter and longer than a poll, at the readings the job makes of the clock: every one
    // of its first ones and of its last ones (where a stall can reach past the chip's end and meet
    // the last poll or the completion request), and every kStride-th between. The polls in the
    // middle of a long busy span are alike: a stall there is the one before it, shifted.
    ASSERT_GT(reference.readings, 0u);
    constexpr std::uint64_t kEdge = 32;
    constexpr std::uint64_t kTail = 160; // some 80 ms of 1 ms polls, twice the longer stall
    constexpr std::uint64_t kStride = 16;
    const auto next = [&](std::uint64_t at) {
        const bool dense = at < kEdge || at + kTail >= reference.readings;
        return dense ? at + 1 : std::min(at + kStride, reference.readings - kTail);
    };
    for (std::uint64_t stallMs : {3, 40}) {
        for (std::uint64_t at = 1; at <= reference.readings; at = next(at)) {
            const JobRun run = runJob(chip, c.job, at, stallMs);
            ASSERT_TRUE(run.ok) << "stall at reading " << at;
            EXPECT_EQ(run.modelledMs, reference.modelledMs) << stallMs << " ms stall at reading " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, SimBusyTime,
                         ::testing::Values(BusyCase{"FlashErase", test::smallFlash, Job::Erase},
                                           BusyCase{"Eeprom24Write", test::eeprom24, Job::Write},
                                           BusyCase{"Eeprom93Write", test::eeprom93, Job::Write}),
                         test::CaseName());

} // namespace
} // namespace kq
