// checksum FILE and checksum --chip through the built command line, on the simulated programmer.

#include "CliTestSupport.h"

#include "buffer/ImageDigest.h"
#include "cli/CliOptions.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

/// The three lines the command prints for bytes, worked out here: the sum and SHA-256 by other
/// means than the code under test (whose CRC-32 the vector tests check).
QString expectedLines(const QByteArray& bytes)
{
    std::uint32_t sum = 0;
    for (char c : bytes)
        sum += std::uint8_t(c);
    const auto crc =
        kq::crc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    return QStringLiteral("sum32: 0x%1\ncrc32: 0x%2\nsha256: %3\n")
        .arg(QString::asprintf("%08X", sum), QString::asprintf("%08X", crc),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

TEST_F(CliTest, ChecksumOfAFileWithAndWithoutAChip)
{
    const QByteArray data = randomBytes(200, 3);
    writeFile(QStringLiteral("data.bin"), data);

    // Without a chip: the file's own bytes, from --file-offset on.
    RunResult r = cli(words({"checksum", "data.bin"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, expectedLines(data));
    r = cli(words({"checksum", "--file-offset", "0x10", "data.bin"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, expectedLines(data.mid(16)));

    // With a chip: the 256-byte buffer as write would fill it.
    r = cli(words({"-c", "AT24C02", "checksum", "data.bin", "--buffer-offset", "8", "--fill", "00"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, expectedLines(QByteArray(8, '\0') + data + QByteArray(48, '\0')));

    // A record file is its image: gaps read as 0xFF from address 0.
    writeFile(QStringLiteral("data.s19"), "S1050004AABB91\r\nS9030000FC\r\n");
    r = cli(words({"checksum", "data.s19"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, expectedLines(QByteArray::fromHex("FFFFFFFFAABB")));
}

TEST_F(CliTest, ChecksumOfTheChipReadsItFirst)
{
    const QByteArray image = randomBytes(256, 21);
    writeFile(QStringLiteral("chip.img"), image);
    // "--chip" with no value after it is the switch, wherever it stands after the command.
    for (const QStringList& args :
         {words({"-c", "AT24C02", "--sim-image", "chip.img", "checksum", "--chip"}),
          words({"checksum", "--chip", "-c", "AT24C02", "--sim-image", "chip.img"})}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const RunResult r = sim(args);
        ASSERT_EQ(r.exitCode, 0) << r;
        EXPECT_EQ(r.out, expectedLines(image)) << "the read's status text goes to standard error";
        EXPECT_FALSE(r.err.isEmpty());
    }
    // "--chip NAME" after the command still names the chip.
    const RunResult r = sim(words({"--sim-image", "chip.img", "checksum", "chip.img", "--chip", "AT24C02"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, expectedLines(image));
}

TEST_F(CliTest, ChecksumRefusesWhatItCannotDo)
{
    writeFile(QStringLiteral("bad.srec"), "S1040000AA00\n");
    struct Case
    {
        QStringList args;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {words({"checksum"}), 2, "checksum needs one FILE, or --chip"},
        {words({"checksum", "a", "b"}), 2, "checksum needs one FILE"},
        {words({"-c", "AT24C02", "checksum", "x.bin", "--chip"}), 2,
         "checksum takes FILE or --chip, not both"},
        {words({"checksum", "--chip"}), 2, "this command needs a chip: -c NAME"},
        {words({"checksum", "--fill", "00", "x.bin"}), 2, "--fill places the image into a chip's buffer"},
        {words({"checksum", "missing.bin"}), 2, "missing.bin: cannot open the file"},
        {words({"checksum", "bad.srec"}), 2, "bad.srec:1: record checksum is 0x00, expected 0x51"},
        {words({"-c", "HCS301", "checksum", "--chip"}), 2, "HCS301 is an encoder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const RunResult r = sim(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r;
        EXPECT_TRUE(r.out.isEmpty()) << r;
    }
}

TEST_F(CliTest, HelpNamesBothChecksumFormsButNotTheInternalSwitch)
{
    const RunResult r = cli(words({"--help"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QLatin1String("\n  checksum FILE "))) << r;
    EXPECT_TRUE(r.out.contains(QLatin1String("\n  checksum --chip "))) << r;
    EXPECT_FALSE(r.out.contains(QLatin1String(kq::cli::kChecksumChipSwitch))) << r;
}

TEST_F(CliTest, SRecordFilesAreWrittenReadAndVerifiedByExtension)
{
    const QByteArray image = randomBytes(256, 4);
    writeFile(QStringLiteral("chip.img"), QByteArray(256, '\xFF'));
    writeFile(QStringLiteral("data.bin"), image);
    RunResult r = sim(words({"-c", "AT24C02", "--sim-image", "chip.img", "read", "out.s19"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(readFile(QStringLiteral("out.s19")).startsWith("S0")) << "read saves S-records for .s19";

    // The S-record form of the image, written by the command line itself from a chip that holds it.
    writeFile(QStringLiteral("src.img"), image);
    r = sim(words({"-c", "AT24C02", "--sim-image", "src.img", "read", "image.mot"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    r = sim(words({"-c", "AT24C02", "--sim-image", "chip.img", "write", "image.mot"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), image);
    r = sim(words({"-c", "AT24C02", "--sim-image", "chip.img", "verify", "image.mot"}));
    EXPECT_EQ(r.exitCode, 0) << r;

    // Data beyond the chip is left out with a warning, as for Intel HEX.
    writeFile(QStringLiteral("long.srec"), "S10500001122C7\nS1050100334482\n");
    r = sim(words({"-c", "AT24C02", "--sim-image", "chip.img", "write", "long.srec"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.err.contains(
        QLatin1String("2 bytes from image address 0x100 on lie beyond the chip's 256-byte buffer")))
        << r;
}

} // namespace
} // namespace kq::test
