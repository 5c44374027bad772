// Several programmers for the front ends: the --sim-* and --programmer options as both programs
// take them, what they build on the bus, and a session's connection that keeps to its own
// programmer while others come and go.

#include "app/CommandLine.h"
#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/ProgrammerBus.h"
#include "app/Session.h"
#include "app/SessionArguments.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "sim/SimulatedProgrammer.h"
#include "support/EventWait.h"
#include "support/TestPrograms.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

class ProgrammerChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        qputenv("KQ3857V_CONFIG_DIR", m_config.path().toLocal8Bit());
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        m_chip = resolveChip(m_catalogue, QStringLiteral("AT24C02")).chip;
        ASSERT_NE(m_chip, nullptr);
        m_buffer.resetBuffer(m_chip->capacity);
    }
    void TearDown() override { qunsetenv("KQ3857V_CONFIG_DIR"); }

    /// The options the words give, as the command line and the window parse them.
    bool options(const QStringList& args, SessionOptions* out, QString* error) const
    {
        const ParseResult parsed = parseCommandLine(args, sessionOptionSpecs());
        if (!parsed.ok) {
            *error = parsed.error;
            return false;
        }
        return sessionOptionsFrom(parsed.line, out, error);
    }

    /// Opens m_session with the words; the error (empty on success) and whether the user must
    /// change an option.
    bool open(const QStringList& args, QString* error, bool* badOption = nullptr)
    {
        SessionOptions o;
        if (!options(QStringList{QStringLiteral("--simulate"), QStringLiteral("--sim-speed"),
                                 QStringLiteral("0")} +
                         args,
                     &o, error))
            return false;
        return m_session.open(o, m_catalogue, m_chip, m_buffer, nullptr, error, badOption);
    }

    QTemporaryDir m_config;
    ChipCatalogue m_catalogue;
    const ChipRecord* m_chip = nullptr;
    DataBuffer m_buffer;
    Session m_session; // last: shut down before the buffer it works on
};

TEST_F(ProgrammerChoiceTest, OptionsThatBuildNoBusAreRefusedWithTheReason)
{
    struct Case
    {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{"--sim-programmers", "2", "--sim-image", "chip.bin"}, "--sim-image needs {n} in its name"},
        {{"--sim-programmers", "0"}, "--sim-programmers takes a number from 1 to 16"},
        {{"--sim-programmers", "17"}, "--sim-programmers takes a number from 1 to 16"},
        {{"--sim-programmers", "abc"}, "--sim-programmers takes a number from 1 to 16"},
        {{"--sim-programmers", "4", "--sim-fault", "5:timeout"},
         "--sim-fault 5:timeout: there is no simulated programmer 5 (4 simulated)"},
        {{"--sim-programmers", "2", "--sim-chip", "3:AT24C04"},
         "--sim-chip 3: there is no simulated programmer 3 (2 simulated)"},
        {{"--sim-programmers", "2", "--sim-fault", "2:sneeze"}, "sneeze"},
        {{"--sim-programmers", "2", "--programmer", "3"},
         "--programmer 3: 2 programmer(s) are connected; kq3857v-cli programmers lists them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QString error;
        bool badOption = false;
        EXPECT_FALSE(open(c.args, &error, &badOption));
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << error.toStdString();
        EXPECT_TRUE(badOption);
        EXPECT_FALSE(m_session.isOpen());
    }
    // Without --simulate the simulation's options mean nothing: said, not ignored.
    SessionOptions o;
    QString error;
    EXPECT_FALSE(options({QStringLiteral("--sim-programmers"), QStringLiteral("2")}, &o, &error));
    EXPECT_EQ(error, QStringLiteral("--sim-programmers needs --simulate"));
    EXPECT_FALSE(options({QStringLiteral("--programmer"), QStringLiteral(" ")}, &o, &error));
}

TEST_F(ProgrammerChoiceTest, EachSimulatedProgrammerGetsItsOwnSocketImageAndPath)
{
    QString error;
    ASSERT_TRUE(open({"--sim-programmers", "3", "--sim-chip", "2:AT24C04", "--sim-chip", "3:", "--sim-image",
                      m_config.filePath(QStringLiteral("chip-{n}.bin")), "--programmer", "2"},
                     &error))
        << error.toStdString();
    ProgrammerBus& bus = *m_session.bus();
    ASSERT_EQ(bus.simulatorCount(), 3);
    EXPECT_EQ(bus.simulatorAt(0)->socketChip()->chipName, QStringLiteral("AT24C02")); // the selected one
    EXPECT_EQ(bus.simulatorAt(1)->socketChip()->chipName, QStringLiteral("AT24C04"));
    EXPECT_FALSE(bus.simulatorAt(2)->socketChip().has_value()); // '' is an empty socket
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(bus.simulatorAt(n - 1)->portPath(), "1-" + std::to_string(n));
    // --programmer 2 is the second in the list: this session's simulator is that one.
    EXPECT_EQ(m_session.programmerPath(), QStringLiteral("1-2"));
    EXPECT_EQ(m_session.simulator(), bus.simulatorAt(1));
    EXPECT_EQ(&m_session.clock(), &bus.simulatorAt(1)->clock());
}

TEST_F(ProgrammerChoiceTest, WithoutAChoiceTheSessionKeepsToTheFirstProgrammerAttached)
{
    QString error;
    ASSERT_TRUE(open({"--sim-programmers", "3", "--sim-fault", "1:unplug"}, &error)) << error.toStdString();
    // Programmer 1 is not plugged in: the first on the bus is 1-2, and the session's simulator,
    // clock and connection are that one's.
    EXPECT_EQ(m_session.programmerPath(), QStringLiteral("1-2"));
    EXPECT_EQ(m_session.simulator(), m_session.bus()->simulatorAt(1));
    m_session.connection().connectOnce();
    EXPECT_TRUE(test::waitUntil([this] { return m_session.connection().connected(); }));
}

TEST(HotplugFilter, AnEventCountsForTheSessionsOwnProgrammerOnly)
{
    struct Case
    {
        const char* event;
        const char* wanted;
        const char* opened;
        bool counts;
    };
    const Case cases[] = {
        {"1-2", "1-2", "1-2", true}, {"1-1", "1-2", "1-2", false}, {"1-1", "1-2", "", false},
        {"1-1", "", "1-2", false},   {"1-2", "", "1-2", true},     {"1-1", "", "", true},
        {"", "1-2", "1-2", true},    {"1-2.1", "1-2", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " / " + c.wanted + " / " + c.opened);
        EXPECT_EQ(ConnectionController::concernsProgrammer(QLatin1String(c.event), QLatin1String(c.wanted),
                                                           QLatin1String(c.opened)),
                  c.counts);
    }
}

TEST_F(ProgrammerChoiceTest, AnotherProgrammersHotplugEventsLeaveTheConnectionAlone)
{
    QString error;
    ASSERT_TRUE(open({"--sim-programmers", "2", "--programmer", "1-2"}, &error)) << error.toStdString();
    ConnectionController& connection = m_session.connection();
    connection.connectOnce();
    ASSERT_TRUE(test::waitUntil([&] { return connection.connected(); }));

    // Whatever was posted to the device thread before this has been answered once it answers.
    auto drain = [this] {
        bool done = false;
        m_session.deviceThread().run<int>([] { return 0; }, &m_session.connection(),
                                          [&done](int) { done = true; });
        return test::waitUntil([&] { return done; });
    };
    connection.hotplugEvent(false, QStringLiteral("1-1"));
    connection.hotplugEvent(true, QStringLiteral("1-1"));
    ASSERT_TRUE(drain());
    EXPECT_TRUE(connection.state().devicePresent);
    EXPECT_TRUE(connection.connected());

    connection.hotplugEvent(false, QStringLiteral("1-2"));
    ASSERT_TRUE(drain());
    EXPECT_FALSE(connection.state().devicePresent);
    EXPECT_FALSE(connection.connected());
}

} // namespace
} // namespace kq
