// Every fault the simulated programmer injects, at the first, a middle and the last bulk transfer
// of each programmer command: the exit status, the text, a bounded run time, and that a failed
// read changes neither the output file nor the chip.

#include "CliTestSupport.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace kq::test {
namespace {

enum class Op
{
    Erase,
    Write,
    Read,
    Verify,
    Auto,
    Firmware,
};

struct OpSpec
{
    Op op;
    const char* name;
    int transfers; ///< bulk transfers of a clean run; TransferCounts checks them
    const char* success;
    const char* failure;
};

// On an AT25010A (128 bytes in 8-byte pages), and a firmware file of two 512-byte blocks.
const OpSpec kOps[] = {
    // frame and answer: a 25 EEPROM erases within its answer, without status polls
    {Op::Erase, "erase", 2, "Erase successful!", "Erase fail!"},
    // frame, answer, 16 pages
    {Op::Write, "write", 18, "Write successful!", "Write fail!"},
    {Op::Read, "read", 18, "Read successful!", "Read fail!"},
    {Op::Verify, "verify", 18, "Verify successful!", "Verify fail!"},
    // erase, write, verify
    {Op::Auto, "auto", 38, "Program successful!", "Operation fail!"},
    // write frame, answer, 2 blocks, trailer frame, answer, read frame, answer, 2 blocks
    {Op::Firmware, "firmware", 10, "Update firmware successful!", "Update firmware fail!"},
};

// Exit status of each command with the fault at its first, middle or last transfer (the same at
// all three). 1: the operation failed. 0: the fault cannot reach the command, as noted.
struct FaultRow
{
    const char* kind;
    int exit[6]; ///< erase, write, read, verify, auto, firmware
};

// clang-format off
const FaultRow kMatrix[] = {
    //                   erase write read verify auto firmware
    {"timeout",        {1,    1,    1,   1,     1,   1}},
    {"short",          {1,    1,    1,   1,     1,   1}},
    {"unplug",         {1,    1,    1,   1,     1,   1}},
    {"busy-forever",   {0,    0,    0,   0,     0,   0}}, // only erase status polls see it; a 25 EEPROM erase has none
    {"selfcheck-fail", {0,    0,    0,   0,     0,   0}}, // only info asks for the self check
    {"no-type",        {0,    0,    0,   0,     0,   0}}, // the type is asked before the first bulk transfer
    {"wrong-id",       {0,    0,    0,   0,     0,   0}}, // only detect reads the ID
};
// clang-format on

struct FaultCase
{
    std::string kind;
    OpSpec op;
    int at;
    int exit;
};

std::string label(const FaultCase& c)
{
    std::string k = c.kind;
    std::replace(k.begin(), k.end(), '-', '_');
    return k + "_" + c.op.name + "_at" + std::to_string(c.at);
}

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.kind << "@" << c.at << " " << c.op.name;
}

std::vector<FaultCase> faultCases()
{
    std::vector<FaultCase> cases;
    for (const FaultRow& row : kMatrix) {
        for (std::size_t i = 0; i < std::size(kOps); ++i) {
            const int n = kOps[i].transfers;
            std::vector<int> at{1, 1 + (n - 1) / 2, n};
            at.erase(std::unique(at.begin(), at.end()), at.end()); // two transfers have no middle
            for (int a : at)
                cases.push_back({row.kind, kOps[i], a, row.exit[i]});
        }
    }
    return cases;
}

const QByteArray kKnownOutput("known bytes of a file that a failed read must leave alone");

class FaultFixture : public CliTest
{
protected:
    /// The files every command finds: the chip image (for verify: the data it is compared with),
    /// the input data, an existing output file, an update file.
    void prepare(Op op)
    {
        m_image = op == Op::Verify ? m_data : randomBytes(128, 1);
        writeFile(QStringLiteral("chip.img"), m_image);
        writeFile(QStringLiteral("data.bin"), m_data);
        writeFile(QStringLiteral("out.bin"), kKnownOutput);
        if (op == Op::Firmware) {
            ASSERT_TRUE(makeUpdateFile(QStringLiteral("fw.upf"), QStringLiteral("1.42"),
                                       {QStringLiteral("--size"), QStringLiteral("1K")}));
        }
    }

    RunResult run(Op op, const QStringList& extra)
    {
        QStringList a = extra;
        if (op != Op::Firmware)
            a << QStringLiteral("-c") << QStringLiteral("AT25010A") << QStringLiteral("--sim-image")
              << QStringLiteral("chip.img");
        switch (op) {
        case Op::Erase:
            a << QStringLiteral("erase");
            break;
        case Op::Write:
            a << QStringLiteral("write") << QStringLiteral("data.bin");
            break;
        case Op::Read:
            a << QStringLiteral("read") << QStringLiteral("out.bin");
            break;
        case Op::Verify:
            a << QStringLiteral("verify") << QStringLiteral("data.bin");
            break;
        case Op::Auto:
            a << QStringLiteral("auto") << QStringLiteral("data.bin");
            break;
        case Op::Firmware:
            a << QStringLiteral("firmware") << QStringLiteral("fw.upf");
            break;
        }
        return sim(a);
    }

    const QByteArray m_data = randomBytes(128, 2);
    QByteArray m_image;
};

// The matrix's first, middle and last transfers mean what they say only with these counts.
TEST_F(FaultFixture, TransferCounts)
{
    for (const OpSpec& op : kOps) {
        SCOPED_TRACE(op.name);
        prepare(op.op);
        const RunResult r = run(op.op, {QStringLiteral("--trace"), QStringLiteral("trace.txt")});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QLatin1String(op.success))) << r.out.toStdString();
        const QStringList trace = traceLines(readFile(QStringLiteral("trace.txt")));
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [](const QString& l) { return l.startsWith(QLatin1String("bulk-")); }),
                  op.transfers);
    }
}

class FaultMatrix : public FaultFixture, public ::testing::WithParamInterface<FaultCase>
{
};

/// The failure text, and for a pulled cable why: after the step it pulled in an Auto sequence.
QString expectedFailure(const FaultCase& c)
{
    QString text = QLatin1String(c.op.failure);
    if (c.kind != "unplug" || c.op.op == Op::Firmware)
        return text;
    if (c.op.op == Op::Auto) {
        // The sequence's erase takes the first transfers, its write the next ones, then the verify.
        const int eraseEnd = kOps[0].transfers;
        const int writeEnd = eraseEnd + kOps[1].transfers;
        const OpSpec& step = c.at <= eraseEnd ? kOps[0] : c.at <= writeEnd ? kOps[1] : kOps[3];
        text += QLatin1Char(' ') + QLatin1String(step.failure);
    }
    return text + QLatin1String(" The programmer was disconnected.");
}

TEST_P(FaultMatrix, ExitStatusTextAndFiles)
{
    const FaultCase& c = GetParam();
    prepare(c.op.op);
    const RunResult r = run(c.op.op, {QStringLiteral("--sim-fault"),
                                      QString::fromStdString(c.kind + "@" + std::to_string(c.at))});
    ASSERT_TRUE(r.finished) << "hung";
    EXPECT_LT(r.elapsedMs, kRunTimeoutMs);
    EXPECT_EQ(r.exitCode, c.exit) << r.out.toStdString() << r.err.toStdString();
    if (c.exit == 0) {
        EXPECT_TRUE(r.out.startsWith(QLatin1String(c.op.success))) << r.out.toStdString();
    } else {
        // Failures are errors: standard error, after the progress lines, and nothing on stdout.
        EXPECT_EQ(r.out, QString());
        EXPECT_TRUE(r.err.endsWith(expectedFailure(c) + QLatin1Char('\n'))) << r.err.toStdString();
    }

    const QByteArray image = readFile(QStringLiteral("chip.img"));
    switch (c.op.op) {
    case Op::Read:
        EXPECT_EQ(image, m_image) << "reading never changes the chip";
        EXPECT_EQ(readFile(QStringLiteral("out.bin")), c.exit == 0 ? m_image : kKnownOutput);
        break;
    case Op::Erase:
        if (c.exit == 0) {
            EXPECT_EQ(image, QByteArray(128, char(0xFF)));
        }
        break;
    case Op::Write:
    case Op::Auto:
        if (c.exit == 0) {
            EXPECT_EQ(image, m_data);
        }
        break;
    case Op::Verify:
        EXPECT_EQ(image, m_image);
        break;
    case Op::Firmware:
        if (c.exit == 0) {
            EXPECT_TRUE(readFile(QStringLiteral("config/Simulator.state")).contains("version=1.42"));
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, FaultMatrix, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return label(p.param); });

// Where the faults the matrix cannot show do strike.
struct ReachCase
{
    const char* name;
    QStringList args;
    int exit;
    const char* lastLine; ///< the last line on stdout starts with it
};

void PrintTo(const ReachCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultReach : public CliTest, public ::testing::WithParamInterface<ReachCase>
{
};

TEST_P(FaultReach, ExitStatusAndText)
{
    const ReachCase& c = GetParam();
    writeFile(QStringLiteral("data64.bin"), randomBytes(65536, 3));
    ASSERT_TRUE(makeUpdateFile(QStringLiteral("fw.upf"), QStringLiteral("1.42"),
                               {QStringLiteral("--size"), QStringLiteral("1K")}));
    const RunResult r =
        sim(c.args + QStringList{QStringLiteral("--trace"), QStringLiteral("trace.txt")}, kFlashEraseSpeed);
    ASSERT_TRUE(r.finished) << "hung";
    EXPECT_EQ(r.exitCode, c.exit) << r.out.toStdString() << r.err.toStdString();
    // A success is a result on stdout; a failure or a missing programmer an error on stderr.
    const QStringList out = lines(c.exit == 0 ? r.out : r.err);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_TRUE(out.last().startsWith(QLatin1String(c.lastLine)))
        << r.out.toStdString() << r.err.toStdString();
    if (c.exit != 0) {
        EXPECT_EQ(out.last(), QLatin1String(c.lastLine));
        EXPECT_FALSE(r.out.contains(QLatin1String(c.lastLine))) << r.out.toStdString();
    }
    // A failed step ends an Auto sequence: the write frame never goes out.
    if (c.args.contains(QStringLiteral("auto"))) {
        EXPECT_FALSE(readFile(QStringLiteral("trace.txt")).contains("data=05 ")) << "write started";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FaultReach,
    ::testing::Values(
        // A 64 KiB SPI flash polls its erase: the erase frame at transfer 1 or later never finishes.
        ReachCase{"BusyForeverFailsFlashErase",
                  words({"-c", "A25L512", "--sim-fault", "busy-forever@1", "erase"}), 1, "Erase fail!"},
        ReachCase{"BusyForeverStopsAuto",
                  words({"-c", "A25L512", "--sim-fault", "busy-forever@1", "auto", "data64.bin"}), 1,
                  "Operation fail!"},
        // The erase frame went out before transfer 3: that erase finishes.
        ReachCase{"BusyForeverAfterTheEraseFrame",
                  words({"-c", "A25L512", "--sim-fault", "busy-forever@3", "erase"}), 0, "Erase successful!"},
        // Without @N from the start: the programmer is never identified.
        ReachCase{"NoTypeNeverConnects", words({"-c", "AT25010A", "--sim-fault", "no-type", "erase"}), 3,
                  "Device is not connected!"},
        ReachCase{"NoTypeNoFirmwareUpdate", words({"--sim-fault", "no-type", "firmware", "fw.upf"}), 3,
                  "Device is not connected!"},
        ReachCase{"NeverPluggedIn", words({"-c", "AT25010A", "--sim-fault", "unplug", "erase"}), 3,
                  "Device is not connected!"},
        ReachCase{"SelfCheckFails", words({"--sim-fault", "selfcheck-fail", "info"}), 1, "Self Check fail!"},
        // The cable pulled while the erase polls: the failure says why.
        ReachCase{"UnplugFailsTheErase", words({"-c", "A25L512", "--sim-fault", "unplug@3", "erase"}), 1,
                  "Erase fail! The programmer was disconnected."},
        ReachCase{"UnplugStopsAuto",
                  words({"-c", "A25L512", "--sim-fault", "unplug@3", "auto", "data64.bin"}), 1,
                  "Operation fail! Erase fail! The programmer was disconnected."}),
    CaseName());

} // namespace
} // namespace kq::test
