// The simulator's USB behaviour: enumeration, handles, claims, endpoints and the frame phase.

#include "SimHost.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kq::test {
namespace {

// The socket holds eeprom24() unless another chip, or std::nullopt for an empty socket, is passed.
SimConfig fastConfig(std::optional<ChipRecord> chip = eeprom24())
{
    SimConfig c;
    c.chip = std::move(chip);
    c.speedFactor = 1000;
    return c;
}

TEST(SimUsb, ListsOneProgrammerOnlyAfterABusScan)
{
    SimulatedProgrammer sim(fastConfig());
    EXPECT_TRUE(sim.devices().empty()) << "usb_get_busses is empty before the first scan";

    EXPECT_EQ(sim.findBusses(), 1);
    EXPECT_EQ(sim.findDevices(), 1);
    EXPECT_EQ(sim.findDevices(), 0) << "nothing changed since the last scan";
    const auto list = sim.devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].vendorId, 0x0314);
    EXPECT_EQ(list[0].productId, 0x1011);
    EXPECT_EQ(list[0].bus, 1);
    EXPECT_NE(sim.open(list[0]), kNoUsbHandle);
}

TEST(SimUsb, BulkTransfersNeedAClaimOnTheirOwnHandle)
{
    SimulatedProgrammer sim(fastConfig());
    SimHost host(sim);
    ASSERT_TRUE(host.open());
    const UsbHandle h = host.handle();
    const auto frame = plainFrame(CommandCode::StatusPollCmd).encode();

    // A bulk transfer on an opened but unclaimed handle fails with a negative result.
    EXPECT_LT(sim.bulkWrite(h, kBulkOutEndpoint, frame.data(), kFrameSize, 1000), 0) << "no claim yet";

    SimHost other(sim);
    ASSERT_TRUE(other.open());
    // Only one handle at a time may claim interface 0. The second handle gets -EBUSY, and its
    // writes fail.
    ASSERT_EQ(sim.claimInterface(h, 0), 0);
    EXPECT_EQ(sim.claimInterface(other.handle(), 0), -EBUSY);
    EXPECT_LT(sim.bulkWrite(other.handle(), kBulkOutEndpoint, frame.data(), kFrameSize, 1000), 0);
    EXPECT_EQ(sim.bulkWrite(h, kBulkOutEndpoint, frame.data(), kFrameSize, 1000), kFrameSize);
    EXPECT_LT(sim.claimInterface(h, 1), 0) << "the programmer has interface 0 only";
    ASSERT_EQ(sim.releaseInterface(h, 0), 0);

    // After the release, a transfer on the same handle fails until it claims again.
    EXPECT_LT(sim.bulkRead(h, kBulkInEndpoint, std::array<std::uint8_t, 64>{}.data(), 64, 1000), 0)
        << "released: the next transfer needs a new claim";
    EXPECT_LT(sim.releaseInterface(h, 0), 0) << "nothing left to release";
    // close succeeds once. The closed handle then refuses claims and a second close.
    EXPECT_EQ(sim.close(h), 0);
    EXPECT_LT(sim.claimInterface(h, 0), 0) << "closed handle";
    EXPECT_LT(sim.close(h), 0);
}

TEST(SimUsb, HandlesDieWhenTheDeviceLeavesTheBusAndStayDead)
{
    SimConfig c = fastConfig();
    SimulatedProgrammer sim(c);
    SimHost host(sim);
    ASSERT_TRUE(host.open());
    const UsbDeviceInfo stale = sim.devices().at(0);

    sim.unplug();
    EXPECT_FALSE(sim.isOnBus());
    // Off the bus, the exchange yields no answer, and claims and vendor requests return -ENODEV.
    EXPECT_EQ(host.exchange(plainFrame(CommandCode::StatusPollCmd)), std::nullopt);
    EXPECT_EQ(sim.claimInterface(host.handle(), 0), -ENODEV);
    EXPECT_EQ(host.vendor(VendorRequestCode::TypeReq).result, -ENODEV);
    EXPECT_EQ(sim.findDevices(), 1);
    EXPECT_TRUE(sim.devices().empty());

    sim.plugIn();
    // plugIn does not revive handles from before the unplug. Only a fresh open reaches the
    // programmer.
    EXPECT_EQ(sim.claimInterface(host.handle(), 0), -ENODEV) << "an old handle never comes back to life";
    EXPECT_EQ(host.vendor(VendorRequestCode::TypeReq).result, -ENODEV);
    EXPECT_EQ(sim.open(stale), kNoUsbHandle) << "a listing from before the unplug names a gone device";

    SimHost fresh(sim);
    ASSERT_TRUE(fresh.open());
    EXPECT_NE(sim.devices().at(0).address, stale.address) << "a new enumeration gets a new address";
    EXPECT_TRUE(fresh.exchange(plainFrame(CommandCode::StatusPollCmd)).has_value());
    // A dead handle can still be closed, so the host can always release what it opened.
    EXPECT_EQ(sim.close(host.handle()), 0) << "a dead handle can still be closed";
}

TEST(SimUsb, RejectsWrongEndpointsRequestTypesAndRequests)
{
    SimulatedProgrammer sim(fastConfig());
    SimHost host(sim);
    ASSERT_TRUE(host.open());
    const auto frame = plainFrame(CommandCode::StatusPollCmd).encode();
    ASSERT_EQ(sim.claimInterface(host.handle(), 0), 0);
    // Only kBulkOutEndpoint and kBulkInEndpoint are accepted. Any other endpoint number gives a
    // negative result, even with the interface claimed.
    EXPECT_LT(sim.bulkWrite(host.handle(), 0x03, frame.data(), kFrameSize, 1000), 0);
    EXPECT_LT(sim.bulkRead(host.handle(), 0x82, std::array<std::uint8_t, 64>{}.data(), 64, 1000), 0);
    ASSERT_EQ(sim.releaseInterface(host.handle(), 0), 0);

    // Bit 7 of the USB request type set to 0 marks host-to-device, and the device refuses that
    // direction for this request.
    EXPECT_LT(host.vendorRaw(0x40, 'T').result, 0) << "host-to-device type";
    EXPECT_LT(host.vendor(VendorRequestCode(0x5A)).result, 0) << "unknown request";
    // The type request answers with the text "KQ3857V".
    EXPECT_EQ(host.vendor(VendorRequestCode::TypeReq).bytes, QByteArray("KQ3857V"));
}

TEST(SimUsb, AnswersEachFrameOnceWithSixtyFourBytes)
{
    SimulatedProgrammer sim(fastConfig());
    SimHost host(sim);
    ASSERT_TRUE(host.open());
    const auto frame = plainFrame(CommandCode::StatusPollCmd).encode();
    std::array<std::uint8_t, 128> buffer{};

    ASSERT_EQ(host.write(frame.data(), kFrameSize), kFrameSize);
    EXPECT_EQ(host.read(buffer.data(), 128), kFrameSize) << "one 64-byte packet ends the transfer";
    // After the one answer, a further 50 ms read finds nothing and times out.
    EXPECT_EQ(host.read(buffer.data(), 64, 50), -ETIMEDOUT) << "nothing more to say";

    ASSERT_EQ(host.write(frame.data(), kFrameSize), kFrameSize);
    // A 64-byte answer does not fit in a 32-byte read, which fails rather than truncating.
    EXPECT_LT(host.read(buffer.data(), 32), 0) << "a 64-byte packet overflows a 32-byte read";

    // A 32-byte write outside a data phase is refused, because a frame is taken only whole at
    // kFrameSize bytes.
    EXPECT_LT(host.write(frame.data(), 32), 0) << "outside a data phase only whole frames are taken";
}

TEST(SimUsb, DecodesTheFrameLayoutLittleEndian)
{
    // A 24 EEPROM read of 8 bytes from 0x10, built byte by byte as the host lays the frame out.
    SimulatedProgrammer sim(fastConfig());
    // Memory holds counting bytes 0 to 255, so the 8 bytes from 0x10 are predictable.
    ASSERT_TRUE(sim.setMemory(countingBytes(256), nullptr));
    SimHost host(sim);
    ASSERT_TRUE(host.open());
    std::array<std::uint8_t, kFrameSize> raw{};
    raw[0] = 0x03;  // read
    raw[1] = 0x24;  // 24 EEPROM
    raw[2] = 8;     // block length
    // End is exclusive: 0x10 plus 8 gives 0x18.
    raw[4] = 0x18;  // end (exclusive)
    raw[8] = 0x10;  // start
    raw[12] = 0x01; // one address byte
    raw[14] = 0x88; // 5000 us write cycle (0x1388)
    raw[15] = 0x13;
    raw[18] = 0;    // main array
    raw[19] = 0xA0; // device address
    raw[34] = 0x5C; // last parameter byte

    const CommandFrame f = CommandFrame::decode(raw.data());
    EXPECT_EQ(f.blockLength, 8);
    // Fields are little-endian. paramWord comes from bytes 12 and 13, 0x01 and 0x00, giving 1.
    // paramDword comes from bytes 14 to 17, 0x88, 0x13, 0, 0, giving 0x1388 = 5000. paramBytes
    // runs from byte 19 to byte 34, so index 15 is raw[34].
    EXPECT_EQ(f.paramWord, 1);
    EXPECT_EQ(f.paramDword, 5000u);
    EXPECT_EQ(f.paramBytes[0], 0xA0);
    EXPECT_EQ(f.paramBytes[15], 0x5C);
    // Encoding the decoded frame gives back the same 64 bytes.
    EXPECT_EQ(f.encode(), raw);

    ASSERT_TRUE(host.exchangeRaw(raw).has_value());
    // The data phase delivers the 8 bytes in one 8-byte block.
    const auto data = host.receiveAll(8, 8);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, countingBytes(256).mid(0x10, 8));
}

} // namespace
} // namespace kq::test
