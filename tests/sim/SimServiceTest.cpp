// Vendor requests, the bootloader and firmware update, update files, and what the simulator keeps
// in its files between runs.

#include "SimHost.h"

#include "sim/UpdateImage.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

namespace kq::test {
namespace {

TEST(SimService, AnswersTheVendorRequests)
{
    SimConfig c;
    // A large speed factor keeps paced transfers short in real time.
    c.speedFactor = 1000;
    SimulatedProgrammer sim(c);
    SimHost host(sim);
    ASSERT_TRUE(host.open());

    EXPECT_EQ(host.vendor(VendorRequestCode::TypeReq).bytes, QByteArray("KQ3857V"));
    EXPECT_EQ(host.vendor(VendorRequestCode::VersionReq).bytes, QByteArray("1.00"));
    const auto check = host.vendor(VendorRequestCode::SelfCheckReq);
    // The self-check answers with ten zero bytes, and result carries that count.
    EXPECT_EQ(check.result, 10);
    EXPECT_EQ(check.bytes, QByteArray(10, '\0'));
    EXPECT_EQ(host.vendor(VendorRequestCode::CompletionReq).bytes, QByteArray("AOK"));

    // BootloaderGuard ^ 1 differs from the guard in its lowest bit only, so the request is
    // refused: result 0, and the device stays on the bus.
    EXPECT_EQ(host.vendor(VendorRequestCode::BootloaderReq, BootloaderGuard ^ 1).result, 0);
    EXPECT_TRUE(sim.isOnBus()) << "a bootloader request without the guard value is ignored";
    EXPECT_EQ(host.vendor(VendorRequestCode::TypeReq).bytes, QByteArray("KQ3857V"));
}

/// A simulator at real speed whose clock the test moves by hand, and a host that reopens it
/// after each restart as the link does.
class SimUpdateTest : public ::testing::Test
{
protected:
    // The directory must exist before start, because the state file lives in it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        start();
    }
    // Each call builds a fresh simulator on the same state file, so a second call models the next
    // run. The host is rebuilt as well, because SimHost keeps a reference to the simulator it was
    // given.
    void start()
    {
        SimConfig c;
        c.chip = eeprom24();
        c.statePath = m_dir.filePath(QStringLiteral("programmer.state"));
        m_sim = std::make_unique<SimulatedProgrammer>(c);
        QString error;
        ASSERT_TRUE(m_sim->load(&error)) << error.toStdString();
        m_host = std::make_unique<SimHost>(*m_sim);
        ASSERT_TRUE(m_host->open());
    }
    /// Sends a restart-type request, checks the device left the bus, and reopens it after its time away.
    void restartWith(VendorRequestCode code, int value)
    {
        // The answer is ignored; the device drops off the bus in answer to the request.
        m_host->vendor(code, value);
        EXPECT_FALSE(m_sim->isOnBus());
        // While the device is off the bus, control requests fail with -ENODEV.
        EXPECT_EQ(m_host->vendor(VendorRequestCode::TypeReq).result, -ENODEV);
        m_sim->findBusses();
        m_sim->findDevices();
        // Until the re-enumeration time has passed, a rescan lists nothing.
        EXPECT_TRUE(m_sim->devices().empty());
        // Moves the clock by hand past the time away; open then rescans and finds the device
        // again.
        m_sim->advanceClock(SimulatedProgrammer::kReenumerationMs);
        ASSERT_TRUE(m_host->open());
    }
    QByteArray type() { return m_host->vendor(VendorRequestCode::TypeReq).bytes; }
    QByteArray version() { return m_host->vendor(VendorRequestCode::VersionReq).bytes; }

    /// The host's download: write frame, blocks, trailer frame, read-back. True when the blocks
    /// read back equal those written.
    bool download(const QByteArray& file)
    {
        // Whole 512-byte blocks before the 8-byte trailer: a 3 * 512 image gives a 1544-byte file
        // and n = 1536.
        const int n = int((file.size() - 8) / 512 * 512);
        CommandFrame write = plainFrame(CommandCode::WriteCmd);
        write.blockLength = 512;
        write.start = FirmwareBaseAddress;
        write.end = FirmwareBaseAddress + std::uint32_t(n);
        if (!m_host->writeArea(write, file.left(n), 512))
            return false;
        // A raw frame: byte 0 is the trailer command, byte 1 stays zero, and bytes 2..9 carry the
        // file's last 8 bytes.
        std::array<std::uint8_t, kFrameSize> trailer{};
        trailer[0] = std::uint8_t(CommandCode::FirmwareTrailerCmd);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(file.constData()) + n, 8, trailer.begin() + 2);
        if (!m_host->exchangeRaw(trailer))
            return false;
        // Reads back the same address range with the read command.
        CommandFrame read = write;
        read.command = std::uint8_t(CommandCode::ReadCmd);
        // A failed read gives nullopt, which compares unequal to the blocks, so the download
        // reports false.
        return m_host->readArea(read, 512) == file.left(n);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimulatedProgrammer> m_sim;
    std::unique_ptr<SimHost> m_host;
};

TEST_F(SimUpdateTest, UpdatesTheFirmwareThroughTheBootloader)
{
    QByteArray file;
    ASSERT_TRUE(buildUpdateFile(FirmwareVersion{1, 23, 0}, 3 * 512, file, nullptr));

    // Only the exact guard value makes the device restart into the bootloader.
    restartWith(VendorRequestCode::BootloaderReq, BootloaderGuard);
    EXPECT_TRUE(m_sim->inBootloader());
    EXPECT_EQ(type(), QByteArray("BOOTLOADER"));
    // The bootloader reports some version, whose text is not checked.
    EXPECT_FALSE(version().isEmpty());

    ASSERT_TRUE(download(file));
    EXPECT_EQ(m_host->vendor(VendorRequestCode::CompletionReq).bytes, QByteArray("AOK"));
    // A restart from the bootloader runs the newly written application.
    restartWith(VendorRequestCode::RestartReq, 0);
    EXPECT_FALSE(m_sim->inBootloader());
    EXPECT_EQ(type(), QByteArray("KQ3857V"));
    EXPECT_EQ(version(), QByteArray("1.23"));

    start(); // the next run of the simulator keeps the new version
    EXPECT_EQ(version(), QByteArray("1.23"));
}

TEST_F(SimUpdateTest, ImageWithABadCrcLeavesTheBootloaderRunning)
{
    QByteArray file;
    ASSERT_TRUE(buildUpdateFile(FirmwareVersion{2, 0, 0}, 1024, file, nullptr));
    // Flips one bit in the first trailer byte, so the trailer no longer matches the blocks.
    file[file.size() - 8] = char(file[file.size() - 8] ^ 0x01);

    restartWith(VendorRequestCode::BootloaderReq, BootloaderGuard);
    ASSERT_TRUE(download(file)) << "the blocks themselves arrive intact";
    restartWith(VendorRequestCode::RestartReq, 0);
    EXPECT_EQ(type(), QByteArray("BOOTLOADER"));

    // The bootloader keeps the stored version at 1.00: the failed image did not change it.
    start(); // the application was erased: after a power cycle the bootloader is still there
    EXPECT_TRUE(m_sim->inBootloader());
    EXPECT_EQ(type(), QByteArray("BOOTLOADER"));
    EXPECT_EQ(m_sim->firmwareVersion(), QStringLiteral("1.00"));
}

TEST_F(SimUpdateTest, BootloaderRefusesWritesOutsideTheApplicationFlash)
{
    restartWith(VendorRequestCode::BootloaderReq, BootloaderGuard);
    CommandFrame write = plainFrame(CommandCode::WriteCmd);
    write.start = 0x2000; // the bootloader's own flash
    write.end = 0x2200;
    // The frame itself gets a full answer; the refusal comes in the data phase.
    ASSERT_TRUE(m_host->exchange(write).has_value());
    EXPECT_LT(m_host->write(QByteArray(512, 0)), 0);

    // A power cycle with no time away; open finds the device at once.
    m_sim->unplug();
    m_sim->plugIn();
    ASSERT_TRUE(m_host->open());
    EXPECT_EQ(type(), QByteArray("KQ3857V"))
        << "nothing was erased, so a power cycle starts the old firmware";
}

TEST(SimUpdateImage, BuildsWholeBlocksAndAMatchingTrailer)
{
    QByteArray file;
    ASSERT_TRUE(buildUpdateFile(FirmwareVersion{1, 5, 7}, 2048, file, nullptr));
    // The image plus its 8-byte trailer.
    ASSERT_EQ(file.size(), 2048 + 8);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.constData());
    FirmwareVersion v;
    EXPECT_TRUE(checkFirmwareTrailer(bytes, 2048, bytes + 2048, &v));
    EXPECT_EQ(v, (FirmwareVersion{1, 5, 7}));
    EXPECT_EQ(v.text(), QStringLiteral("1.05.7"));
    // The same trailer checked against one byte fewer of image fails.
    EXPECT_FALSE(checkFirmwareTrailer(bytes, 2047, bytes + 2048, nullptr));

    // The standard check value of this CRC-32.
    EXPECT_EQ(firmwareCrc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);

    QString error;
    // This overload takes only nonzero sizes in whole 512-byte blocks up to the maximum: 0, 100,
    // 513 and a size past the maximum are refused.
    for (std::uint32_t size : {0u, 100u, 513u, kMaxFirmwareImageSize + 512})
        EXPECT_FALSE(buildUpdateFile(FirmwareVersion{}, size, file, &error)) << size;
    // The overload taking image bytes pads 700 bytes up to 1024.
    EXPECT_TRUE(buildUpdateFile(FirmwareVersion{}, QByteArray(700, 'x'), file, &error));
    EXPECT_EQ(file.size(), 1024 + 8) << "an odd image is padded to whole blocks";
}

TEST(SimUpdateImage, ParsesVersions)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* shown;
    };
    // A missing minor number, a minor number of 256, a third field of 65536, letters, and four
    // fields are refused. Surrounding spaces are trimmed, and the minor number is shown with two
    // digits.
    for (const Case& c :
         {Case{"1.23", true, "1.23"}, Case{"1.5", true, "1.05"}, Case{"2.00.17", true, "2.00.17"},
          Case{" 3.1 ", true, "3.01"}, Case{"1", false, ""}, Case{"1.256", false, ""},
          Case{"1.2.65536", false, ""}, Case{"a.b", false, ""}, Case{"1.2.3.4", false, ""}}) {
        FirmwareVersion v;
        QString error;
        EXPECT_EQ(FirmwareVersion::parse(QString::fromLatin1(c.text), v, &error), c.ok) << c.text;
        // Only failures are required to set the error text.
        if (c.ok)
            EXPECT_EQ(v.text(), QString::fromLatin1(c.shown)) << c.text;
        else
            EXPECT_FALSE(error.isEmpty()) << c.text;
    }
}

TEST(SimPersistence, KeepsTheChipMemoryInItsImageFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimConfig c;
    c.chip = winbondFlash();
    c.speedFactor = 1000;
    c.imagePath = dir.filePath(QStringLiteral("chip.bin"));
    // Main array and OTP area are kept as one image, with the OTP bytes after capacity.
    const int size = int(c.chip->capacity + c.chip->otpSize);
    {
        SimulatedProgrammer sim(c);
        ASSERT_TRUE(sim.load(nullptr)) << "a missing file is an erased chip";
        EXPECT_EQ(sim.memory(), QByteArray(size, char(0xFF)));
        SimHost host(sim);
        ASSERT_TRUE(host.open());
        CommandFrame page = chipFrame(CommandCode::WriteCmd, *c.chip);
        // Writes only the first page, 256 bytes from address 0.
        page.end = 256;
        ASSERT_TRUE(host.writeArea(page, countingBytes(256), 256));
        // The whole OTP area goes as one 768-byte block.
        ASSERT_TRUE(host.writeArea(chipFrame(CommandCode::WriteCmd, *c.chip, ChipArea::AreaOtp),
                                   countingBytes(768, 9), 768));
        EXPECT_EQ(readFile(c.imagePath), sim.memory()) << "saved after each data phase";
    }
    // The first simulator is gone with its scope; this one sees only what was saved in the file.
    SimulatedProgrammer again(c);
    QString error;
    ASSERT_TRUE(again.load(&error)) << error.toStdString();
    EXPECT_EQ(again.memory().left(256), countingBytes(256));
    EXPECT_EQ(again.memory().mid(int(c.chip->capacity)), countingBytes(768, 9));

    // A file of another size is refused, and stays as it was even when the simulator is used anyway.
    const QByteArray foreign(size - 1, 0x5A);
    ASSERT_TRUE(writeFile(c.imagePath, foreign));
    {
        SimulatedProgrammer wrongSize(c);
        EXPECT_FALSE(wrongSize.load(&error));
        EXPECT_TRUE(error.contains(c.imagePath)) << error.toStdString();
        SimHost host(wrongSize);
        ASSERT_TRUE(host.open());
        // Even after the refused load, an erase frame is answered, yet the file keeps its foreign
        // contents.
        ASSERT_TRUE(host.exchange(chipFrame(CommandCode::EraseCmd, *c.chip)).has_value());
    }
    EXPECT_EQ(readFile(c.imagePath), foreign);
}

TEST(SimPersistence, RejectsABadStateFileAndBadSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimConfig c;
    c.statePath = dir.filePath(QStringLiteral("programmer.state"));
    // The cases are an empty version, an unknown application value, a line without '=', and an
    // unknown key.
    for (const char* text : {"version=\n", "application=broken\n", "garbage\n", "colour=blue\n"}) {
        ASSERT_TRUE(writeFile(c.statePath, text));
        SimulatedProgrammer sim(c);
        QString error;
        EXPECT_FALSE(sim.load(&error)) << text;
        // Each error names the file it came from.
        EXPECT_TRUE(error.contains(c.statePath)) << error.toStdString();
    }
    // Lines starting with # are skipped.
    ASSERT_TRUE(writeFile(c.statePath, "# comment\nversion=1.42\napplication=intact\n"));
    SimulatedProgrammer good(c);
    EXPECT_TRUE(good.load(nullptr));
    EXPECT_EQ(good.firmwareVersion(), QStringLiteral("1.42"));

    // A negative or non-finite speed is refused; 0 is the stepped clock.
    for (double speed :
         {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SimConfig bad;
        bad.speedFactor = speed;
        SimulatedProgrammer refused(bad);
        EXPECT_FALSE(refused.load(nullptr)) << speed;
    }
    SimConfig zero;
    zero.speedFactor = 0;
    SimulatedProgrammer stepped(zero);
    EXPECT_TRUE(stepped.load(nullptr));
    // A speed factor of 0 selects the stepped clock.
    EXPECT_TRUE(stepped.clock().isStepped());
}

TEST(SimClock, TheSteppedClockMovesOnlyWhenWaitedOn)
{
    SimClock clock(0);
    EXPECT_EQ(clock.nowMs(), 0u);
    clock.sleepFor(1500); // returns at once
    EXPECT_EQ(clock.nowMs(), 1500u);
    // Advancing by hand adds directly to the stepped time.
    clock.advance(500);
    EXPECT_EQ(clock.nowMs(), 2000u);

    // A transfer that gets no answer costs its time-out in simulated time, not in real time.
    SimConfig c;
    c.speedFactor = 0;
    SimulatedProgrammer sim(c);
    ASSERT_TRUE(sim.load(nullptr));
    sim.findBusses();
    sim.findDevices();
    const std::vector<UsbDeviceInfo> devices = sim.devices();
    ASSERT_EQ(devices.size(), 1u);
    const UsbHandle h = sim.open(devices.front());
    // Uses the simulator directly, bypassing SimHost's claim and release around each transfer.
    ASSERT_EQ(sim.claimInterface(h, 0), 0);
    std::uint8_t answer[64];
    // With nothing to answer, the read waits its full 1000 ms time-out. The fresh stepped clock
    // started at 0, so it then reads exactly 1000.
    EXPECT_EQ(sim.bulkRead(h, kBulkInEndpoint, answer, 64, 1000), -ETIMEDOUT);
    EXPECT_EQ(sim.clock().nowMs(), 1000u);
}

} // namespace
} // namespace kq::test
