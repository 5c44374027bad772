// Several simulated programmers on one bus, reached through the real link layer: each at its own
// port path and address, each with its own memory, and one leaving the bus without the others
// noticing.

#include "link/CQDDevice.h"
#include "sim/SimulatedBus.h"
#include "sim/SimulatedProgrammer.h"
#include "support/TestChips.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kq::test {
namespace {

class SimulatedBusTest : public ::testing::Test
{
protected:
    /// count programmers with an AT24C02 each, built in the order of paths.
    void makeBus(int count)
    {
        std::vector<std::unique_ptr<SimulatedProgrammer>> programmers;
        for (int n = 1; n <= count; ++n) {
            SimConfig config;
            config.chip = m_chip;
            config.speedFactor = 0;
            config.portPath = "1-" + std::to_string(n);
            config.firstAddress = 1 + n;
            auto sim = std::make_unique<SimulatedProgrammer>(config);
            ASSERT_TRUE(sim->load(nullptr));
            programmers.push_back(std::move(sim));
        }
        m_bus = std::make_unique<SimulatedBus>(std::move(programmers));
    }

    /// A device on the bus that keeps to the programmer at path, opened.
    std::unique_ptr<CQDDevice> deviceAt(const char* path)
    {
        auto device = std::make_unique<CQDDevice>(*m_bus, m_bus->programmerAt(path)->clock());
        device->setProgrammerPath(QLatin1String(path));
        EXPECT_TRUE(device->openProgrammer()) << path;
        return device;
    }

    ChipRecord m_chip = eeprom24();
    std::unique_ptr<SimulatedBus> m_bus;
};

TEST_F(SimulatedBusTest, ListsEveryProgrammerWithItsPathAndAddressInPathOrder)
{
    makeBus(10);
    const std::vector<UsbDeviceInfo> listed = CQDDevice::listProgrammers(*m_bus);
    ASSERT_EQ(listed.size(), 10u);
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        const UsbDeviceInfo& d = listed[std::size_t(n - 1)];
        EXPECT_EQ(d.path, "1-" + std::to_string(n));
        EXPECT_EQ(d.bus, 1);
        EXPECT_EQ(d.address, 1 + n);
        EXPECT_EQ(m_bus->programmerAt(d.path), &m_bus->programmer(n - 1));
    }
    EXPECT_EQ(m_bus->programmerAt("1-11"), nullptr);
}

TEST_F(SimulatedBusTest, ATransferReachesOnlyTheProgrammerItsHandleWasOpenedOn)
{
    makeBus(3);
    const QByteArray before1 = m_bus->programmer(0).memory();
    const QByteArray before3 = m_bus->programmer(2).memory();
    const QByteArray image = countingBytes(int(m_chip.capacity), 7);

    std::unique_ptr<CQDDevice> second = deviceAt("1-2");
    ASSERT_TRUE(second->writeChip(m_chip, reinterpret_cast<const std::uint8_t*>(image.constData()), false));
    EXPECT_EQ(m_bus->programmer(1).memory(), image);
    EXPECT_EQ(m_bus->programmer(0).memory(), before1);
    EXPECT_EQ(m_bus->programmer(2).memory(), before3);
    EXPECT_EQ(m_bus->programmer(0).bulkTransferCount(), 0u);
    EXPECT_EQ(m_bus->programmer(2).bulkTransferCount(), 0u);

    // And what it reads is its own chip's.
    QByteArray back(int(m_chip.capacity), '\0');
    std::unique_ptr<CQDDevice> first = deviceAt("1-1");
    ASSERT_TRUE(first->readChip(m_chip, reinterpret_cast<std::uint8_t*>(back.data()), ReadMode::Read, false));
    EXPECT_EQ(back, before1);
}

TEST_F(SimulatedBusTest, UnpluggingOneLeavesTheOthersHandlesWorking)
{
    makeBus(3);
    std::unique_ptr<CQDDevice> first = deviceAt("1-1");
    std::unique_ptr<CQDDevice> second = deviceAt("1-2");
    std::unique_ptr<CQDDevice> third = deviceAt("1-3");

    m_bus->programmer(1).unplug();
    QString type;
    EXPECT_FALSE(second->identifyProgrammer(&type, nullptr));
    EXPECT_TRUE(first->identifyProgrammer(&type, nullptr));
    EXPECT_TRUE(third->identifyProgrammer(&type, nullptr));
    EXPECT_EQ(CQDDevice::listProgrammers(*m_bus).size(), 2u); // the others keep their places
    EXPECT_TRUE(first->identifyProgrammer(&type, nullptr));   // a rescan does not break a handle
    EXPECT_FALSE(second->openProgrammer());                   // nothing else is taken for it

    m_bus->programmer(1).plugIn();
    EXPECT_TRUE(second->openProgrammer());
    EXPECT_TRUE(second->identifyProgrammer(&type, nullptr));
    EXPECT_EQ(second->openedPath(), QStringLiteral("1-2"));
}

TEST_F(SimulatedBusTest, AHandleOrTokenFromNoProgrammerOfTheBusIsRefused)
{
    makeBus(2);
    UsbDeviceInfo stranger = CQDDevice::listProgrammers(*m_bus).front();
    stranger.token = 12345; // no programmer's number in it
    EXPECT_EQ(m_bus->open(stranger), kNoUsbHandle);
    stranger.token |= std::uintptr_t(7) << 40; // a programmer beyond the bus
    EXPECT_EQ(m_bus->open(stranger), kNoUsbHandle);
    std::uint8_t byte = 0;
    EXPECT_LT(m_bus->bulkRead(UsbHandle(3) << 40, 0x82, &byte, 1, 100), 0);
    EXPECT_LT(m_bus->close(UsbHandle(1)), 0);
}

} // namespace
} // namespace kq::test
