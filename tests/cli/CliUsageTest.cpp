// The command line's usage: help, bad options and arguments, chip names, bad input files, list.

#include "CliTestSupport.h"

#include "catalogue/ChipCatalogue.h"
#include "support/CaseName.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kq::test {
namespace {

// Each command must start a line indented by exactly two spaces; \b stops a longer word from
// counting as the command.
TEST_F(CliTest, HelpNamesEveryCommand)
{
    const RunResult r = cli({QStringLiteral("--help")});
    ASSERT_EQ(r.exitCode, 0);
    // --help writes to stdout only.
    EXPECT_TRUE(r.err.isEmpty());
    for (const char* command :
         {"list", "info", "detect", "erase", "read", "write", "verify", "auto", "firmware"}) {
        const QRegularExpression line(QStringLiteral("^  %1\\b").arg(QLatin1String(command)));
        EXPECT_FALSE(lines(r.out).filter(line).isEmpty()) << command;
    }
    const RunResult version = cli({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // Anchored at both ends: the output must be exactly one line, the name followed by a
    // three-part version number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^kq3857v-cli \\d+\\.\\d+\\.\\d+\n$"))
                    .match(version.out)
                    .hasMatch())
        << version.out.toStdString();
}

// One refused command line and a piece of the message stderr must contain.
struct UsageCase
{
    const char* name;
    QStringList args;
    const char* message; ///< part of the message on stderr
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Usage : public CliTest, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(Usage, IsRefusedWithStatus2)
{
    const UsageCase& c = GetParam();
    // Runs through sim(), so the simulator options that UnknownSocketChip and BadFault depend on
    // are present.
    const RunResult r = sim(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    // Only a substring is checked, so the wording around it may change.
    EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
}

// NoCommand passes an empty list, so only --config and the simulator options reach the program.
INSTANTIATE_TEST_SUITE_P(
    Cli, Usage,
    ::testing::Values(
        UsageCase{"UnknownOption", {"--bogus", "list"}, "unknown option '--bogus'"},
        UsageCase{"MissingValue", {"list", "--type"}, "option '--type' needs a value"},
        UsageCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{
            "NamesOutsideList", {"-c", "AT24C02", "--names", "erase"}, "--names belongs to the list command"},
        UsageCase{"MissingFile", {"-c", "AT24C02", "write"}, "write needs exactly one FILE"},
        UsageCase{"ExtraArgument", {"-c", "AT24C02", "erase", "x.bin"}, "erase takes no arguments"},
        UsageCase{"NoChip", {"erase"}, "needs a chip"},
        UsageCase{"UnknownChip", {"-c", "NOPE123", "erase"}, "no chip named 'NOPE123'"},
        UsageCase{"UnknownSocketChip", {"--sim-chip", "NOPE123", "detect"}, "no chip named 'NOPE123'"},
        UsageCase{"BadFault", {"-c", "AT24C02", "--sim-fault", "melt@3", "erase"}, "melt"},
        UsageCase{"UnknownLanguage",
                  {"-c", "AT24C02", "--lang", "Klingon", "erase"},
                  "no language named 'Klingon'"},
        UsageCase{"StepsOutsideAuto", {"-c", "AT24C02", "--steps", "ERASE", "erase"}, "--steps"},
        UsageCase{"UnknownAutoStep", {"-c", "AT24C02", "--steps", "ERASE|BURN", "auto", "x.bin"}, "BURN"}),
    CaseName());

TEST_F(CliTest, AmbiguousChipNameListsTheCandidates)
{
    ChipCatalogue installed;
    ASSERT_TRUE(installed.loadCatalogue(binDir() + QLatin1String("/device.dat")));
    // Both records come from the installed catalogue so that they carry real fields.
    const ChipRecord* at24 =
        installed.findChip(QStringLiteral("24 EEPROM"), QStringLiteral("Atmel"), QStringLiteral("AT24C02"));
    const ChipRecord* at25 =
        installed.findChip(QStringLiteral("25 EEPROM"), QStringLiteral("Atmel"), QStringLiteral("AT25010A"));
    ASSERT_TRUE(at24 && at25);
    // The same name under a second maker and under a second type.
    ChipRecord otherMaker = *at24;
    // otherMaker differs from AT24C02 only in its maker; otherType is the AT25010A record renamed
    // to AT24C02, so it differs only in type.
    otherMaker.manufacturer = QStringLiteral("Microchip");
    ChipRecord otherType = *at25;
    otherType.chipName = at24->chipName;
    // The three records, appended, make up the whole catalogue the program loads.
    writeFile(QStringLiteral("cat.dat"), ChipCatalogue::encodeRecord(*at24) +
                                             ChipCatalogue::encodeRecord(otherMaker) +
                                             ChipCatalogue::encodeRecord(otherType));

    const QStringList base{QStringLiteral("--catalogue"), QStringLiteral("cat.dat"), QStringLiteral("-c"),
                           QStringLiteral("AT24C02")};
    // The bare name matches all three records, so it is refused with exit 2 and each candidate is
    // listed as name (maker, type).
    const RunResult r = sim(base + QStringList{QStringLiteral("erase")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("ambiguous"))) << r.err.toStdString();
    for (const char* candidate :
         {"AT24C02 (Atmel, 24 EEPROM)", "AT24C02 (Microchip, 24 EEPROM)", "AT24C02 (Atmel, 25 EEPROM)"})
        EXPECT_TRUE(r.err.contains(QLatin1String(candidate))) << candidate << "\n" << r.err.toStdString();

    // Naming the maker, or the type, picks one.
    const RunResult maker = sim(base + QStringList{QStringLiteral("--manufacturer"),
                                                   QStringLiteral("Microchip"), QStringLiteral("erase")});
    // Microchip is the maker of otherMaker alone, and below, 25 EEPROM is the type of otherType
    // alone, so each filter leaves exactly one record.
    EXPECT_EQ(maker.exitCode, 0) << maker.err.toStdString();
    const RunResult type = sim(
        base + QStringList{QStringLiteral("--type"), QStringLiteral("25 EEPROM"), QStringLiteral("erase")});
    EXPECT_EQ(type.exitCode, 0) << type.err.toStdString();
}

TEST_F(CliTest, BadHexFileSendsNothing)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* message;
    };
    for (const Case& c :
         {Case{"digit.hex", ":10000000ZZ\n", "digit.hex:1"},
          Case{"sum.hex", ":0400000001020304F1\n:00000001FF\n", "sum.hex:1"},
          Case{"second.hex", ":0400000001020304F2\n:0400040001020304\n:00000001FF\n", "second.hex:2"}}) {
        SCOPED_TRACE(c.name);
        writeFile(QLatin1String(c.name), QByteArray(c.text));
        const RunResult r =
            sim({QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                 QStringLiteral("chip.img"), QStringLiteral("--trace"), QStringLiteral("trace.txt"),
                 QStringLiteral("write"), QLatin1String(c.name)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
        // No bulk transfer appears in the trace and the simulated image is never created, so the
        // file is refused before anything reaches the programmer.
        EXPECT_FALSE(readFile(QStringLiteral("trace.txt")).contains("bulk")) << "nothing sent";
        EXPECT_FALSE(exists(QStringLiteral("chip.img")));
    }
}

// ---------------------------------------------------------------------------------------------
// list

struct Listed
{
    QString name;
    QString line;
};

// The name is the first space-separated word of each row.
std::vector<Listed> listed(const RunResult& r)
{
    std::vector<Listed> out;
    for (const QString& line : lines(r.out))
        out.push_back({line.section(QLatin1Char(' '), 0, 0), line});
    return out;
}

TEST_F(CliTest, ListFiltersInCatalogueOrder)
{
    ChipCatalogue catalogue;
    ASSERT_TRUE(catalogue.loadCatalogue(binDir() + QLatin1String("/device.dat")));

    struct Case
    {
        QStringList args;
        std::function<bool(const ChipRecord&)> wanted;
    };
    // Each case pairs list arguments with a predicate over the installed catalogue, from which the
    // expected names are worked out.
    const std::vector<Case> cases{
        {{QStringLiteral("list"), QStringLiteral("W25Q*")},
         [](const ChipRecord& r) {
             return r.chipName.startsWith(QLatin1String("W25Q"), Qt::CaseInsensitive);
         }},
        {{QStringLiteral("list"), QStringLiteral("w25q?0*")},
         [](const ChipRecord& r) {
             // Case-insensitive, with ? at index 4 and 0 at index 5: W25Q80 matches, while W25Q16
             // has 6 at index 5 and does not.
             return r.chipName.startsWith(QLatin1String("W25Q"), Qt::CaseInsensitive) &&
                    r.chipName.size() > 5 && r.chipName.at(5) == QLatin1Char('0');
         }},
        {{QStringLiteral("list"), QStringLiteral("--type"), QStringLiteral("93 EEPROM")},
         [](const ChipRecord& r) { return r.typeName == QLatin1String("93 EEPROM"); }},
        {{QStringLiteral("list"), QStringLiteral("--manufacturer"), QStringLiteral("Atmel"),
          QStringLiteral("--type"), QStringLiteral("24 EEPROM")},
         [](const ChipRecord& r) {
             return r.manufacturer == QLatin1String("Atmel") && r.typeName == QLatin1String("24 EEPROM");
         }},
        {{QStringLiteral("list"), QStringLiteral("--manufacturer"), QStringLiteral("Nobody")},
         [](const ChipRecord&) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QStringList expected;
        std::vector<const ChipRecord*> records;
        // Records are taken in catalogue order, so comparing lists checks the order too.
        for (const ChipRecord& r : catalogue.records()) {
            if (c.wanted(r)) {
                expected << r.chipName;
                records.push_back(&r);
            }
        }
        const RunResult r = cli(c.args);
        // No match is a failure the user is told of, not an empty success.
        ASSERT_EQ(r.exitCode, expected.isEmpty() ? 1 : 0) << r.err.toStdString();
        if (expected.isEmpty()) {
            EXPECT_TRUE(r.err.contains(QLatin1String("no chip matches"))) << r.err.toStdString();
        }
        // --names: the same chips, the names alone (what the shell completion reads).
        const RunResult bare = cli(c.args + QStringList{QStringLiteral("--names")});
        EXPECT_EQ(bare.exitCode, r.exitCode);
        EXPECT_EQ(lines(bare.out), expected);
        const std::vector<Listed> rows = listed(r);
        QStringList names;
        for (const Listed& row : rows)
            names << row.name;
        EXPECT_EQ(names, expected);
        // Bounded by both sizes, so a difference in count is reported by the name comparison above
        // instead of indexing past the end.
        for (std::size_t i = 0; i < rows.size() && i < records.size(); ++i) {
            // A row ends with its type and has its maker between spaces; this binds each row to
            // its record.
            EXPECT_TRUE(rows[i].line.endsWith(records[i]->typeName)) << rows[i].line.toStdString();
            EXPECT_TRUE(rows[i].line.contains(QLatin1Char(' ') + records[i]->manufacturer + QLatin1Char(' ')))
                << rows[i].line.toStdString();
        }
    }
    // The W25Q parts are all Winbond's.
    for (const Listed& row : listed(cli({QStringLiteral("list"), QStringLiteral("W25Q*")})))
        EXPECT_TRUE(row.line.contains(QLatin1String(" Winbond "))) << row.line.toStdString();
}

} // namespace
} // namespace kq::test
