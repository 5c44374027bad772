// Elapsed times with the simulated programmer are the time the same work takes on the hardware:
// the wire time of every transfer plus the chip's busy times. The same job shows the same time at
// every speed factor, and that time is the one worked out by hand from the hardware's figures.

#include "app/DeviceThread.h"
#include "app/OperationCodes.h"
#include "app/OperationEngine.h"
#include "app/Session.h"
#include "app/ConnectionController.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "sim/SimulatedProgrammer.h"
#include "support/CaseName.h"
#include "support/TestChips.h"
#include "support/TestPrograms.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace kq {
namespace {

constexpr int kCommandTimeoutMs = 20000;

/// Runs one engine command on a fresh simulated programmer at the given speed factor: the elapsed
/// time it shows and its result code.
struct CommandRun
{
    std::uint32_t elapsedMs = 0;
    quint32 code = 0;
};

CommandRun runCommand(const ChipRecord& chip, double speed, bool (OperationEngine::*command)())
{
    SimConfig config;
    config.chip = chip;
    config.speedFactor = speed;
    SimulatedProgrammer sim(config);
    QString error;
    EXPECT_TRUE(sim.load(&error)) << error.toStdString();
    CQDDevice device(sim, sim.clock());
    EXPECT_TRUE(device.openProgrammer());
    DataBuffer buffer;
    buffer.resetBuffer(std::uint32_t(chip.operationLength(false)));
    CommandRun run;
    {
        DeviceThread thread;
        OperationEngine engine(device, thread, sim.modelledClock(), buffer);
        engine.setCurrentChip(&chip);
        engine.setConnected(true);
        QEventLoop loop;
        std::optional<quint32> done;
        QObject::connect(&engine, &OperationEngine::operationCompleted, &loop, [&](quint32 code) {
            done = code;
            loop.quit();
        });
        if (!(engine.*command)()) {
            ADD_FAILURE() << "the command did not start";
            return run;
        }
        if (!done) {
            QTimer::singleShot(kCommandTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (!done)
            ADD_FAILURE() << "the command did not complete";
        run.code = done.value_or(0);
        run.elapsedMs = engine.lastElapsedMs();
    }
    device.closeProgrammer();
    return run;
}

// The figures below are worked out by hand from the hardware's figures in sim/README.md, so that a
// wrong constant in the simulator shows here. A bulk transfer of up to 512 bytes (one packet) costs
// 50 us plus 125/13 us (a 125 us microframe holds 13 packets): 59.615 us. Every command moves its
// 64-byte frame out and the answer in: 0.119 ms. The erase status polls and the completion request
// wait out busy time, which is counted once as the chip's.
constexpr double kTransferMs = 0.059615;
constexpr double kCommandMs = 2 * kTransferMs;

struct ElapsedCase
{
    const char* name;
    ChipRecord (*chip)();
    bool (OperationEngine::*command)();
    std::vector<double> speeds;
    /// The time the hardware takes, as shown to the user.
    double expectedMs;
};

class ModelledElapsedTime : public ::testing::TestWithParam<ElapsedCase>
{
};

// The time shown is whole milliseconds.
constexpr double kToleranceMs = 1.0;

TEST_P(ModelledElapsedTime, IsTheHardwaresTimeAtEverySpeed)
{
    const ElapsedCase& c = GetParam();
    const ChipRecord chip = c.chip();
    for (double speed : c.speeds) {
        const CommandRun run = runCommand(chip, speed, c.command);
        ASSERT_TRUE(run.code & bits(OperationResult::Success))
            << "speed " << speed << ": code 0x" << std::hex << run.code;
        std::printf("[ figures  ] %s at speed %g: %u ms shown, %.3f ms worked out\n", c.name, speed,
                    run.elapsedMs, c.expectedMs);
        EXPECT_NEAR(double(run.elapsedMs), c.expectedMs, kToleranceMs) << "speed " << speed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelledElapsedTime,
    ::testing::Values(
        // The erase budget of a small flash is 20 s: at a speed of a million that is 20 us of real
        // time, which a busy host overruns, so the erase runs at speeds that leave it room.
        // 64 KiB: busy 300 ms + 2.5 s per MiB = 456.25 ms.
        ElapsedCase{
            "FlashErase", test::smallFlash, &OperationEngine::erase, {0, 1, 20, 200}, kCommandMs + 456.25},
        // 256 pages of 256 bytes, each one transfer, each programmed in 0.4 ms within it.
        ElapsedCase{"FlashWrite",
                    test::smallFlash,
                    &OperationEngine::write,
                    {0, 1, 20, 1e6},
                    kCommandMs + 256 * kTransferMs + 256 * 0.4},
        ElapsedCase{"FlashRead",
                    test::smallFlash,
                    &OperationEngine::read,
                    {0, 1, 20, 1e6},
                    kCommandMs + 256 * kTransferMs},
        ElapsedCase{"FlashVerify",
                    test::smallFlash,
                    &OperationEngine::verify,
                    {0, 1, 20, 1e6},
                    kCommandMs + 256 * kTransferMs},
        // 32 pages of 8 bytes: 32 write cycles of 5 ms (the last one waited out by the completion
        // request), and each page's 1 + 1 + 8 bytes at 22.5 us (9 clocks at 400 kHz).
        ElapsedCase{"Eeprom24Write",
                    test::eeprom24,
                    &OperationEngine::write,
                    {0, 1, 20, 1e6},
                    kCommandMs + 32 * kTransferMs + 32 * 5 + 32 * 10 * 0.0225},
        // 64 pages of 16 bytes: 64 write cycles of 5 ms (SPI clocking is not modelled).
        ElapsedCase{"Eeprom25Write",
                    test::eeprom25,
                    &OperationEngine::write,
                    {0, 20, 1e6},
                    kCommandMs + 64 * kTransferMs + 64 * 5},
        // 128 bytes in blocks of 16: 64 words of 16 bits, 64 write cycles of 5 ms, and each WRITE's
        // 3 + 6 + 16 clocks at 1 MHz.
        ElapsedCase{"Eeprom93Write",
                    test::eeprom93,
                    &OperationEngine::write,
                    {0, 20, 1e6},
                    kCommandMs + 8 * kTransferMs + 64 * 5 + 64 * 0.025},
        // A READ's 3 + 6 + 1 clocks, then 128 bytes of 8 clocks at 1 MHz.
        ElapsedCase{"Eeprom93Read",
                    test::eeprom93,
                    &OperationEngine::read,
                    {0, 1, 20, 1e6},
                    kCommandMs + 8 * kTransferMs + 0.010 + 1.024}),
    test::CaseName());

// A 16 MiB flash read: 65536 page-sized blocks of one transfer each, 3.907 s.
TEST(ModelledElapsedTimeFigures, ABigFlashReadTakesItsWireTime)
{
    const ChipRecord chip = test::bigFlash();
    for (double speed : {0.0, 1e6}) {
        const CommandRun run = runCommand(chip, speed, &OperationEngine::read);
        ASSERT_TRUE(run.code & bits(OperationResult::Success));
        std::printf("[ figures  ] 16 MiB read at speed %g: %u ms\n", speed, run.elapsedMs);
        EXPECT_NEAR(double(run.elapsedMs), kCommandMs + 65536 * kTransferMs, kToleranceMs);
    }
}

// Through the session, as the front ends build it: the engine measures on the modelled clock.
TEST(ModelledElapsedTimeSession, TheEngineShowsTheSameTimeAtAnySpeed)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    qputenv("KQ3857V_CONFIG_DIR", config.path().toLocal8Bit());
    ChipCatalogue catalogue;
    ASSERT_TRUE(catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
    const ChipLookup chip = resolveChip(catalogue, QStringLiteral("W25Q64JV"));
    ASSERT_NE(chip.chip, nullptr) << chip.error.toStdString();
    std::vector<std::uint32_t> shown;
    for (double speed : {0.0, 1e6}) {
        DataBuffer buffer;
        buffer.resetBuffer(chip.chip->capacity);
        Session session;
        SessionOptions options;
        options.simulate = true;
        options.simSpeed = speed;
        QString error;
        ASSERT_TRUE(session.open(options, catalogue, chip.chip, buffer, nullptr, &error))
            << error.toStdString();
        EXPECT_EQ(&session.elapsedClock(), &session.simulator()->modelledClock());
        session.connection().start(false);
        QElapsedTimer timer;
        timer.start();
        while (!session.connection().connected() && timer.elapsed() < kCommandTimeoutMs) {
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ASSERT_TRUE(session.engine().connected());
        QEventLoop loop;
        bool done = false;
        QObject::connect(&session.engine(), &OperationEngine::operationCompleted, &loop, [&] {
            done = true;
            loop.quit();
        });
        ASSERT_TRUE(session.engine().read());
        if (!done) {
            QTimer::singleShot(kCommandTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ASSERT_TRUE(done);
        shown.push_back(session.engine().lastElapsedMs());
    }
    qunsetenv("KQ3857V_CONFIG_DIR");
    EXPECT_NEAR(double(shown[0]), double(shown[1]), 1.0);
    EXPECT_NEAR(double(shown[0]), kCommandMs + 32768 * kTransferMs, kToleranceMs)
        << "32768 blocks of 256 bytes";
}

} // namespace
} // namespace kq
