// Several programmers on one computer, from the command line: the programmers listing, and
// --programmer by number and by USB path on simulated programmers that each keep their chip in
// a file of their own.
#include "CliTestSupport.h"

#include <QRegularExpression>

namespace kq::test {
namespace {

/// 256 bytes unlike a blank AT24C02 and unlike each other's neighbours.
QByteArray pattern()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 5 + 11) & 0xFF);
    return bytes;
}

class ProgrammersCliTest : public CliTest
{
protected:
    /// The simulated programmers (count of them), programmer P's AT24C02 kept in chip-P.bin.
    RunResult gang(int count, const QStringList& args) const
    {
        return sim(QStringList{QStringLiteral("--sim-programmers"), QString::number(count),
                               QStringLiteral("--sim-image"), QStringLiteral("chip-{n}.bin")} +
                   args);
    }
};

TEST_F(ProgrammersCliTest, ListsEveryProgrammerInPathOrderWithItsIdentity)
{
    // Eleven, so that 1-10 and 1-11 must come after 1-9, not after 1-1.
    const RunResult r = gang(11, words({"-c", "AT24C02", "programmers"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    const QStringList rows = lines(r.out);
    ASSERT_EQ(rows.size(), 11) << r;
    for (int n = 1; n <= 11; ++n) {
        const QString row = rows[n - 1];
        const QRegularExpression expected(QStringLiteral("^ ?%1  1-%1 +KQ_3857V  \\S+$").arg(n));
        EXPECT_TRUE(expected.match(row).hasMatch()) << row.toStdString();
    }
}

TEST_F(ProgrammersCliTest, AnUnpluggedProgrammerIsNotListedAndOneThatDoesNotAnswerIsListedWithAReason)
{
    // Programmer 3 never tells its type.
    RunResult r = gang(3, words({"-c", "AT24C02", "--sim-fault", "3:no-type", "programmers"}));
    EXPECT_EQ(r.exitCode, 3) << r;
    QStringList rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3) << r;
    EXPECT_TRUE(rows[0].contains(QLatin1String("KQ_3857V"))) << r;
    EXPECT_TRUE(rows[2].startsWith(QLatin1String("3  1-3  (does not answer"))) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("not identified"))) << r;

    // Programmer 2 is not plugged in: the others keep their paths and are numbered on.
    r = gang(3, words({"-c", "AT24C02", "--sim-fault", "2:unplug", "programmers"}));
    EXPECT_EQ(r.exitCode, 0) << r;
    rows = lines(r.out);
    ASSERT_EQ(rows.size(), 2) << r;
    EXPECT_TRUE(rows[0].startsWith(QLatin1String("1  1-1  KQ_3857V"))) << r;
    EXPECT_TRUE(rows[1].startsWith(QLatin1String("2  1-3  KQ_3857V"))) << r;

    r = sim(words({"-c", "AT24C02", "--sim-fault", "unplug", "programmers"}));
    EXPECT_EQ(r.exitCode, 3) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("no programmer is connected"))) << r;
}

TEST_F(ProgrammersCliTest, WritesThroughTheChosenProgrammerOnly)
{
    writeFile(QStringLiteral("image.bin"), pattern());
    // Both files exist first, so that "only its file changes" is a comparison of contents.
    RunResult r = gang(3, words({"-c", "AT24C02", "--programmer", "1", "erase"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    r = gang(3, words({"-c", "AT24C02", "--programmer", "1-3", "erase"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    const QByteArray first = readFile(QStringLiteral("chip-1.bin"));
    const QByteArray third = readFile(QStringLiteral("chip-3.bin"));

    struct Case
    {
        const char* id;
        const char* file;
    };
    for (const Case& c : {Case{"2", "chip-2.bin"}, Case{"1-2", "chip-2.bin"}}) {
        SCOPED_TRACE(c.id);
        r = gang(3, words({"-c", "AT24C02", "--programmer", c.id, "--steps", "ERASE|WRITE|VERIFY", "auto",
                           "image.bin"}));
        ASSERT_EQ(r.exitCode, 0) << r;
        EXPECT_EQ(readFile(QLatin1String(c.file)), pattern());
        EXPECT_EQ(readFile(QStringLiteral("chip-1.bin")), first);
        EXPECT_EQ(readFile(QStringLiteral("chip-3.bin")), third);
        writeFile(QStringLiteral("chip-2.bin"), QByteArray(256, '\xFF'));
    }
    // And read back through the same programmer, by path.
    writeFile(QStringLiteral("chip-2.bin"), pattern());
    r = gang(3, words({"-c", "AT24C02", "--programmer", "1-2", "read", "back.bin"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(readFile(QStringLiteral("back.bin")), pattern());
}

TEST_F(ProgrammersCliTest, AProgrammerMustBeChosenWhenSeveralAreAttached)
{
    writeFile(QStringLiteral("image.bin"), pattern());
    for (const char* command : {"info", "erase", "write"}) {
        SCOPED_TRACE(command);
        QStringList args = words({"-c", "AT24C02", command});
        if (QLatin1String(command) == QLatin1String("write"))
            args << QStringLiteral("image.bin");
        const RunResult r = gang(2, args);
        EXPECT_EQ(r.exitCode, 2) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String("2 programmers are connected: choose one with --programmer "
                                                 "(kq3857v-cli programmers lists them)")))
            << r;
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("chip-1.bin")))) << "a programmer was written";
    }
    // With one attached nothing changes, also when it is one of several simulated.
    RunResult one = sim(words({"-c", "AT24C02", "erase"}));
    EXPECT_EQ(one.exitCode, 0) << one;
    one = gang(2, words({"--sim-fault", "1:unplug", "-c", "AT24C02", "write", "image.bin"}));
    EXPECT_EQ(one.exitCode, 0) << one;
    EXPECT_EQ(readFile(QStringLiteral("chip-2.bin")), pattern());
}

TEST_F(ProgrammersCliTest, AChoiceOfNothingIsRefusedWithTheReason)
{
    struct Case
    {
        const char* id;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"3", 2, "--programmer 3: 2 programmer(s) are connected; kq3857v-cli programmers lists them"},
        {"0", 2, "--programmer 0: 2 programmer(s) are connected"},
        {"1-7", 3, "no programmer answers at USB path 1-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const RunResult r = gang(2, words({"-c", "AT24C02", "--programmer", c.id, "erase"}));
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r;
    }
    const RunResult empty = sim(words({"-c", "AT24C02", "--programmer", "", "erase"}));
    EXPECT_EQ(empty.exitCode, 2) << empty;
    // The listing covers them all: a choice beside it is a mistake, said as one.
    const RunResult listing = gang(2, words({"--programmer", "1", "programmers"}));
    EXPECT_EQ(listing.exitCode, 2) << listing;
    EXPECT_TRUE(listing.err.contains(QLatin1String("programmers lists them all"))) << listing;
}

} // namespace
} // namespace kq::test
