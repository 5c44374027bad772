// What a whole job models as, for catalogue chips: the figures are worked out by hand from the
// datasheet figures in sim/README.md (Modelled time), not from the simulator's own formulas. And a
// job at a speed factor takes at least its modelled time divided by that factor in real time.

#include "SimHost.h"

#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "sim/SimulatedProgrammer.h"
#include "sim/UsbWireTime.h"
#include "support/CaseName.h"
#include "support/TestChips.h"
#include "support/TestData.h"
#include "support/TestPrograms.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace kq::test {
namespace {

enum class Job
{
    Read,
    Write,
};

struct JobFigures
{
    bool ok = false;
    std::uint64_t modelledMs = 0;
    qint64 realMs = 0;
};

const ChipCatalogue& catalogue()
{
    static const ChipCatalogue loaded = [] {
        ChipCatalogue c;
        EXPECT_TRUE(c.loadCatalogue(binDir() + QStringLiteral("/device.dat")));
        return c;
    }();
    return loaded;
}

/// Reads or writes the whole main array of the named chip on a fresh programmer at speed.
JobFigures runJob(const char* type, const char* maker, const char* name, Job job, double speed)
{
    const ChipRecord* chip =
        catalogue().findChip(QLatin1String(type), QLatin1String(maker), QLatin1String(name));
    if (!chip) {
        ADD_FAILURE() << name << " is not in the catalogue";
        return {};
    }
    SimConfig config;
    config.chip = *chip;
    config.speedFactor = speed;
    SimulatedProgrammer sim(config);
    EXPECT_TRUE(sim.load(nullptr));
    CQDDevice device(sim, sim.clock());
    EXPECT_TRUE(device.openProgrammer());
    QByteArray data =
        job == Job::Write ? countingBytes(int(chip->capacity), 3) : QByteArray(int(chip->capacity), 0);
    auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
    JobFigures figures;
    const std::uint64_t before = sim.modelledClock().nowMs();
    QElapsedTimer timer;
    timer.start();
    figures.ok = job == Job::Write ? device.writeChip(*chip, bytes, false)
                                   : device.readChip(*chip, bytes, ReadMode::Read, false);
    figures.realMs = timer.elapsed();
    figures.modelledMs = sim.modelledClock().nowMs() - before;
    device.closeProgrammer();
    return figures;
}

struct ModelledCase
{
    const char* name;
    const char* type;
    const char* maker;
    const char* chip;
    Job job;
    double expectedMs;
};

void PrintTo(const ModelledCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimModelledTime : public ::testing::TestWithParam<ModelledCase>
{
};

// Common to every case: the command frame and its answer, 2 x 59.615 us (50 us per transfer and a
// 125/13 us share of a microframe per 512-byte packet), and one block per page, 59.615 us each.
// A write ends with a completion request, which overlaps the last page's write cycle.
TEST_P(SimModelledTime, AJobModelsAsTheHardwareTakesIt)
{
    const ModelledCase& c = GetParam();
    const JobFigures run = runJob(c.type, c.maker, c.chip, c.job, 0);
    ASSERT_TRUE(run.ok);
    EXPECT_NEAR(double(run.modelledMs), c.expectedMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SimModelledTime,
    ::testing::Values(
        // 32768 pages: 32768 x 0.4 ms page program = 13107.2 ms, blocks 1953.46 ms, frame 0.12 ms,
        // completion request 0.15 ms.
        ModelledCase{"W25Q64JVWrite", "SPI FLASH", "Winbond", "W25Q64JV", Job::Write, 15060.9},
        // 512 pages of 64 bytes at 400 kHz: each page is the device address, two address bytes and
        // 64 data bytes, 67 x 9 clocks x 2.5 us = 1.5075 ms (771.84 ms); 512 write cycles of 5 ms
        // (2560 ms); blocks 30.52 ms, frame 0.12 ms.
        ModelledCase{"AT24C256Write", "24 EEPROM", "Atmel", "AT24C256", Job::Write, 3362.5},
        // 512 words of 8 bits, 9 address bits: each WRITE is 3 + 9 + 8 clocks at 1 MHz (10.24 ms);
        // 512 write cycles of 5 ms (2560 ms); 32 blocks of 16 bytes 1.91 ms, frame 0.12 ms.
        ModelledCase{"AT93C66x8Write", "93 EEPROM", "Atmel", "AT93C66x8", Job::Write, 2572.3},
        // 256 words of 16 bits, 8 address bits: 3 + 8 + 16 clocks (6.91 ms); 256 x 5 ms (1280 ms);
        // blocks 1.91 ms, frame 0.12 ms.
        ModelledCase{"AT93C66x16Write", "93 EEPROM", "Atmel", "AT93C66x16", Job::Write, 1288.9},
        // Device address, address byte, device address again, then 256 bytes: 259 x 9 clocks x
        // 2.5 us = 5.83 ms; 32 blocks of 8 bytes 1.91 ms, frame 0.12 ms.
        ModelledCase{"AT24C02Read", "24 EEPROM", "Atmel", "AT24C02", Job::Read, 7.9},
        // Flash reads are wire time alone: 32768 blocks and the frame.
        ModelledCase{"W25Q64JVRead", "SPI FLASH", "Winbond", "W25Q64JV", Job::Read, 1953.6}),
    CaseName());

struct CutCase
{
    const char* name;
    ChipRecord (*chip)();
    std::uint32_t length; ///< bytes written from address 0
    int oddBlock;         ///< a transfer size that splits pages (93: words) between transfers
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

/// Modelled ms of writing the first length bytes in transfers of blockSize, on the stepped clock.
std::uint64_t modelledWriteMs(const ChipRecord& chip, std::uint32_t length, int blockSize)
{
    SimConfig config;
    config.chip = chip;
    config.speedFactor = 0;
    SimulatedProgrammer sim(config);
    SimHost host(sim);
    EXPECT_TRUE(host.open());
    CommandFrame frame = chipFrame(CommandCode::WriteCmd, chip);
    frame.end = frame.start + length;
    const std::uint64_t before = sim.modelledClock().nowMs();
    EXPECT_TRUE(host.writeArea(frame, countingBytes(int(length), 5), blockSize));
    return sim.modelledClock().nowMs() - before;
}

class SimModelledCut : public ::testing::TestWithParam<CutCase>
{
};

// However the host cuts a write into transfers, the chip clocks and programs the same pages: the
// two runs differ by the wire time of the extra transfers alone.
TEST_P(SimModelledCut, TheChipTimeDoesNotDependOnHowTheDataIsCut)
{
    const CutCase& c = GetParam();
    const ChipRecord chip = c.chip();
    const std::uint64_t whole = modelledWriteMs(chip, c.length, int(chip.pageSize));
    const std::uint64_t cut = modelledWriteMs(chip, c.length, c.oddBlock);
    const std::uint64_t pages = c.length / chip.pageSize;
    const std::uint64_t pieces = (c.length + std::uint32_t(c.oddBlock) - 1) / std::uint32_t(c.oddBlock);
    const double extraMs =
        double((pieces - pages) * usbwire::bulkTransferNs(std::uint64_t(c.oddBlock))) / 1e6;
    EXPECT_NEAR(double(cut), double(whole) + extraMs, 1.0) << whole << " ms in whole pages";
}

INSTANTIATE_TEST_SUITE_P(Chips, SimModelledCut,
                         ::testing::Values(CutCase{"Flash", smallFlash, 16384, 100},
                                           CutCase{"Eeprom24", eeprom24, 256, 3},
                                           CutCase{"Eeprom25", eeprom25, 1024, 7},
                                           CutCase{"Eeprom93", eeprom93, 128, 3}),
                         CaseName());

// At speed F the transfers are paced: a read, which waits on nothing, takes its modelled time / F
// of real time at the least (a busy machine only makes it longer), and models the same as on the
// stepped clock.
TEST(SimPacedTransfers, AReadTakesItsModelledTimeOverTheSpeed)
{
    const double speed = 8;
    const JobFigures stepped = runJob("24 EEPROM", "Atmel", "AT24C256", Job::Read, 0);
    const JobFigures paced = runJob("24 EEPROM", "Atmel", "AT24C256", Job::Read, speed);
    ASSERT_TRUE(stepped.ok);
    ASSERT_TRUE(paced.ok);
    std::printf("[ figures  ] AT24C256 read: %llu ms modelled, %lld ms real at speed %g\n",
                static_cast<unsigned long long>(paced.modelledMs), static_cast<long long>(paced.realMs),
                speed);
    EXPECT_NEAR(double(paced.modelledMs), double(stepped.modelledMs), 1.0);
    EXPECT_GT(stepped.modelledMs, 700u) << "32768 bytes at 400 kHz";
    EXPECT_GE(double(paced.realMs), 0.8 * double(paced.modelledMs) / speed);
}

} // namespace
} // namespace kq::test
