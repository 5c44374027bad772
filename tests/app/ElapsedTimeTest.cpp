// Elapsed times with the simulated programmer are the time the same work takes on the hardware:
// the wire time of every transfer plus the chip's busy times. The same job shows the same time at
// every speed factor, and that time is what the transfers the host made add up to.

#include "app/DeviceThread.h"
#include "app/OperationCodes.h"
#include "app/OperationEngine.h"
#include "app/Session.h"
#include "app/ConnectionController.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "link/CommandFrame.h"
#include "link/CQDDevice.h"
#include "link/ProgrammerProtocol.h"
#include "link/UsbBackend.h"
#include "sim/SimChip.h"
#include "sim/SimulatedProgrammer.h"
#include "sim/UsbWireTime.h"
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

/// Passes every call on to the simulator and adds up the wire time of what the host sent and
/// received. Erase status polls and completion requests are kept apart: those the host makes while
/// the chip is busy overlap its busy time, so at most one of each counts.
class WireRecorder final : public UsbBackend
{
public:
    explicit WireRecorder(SimulatedProgrammer& sim) : m_sim(sim) {}

    void reset()
    {
        wireNs = 0;
        writeFrame.reset();
        eraseFrames = 0;
        m_pollAnswer = false;
    }

    std::uint64_t wireNs = 0;
    std::optional<CommandFrame> writeFrame; ///< the last write command
    int eraseFrames = 0;

    void init() override { m_sim.init(); }
    int findBusses() override { return m_sim.findBusses(); }
    int findDevices() override { return m_sim.findDevices(); }
    std::vector<UsbDeviceInfo> devices() override { return m_sim.devices(); }
    UsbHandle open(const UsbDeviceInfo& device) override { return m_sim.open(device); }
    int close(UsbHandle handle) override { return m_sim.close(handle); }
    int claimInterface(UsbHandle h, int i) override { return m_sim.claimInterface(h, i); }
    int releaseInterface(UsbHandle h, int i) override { return m_sim.releaseInterface(h, i); }
    int bulkWrite(UsbHandle h, int endpoint, const std::uint8_t* data, int size, int timeoutMs) override
    {
        const int r = m_sim.bulkWrite(h, endpoint, data, size, timeoutMs);
        const bool frame = size == int(kFrameSize);
        m_pollAnswer = frame && data[0] == std::uint8_t(CommandCode::StatusPollCmd);
        if (frame && data[0] == std::uint8_t(CommandCode::WriteCmd))
            writeFrame = CommandFrame::decode(data);
        if (frame && data[0] == std::uint8_t(CommandCode::EraseCmd))
            ++eraseFrames;
        if (r >= 0 && !m_pollAnswer)
            wireNs += usbwire::bulkTransferNs(std::uint64_t(r));
        return r;
    }
    int bulkRead(UsbHandle h, int endpoint, std::uint8_t* data, int size, int timeoutMs) override
    {
        const int r = m_sim.bulkRead(h, endpoint, data, size, timeoutMs);
        if (r >= 0 && !m_pollAnswer)
            wireNs += usbwire::bulkTransferNs(std::uint64_t(r));
        m_pollAnswer = false;
        return r;
    }
    int controlMsg(UsbHandle h, int type, int request, int value, int index, std::uint8_t* data, int size,
                   int timeoutMs) override
    {
        const int r = m_sim.controlMsg(h, type, request, value, index, data, size, timeoutMs);
        if (r >= 0 && request != int(VendorRequestCode::CompletionReq))
            wireNs += usbwire::kControlTransferNs;
        return r;
    }

private:
    SimulatedProgrammer& m_sim;
    bool m_pollAnswer = false;
};

/// Runs one engine command on a fresh simulated programmer at the given speed factor; the elapsed
/// time it shows and what the recorder saw.
struct CommandRun
{
    std::uint32_t elapsedMs = 0;
    quint32 code = 0;
    std::uint64_t wireNs = 0;
    std::uint64_t busyMs = 0;
};

CommandRun runCommand(const ChipRecord& chip, double speed, bool (OperationEngine::*command)())
{
    SimConfig config;
    config.chip = chip;
    config.speedFactor = speed;
    SimulatedProgrammer sim(config);
    QString error;
    EXPECT_TRUE(sim.load(&error)) << error.toStdString();
    WireRecorder recorder(sim);
    CQDDevice device(recorder, sim.clock());
    EXPECT_TRUE(device.openProgrammer());
    DataBuffer buffer;
    buffer.resetBuffer(std::uint32_t(chip.operationLength(false)));
    CommandRun run;
    {
        DeviceThread thread;
        OperationEngine engine(device, thread, sim.modelledClock(), buffer);
        engine.setCurrentChip(&chip);
        engine.setConnected(true);
        recorder.reset();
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
    run.wireNs = recorder.wireNs;
    if (chip.family() == ChipFamily::SpiFlash)
        run.busyMs = std::uint64_t(recorder.eraseFrames) * SimChip::chipEraseMs(chip.capacity);
    else if (recorder.writeFrame)
        run.busyMs = SimChip::programTimeMs(*recorder.writeFrame);
    device.closeProgrammer();
    return run;
}

struct ElapsedCase
{
    const char* name;
    ChipRecord (*chip)();
    bool (OperationEngine::*command)();
    std::vector<double> speeds;
    /// The chip's own time inside the transfers, worked out by hand from the figures in
    /// sim/README.md: its bus clocking the data and programming the pages before the last.
    double chipMs = 0;
};

class ModelledElapsedTime : public ::testing::TestWithParam<ElapsedCase>
{
};

// The modelled time may differ from the recorder's sum by the one poll exchange or completion
// request that ends a busy span (counted or not depending on where the span ends) and by the
// whole milliseconds the two readings are rounded to.
constexpr std::uint64_t kToleranceNs =
    1'000'000 + 2 * usbwire::bulkTransferNs(kFrameSize) + usbwire::kControlTransferNs;

TEST_P(ModelledElapsedTime, IsTheWireChipAndBusyTimeAtEverySpeed)
{
    const ElapsedCase& c = GetParam();
    const ChipRecord chip = c.chip();
    for (double speed : c.speeds) {
        const CommandRun run = runCommand(chip, speed, c.command);
        ASSERT_TRUE(run.code & bits(OperationResult::Success)) << "speed " << speed << ": code 0x" << std::hex << run.code;
        const double expectedMs = double(run.wireNs + run.busyMs * 1'000'000) / 1e6 + c.chipMs;
        std::printf("[ figures  ] %s at speed %g: %u ms shown, %.3f ms wire + chip + busy\n", c.name, speed,
                    run.elapsedMs, expectedMs);
        EXPECT_NEAR(double(run.elapsedMs), expectedMs, double(kToleranceNs) / 1e6) << "speed " << speed;
        EXPECT_GT(run.wireNs, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelledElapsedTime,
    ::testing::Values(
        // The erase budget of a small flash is 20 s: at a speed of a million that is 20 us of real
        // time, which a busy host overruns, so the erase runs at speeds that leave it room.
        ElapsedCase{"FlashErase", test::smallFlash, &OperationEngine::erase, {0, 1, 20, 200}},
        // 64 KiB: 256 pages of 0.4 ms.
        ElapsedCase{"FlashWrite", test::smallFlash, &OperationEngine::write, {0, 1, 20, 1e6}, 102.4},
        ElapsedCase{"FlashRead", test::smallFlash, &OperationEngine::read, {0, 1, 20, 1e6}},
        ElapsedCase{"FlashVerify", test::smallFlash, &OperationEngine::verify, {0, 1, 20, 1e6}},
        // 32 pages of 8 bytes: 31 write cycles of 5 ms before the last page's (busy), and each
        // page's 1 + 1 + 8 bytes at 22.5 us (9 clocks at 400 kHz).
        ElapsedCase{"Eeprom24Write", test::eeprom24, &OperationEngine::write, {0, 1, 20, 1e6}, 155 + 7.2},
        // 64 pages of 16 bytes: 63 write cycles of 5 ms (SPI clocking is not modelled).
        ElapsedCase{"Eeprom25Write", test::eeprom25, &OperationEngine::write, {0, 20, 1e6}, 315},
        // 64 words of 16 bits: 63 write cycles of 5 ms, and each WRITE's 3 + 6 + 16 clocks at 1 MHz.
        ElapsedCase{"Eeprom93Write", test::eeprom93, &OperationEngine::write, {0, 20, 1e6}, 315 + 1.6},
        // A READ's 3 + 6 + 1 clocks, then 128 bytes of 8 clocks at 1 MHz.
        ElapsedCase{"Eeprom93Read", test::eeprom93, &OperationEngine::read, {0, 1, 20, 1e6}, 1.034}),
    test::CaseName());

// A 16 MiB flash read comes out as the hardware would take it: 65536 page-sized blocks, each
// with its per-transfer cost, plus 16 MiB at the bulk rate of 13 packets a microframe.
TEST(ModelledElapsedTimeFigures, ABigFlashReadTakesItsWireTime)
{
    const ChipRecord chip = test::bigFlash();
    const std::uint64_t blocks = chip.capacity / chip.pageSize;
    const double lowerMs = double(blocks * usbwire::bulkTransferNs(chip.pageSize)) / 1e6;
    for (double speed : {0.0, 1e6}) {
        const CommandRun run = runCommand(chip, speed, &OperationEngine::read);
        ASSERT_TRUE(run.code & bits(OperationResult::Success));
        std::printf("[ figures  ] 16 MiB read at speed %g: %u ms\n", speed, run.elapsedMs);
        EXPECT_GE(double(run.elapsedMs), lowerMs - 1);
        EXPECT_LE(double(run.elapsedMs), lowerMs + 10) << "a few frames beyond the data";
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
        ASSERT_TRUE(session.open(options, catalogue, chip.chip, buffer, nullptr, &error)) << error.toStdString();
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
    EXPECT_GT(shown[0], 1900u) << "32768 blocks of 256 bytes";
}

} // namespace
} // namespace kq
