/*
 * Shared fixture and helpers for the link tests. LinkFixture builds a device on a scripted
 * transport, a fake clock and a recording sink, then opens the programmer. The helpers decode
 * little-endian fields of recorded frames and build ChipRecords.
 */
#pragma once

#include "LinkTestSupport.h"
#include "ScriptedUsb.h"

#include "catalogue/ChipRecord.h"
#include "link/CQDDevice.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>

namespace kq::test {

/// A device with an open programmer on a scripted transport; the opening calls are forgotten.
class LinkFixture : public ::testing::Test
{
protected:
    // usb, clock and sink are declared before device, so they exist when the device is built with
    // them.
    LinkFixture() : device(usb, clock)
    {
        device.setProgressSink(&sink);
        device.openProgrammer();
        usb.clearCalls();
    }

    ScriptedUsb usb;
    FakeClock clock;
    RecordingSink sink;
    CQDDevice device;
};

inline std::uint32_t le16(const QByteArray& b, int at)
{
    // Each byte is cast to uint8_t first so values above 0x7F don't sign-extend; bytes 34 12 read
    // as 0x1234.
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}

inline std::uint32_t le32(const QByteArray& b, int at)
{
    // Two 16-bit halves, low first: 04 03 02 01 reads as 0x01020304.
    return le16(b, at) | le16(b, at + 2) << 16;
}

inline std::uint8_t byteAt(const QByteArray& b, int at)
{
    return std::uint8_t(b[at]);
}

/// True when every byte from `from` on is zero.
inline bool zeroFrom(const QByteArray& b, int from)
{
    // A start at or past the end returns true.
    for (int i = from; i < b.size(); ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

inline ChipRecord makeChip(const char* type, std::uint32_t capacity, std::uint32_t pageSize,
                           std::uint32_t otpAddress = 0, std::uint32_t otpSize = 0,
                           std::uint32_t paramDword = 0)
{
    ChipRecord c;
    c.typeName = QString::fromLatin1(type);
    c.manufacturer = QStringLiteral("TestMaker");
    // The chip name comes from the capacity, for example "T256" for 256 bytes.
    c.chipName = QStringLiteral("T%1").arg(capacity);
    c.capacity = capacity;
    c.pageSize = pageSize;
    c.otpAddress = otpAddress;
    c.otpSize = otpSize;
    c.paramDword = paramDword;
    return c;
}

} // namespace kq::test
