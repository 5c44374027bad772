// A programmer's identity when several are attached: its USB port path. Where the path comes from
// (the kernel's sysfs, the udev events), how the device keeps to the programmer at its path, and
// the order programmers are listed in.

#include "LinkTestSupport.h"
#include "ScriptedUsb.h"

#include "link/CQDDevice.h"
#include "link/LibusbBackend.h"
#include "link/UsbHotplugMonitor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kq::test {
namespace {

UsbDeviceInfo programmer(int address, const char* path)
{
    UsbDeviceInfo d = ScriptedUsb::programmerAt(1, address);
    d.path = path;
    return d;
}

std::vector<std::string> paths(const std::vector<UsbDeviceInfo>& devices)
{
    std::vector<std::string> out;
    for (const UsbDeviceInfo& d : devices)
        out.push_back(d.path);
    return out;
}

TEST(ProgrammerPath, ListedInTheOrderOfTheirPortsAsNumbers)
{
    ScriptedUsb usb;
    UsbDeviceInfo other = programmer(9, "1-3");
    other.productId = 0x1012; // another product of the vendor: not listed
    usb.bus = {programmer(7, "1-10"),   programmer(2, "1-2"),  other,
               programmer(4, "1-4.1"),  programmer(3, "1-4"),  programmer(5, "2-1"),
               programmer(6, "1-4.10"), programmer(8, "1-4.2")};
    EXPECT_EQ(paths(CQDDevice::listProgrammers(usb)),
              (std::vector<std::string>{"1-2", "1-4", "1-4.1", "1-4.2", "1-4.10", "1-10", "2-1"}));
    // A fresh scan each time: what was unplugged since is gone.
    usb.bus.erase(usb.bus.begin());
    EXPECT_EQ(CQDDevice::listProgrammers(usb).size(), 6u);
    EXPECT_GE(usb.count(ScriptedUsb::Kind::FindDevices), 2);
}

TEST(ProgrammerPath, TheDeviceOpensOnlyTheProgrammerAtItsPath)
{
    ScriptedUsb usb;
    usb.bus = {programmer(2, "1-1"), programmer(3, "1-2")};
    FakeClock clock;
    CQDDevice device(usb, clock);

    device.setProgrammerPath(QStringLiteral("1-2"));
    ASSERT_TRUE(device.openProgrammer());
    EXPECT_EQ(device.openedPath(), QStringLiteral("1-2"));
    EXPECT_EQ(usb.callsOf(ScriptedUsb::Kind::Open).back().endpoint, 3); // the address opened
    UsbDeviceInfo found;
    ASSERT_TRUE(device.findProgrammerOnBus(&found));
    EXPECT_EQ(found.address, 3);

    // Gone from its port: the other programmer is never taken in its place.
    usb.bus = {programmer(2, "1-1")};
    EXPECT_FALSE(device.openProgrammer());
    EXPECT_FALSE(device.findProgrammerOnBus());
    EXPECT_TRUE(device.openedPath().isEmpty());
    // Back at another address (re-enumerated): still its path.
    usb.bus = {programmer(2, "1-1"), programmer(12, "1-2")};
    ASSERT_TRUE(device.openProgrammer());
    EXPECT_EQ(usb.callsOf(ScriptedUsb::Kind::Open).back().endpoint, 12);

    // No path: the first in bus order, whatever its path.
    device.setProgrammerPath(QString());
    ASSERT_TRUE(device.openProgrammer());
    EXPECT_EQ(device.openedPath(), QStringLiteral("1-1"));
}

/// A fake /sys/bus/usb/devices: folder names and what busnum and devnum hold.
class SysfsTree : public ::testing::Test
{
protected:
    void device(const QString& name, const QByteArray& bus, const QByteArray& address)
    {
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(name));
        if (!bus.isNull())
            write(name + QStringLiteral("/busnum"), bus);
        if (!address.isNull())
            write(name + QStringLiteral("/devnum"), address);
    }
    void write(const QString& name, const QByteArray& text)
    {
        QFile f(m_dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    std::string folder() const { return m_dir.path().toStdString(); }

    QTemporaryDir m_dir;
};

TEST_F(SysfsTree, MapsBusAndAddressToThePortPath)
{
    device(QStringLiteral("usb1"), "1\n", "1\n");       // root hub
    device(QStringLiteral("usb2"), "2\n", "1\n");       // root hub
    device(QStringLiteral("1-4"), "1\n", "3\n");        // a hub on port 4
    device(QStringLiteral("1-4.2"), "1\n", "7\n");      // a programmer on that hub
    device(QStringLiteral("1-4.2:1.0"), "1\n", "7\n");  // its interface: not a device
    device(QStringLiteral("2-1"), "2\n", "12\n");       // another bus
    device(QStringLiteral("1-4.10"), "1\n", "9");       // no line end
    device(QStringLiteral("1-5"), "1\n", QByteArray()); // devnum missing
    device(QStringLiteral("1-6"), "one\n", "4\n");      // not a number
    device(QStringLiteral("1-.3"), "1\n", "5\n");       // not a path
    device(QStringLiteral("1-3."), "1\n", "6\n");       // not a path
    write(QStringLiteral("1-8"), "a file, not a folder");

    const std::map<std::pair<int, int>, std::string> expected{
        {{1, 3}, "1-4"}, {{1, 7}, "1-4.2"}, {{2, 12}, "2-1"}, {{1, 9}, "1-4.10"}};
    EXPECT_EQ(LibusbBackend::portPaths(folder()), expected);
}

TEST_F(SysfsTree, NoFolderIsNoPaths)
{
    EXPECT_TRUE(LibusbBackend::portPaths(folder() + "/missing").empty());
    EXPECT_TRUE(LibusbBackend::portPaths(folder()).empty());
}

TEST(HotplugEvent, NamesTheProgrammersPortPath)
{
    using Kind = UsbHotplugMonitor::Event::Kind;
    struct Case
    {
        const char* action;
        const char* product;
        const char* sysname;
        Kind kind;
        const char* path;
    };
    const Case cases[] = {
        {"add", "314/1011/100", "1-4.2", Kind::Arrived, "1-4.2"},
        {"remove", "314/1011/100", "1-10", Kind::Removed, "1-10"},
        {"bind", "314/1011/100", "1-4.2", Kind::None, "1-4.2"},
        {"add", "46d/c52b/1200", "1-3", Kind::None, ""},
        {"remove", "314/1011/100", nullptr, Kind::Removed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.product);
        const UsbHotplugMonitor::Event e = UsbHotplugMonitor::parseEvent(c.action, c.product, c.sysname);
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind != Kind::None) {
            EXPECT_EQ(e.path, QLatin1String(c.path));
        }
    }
}

} // namespace
} // namespace kq::test
