// The window program's command line: it takes the session options both programs share, and its
// help names nothing it would refuse.

#include "app/SessionArguments.h"
#include "app/ui/WindowOptions.h"
#include "support/CaseName.h"
#include "support/TestPrograms.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace kq {
namespace {

// Every option the help text names, in its option list or in a description ("the -c chip").
QSet<QString> optionsNamedIn(const QString& help)
{
    static const QRegularExpression option(
        QStringLiteral(R"((?:^|[\s(\[,'"])(--[a-z][a-z0-9-]*|-[a-zA-Z])\b)"));
    QSet<QString> named;
    for (auto it = option.globalMatch(help); it.hasNext();)
        named.insert(it.next().captured(1));
    return named;
}

TEST(WindowOptionsHelp, NamesOnlyOptionsTheWindowTakes)
{
    const test::RunResult run = test::runProgram(test::binDir() + QStringLiteral("/kq3857v"),
                                                 {QStringLiteral("--help")}, test::binDir());
    ASSERT_EQ(run.exitCode, 0) << run;
    const QSet<QString> named = optionsNamedIn(run.out);
    ASSERT_TRUE(named.contains(QStringLiteral("--simulate"))) << run.out.toStdString();
    for (const QString& option : named) {
        // A value after it, for the options that need one; a switch refuses it as "takes no value".
        for (const QStringList& args :
             {QStringList{option}, QStringList{QStringLiteral("--simulate"), option, QStringLiteral("x")}}) {
            const WindowOptionsResult parsed = parseWindowOptions(args);
            EXPECT_FALSE(parsed.error.startsWith(QLatin1String("unknown option")))
                << option.toStdString() << ": " << parsed.error.toStdString();
        }
    }
    // Every option both programs share is in the window's help.
    for (const OptionSpec& spec : sessionOptionSpecs())
        EXPECT_TRUE(named.contains(QStringLiteral("--") + QLatin1String(spec.name))) << spec.name;
}

struct ParseCase
{
    const char* name;
    QStringList args;
    bool ok;
    const char* error; ///< the start of the error when !ok
};

class WindowOptionsParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(WindowOptionsParse, TakesTheSessionOptionsAndOneFile)
{
    const ParseCase& c = GetParam();
    const WindowOptionsResult parsed = parseWindowOptions(c.args);
    EXPECT_EQ(parsed.ok, c.ok) << parsed.error.toStdString();
    if (!c.ok)
        EXPECT_TRUE(parsed.error.startsWith(QLatin1String(c.error))) << parsed.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowOptionsParse,
    testing::Values(
        ParseCase{"SessionOptions",
                  {"--simulate", "--sim-chip", "W25Q64JV", "--sim-speed", "0", "--lang", "English",
                   "--config", "/tmp/x", "--verbose", "image.bin"},
                  true,
                  ""},
        // The command line's own options are not the window's.
        ParseCase{"ChipOption", {"-c", "W25Q64JV"}, false, "unknown option '-c'"},
        ParseCase{"StepsOption", {"--steps", "ERASE"}, false, "unknown option '--steps'"},
        ParseCase{"SimWithoutSimulate", {"--sim-chip", "W25Q64JV"}, false, "--sim-chip needs --simulate"},
        ParseCase{"TwoFiles", {"a.bin", "b.bin"}, false, "unexpected argument 'b.bin'"},
        ParseCase{"EmptyConfig", {"--config="}, false, "--config needs a value"}),
    test::CaseName());

} // namespace
} // namespace kq
