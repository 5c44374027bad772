// Inputs that once grew without bound: an update file larger than the programmer's flash (or
// /dev/zero named .upf) was read whole before anything looked at it, and a catalogue record with
// capacity 0xFFFFFFFF made the command line abort with bad_alloc. Each is now refused quickly,
// with a message, and nothing reaches the programmer.

#include "app/UpdateFile.h"
#include "catalogue/ChipCatalogue.h"
#include "cli/CliTestSupport.h"
#include "files/BoundedFile.h"
#include "support/TestChips.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

/// Well below what reading 4 GB, or an allocation of one, takes; well above a refusal on a busy machine.
constexpr qint64 kQuickMs = 5000;

// Builds a file of imageBytes bytes plus kFirmwareTrailerSize more, all 0x5A, so each case can
// state its size by the image part that the block and size rules judge. For example,
// blocks(kFirmwareBlockSize + 100) is one block and 100 bytes, which the partial case expects to
// be refused.
QByteArray blocks(qint64 imageBytes)
{
    return QByteArray(imageBytes + kFirmwareTrailerSize, '\x5A');
}

// Adds two helpers to CliTest's folder helpers, each making a file that cannot be read whole in
// reasonable time, so only a check made before reading can refuse it quickly.
class BoundedInputTest : public CliTest
{
protected:
    /// A file of size bytes that takes no disk space: its size alone must refuse it.
    QString sparse(const QString& name, qint64 size) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // EXPECT is used rather than ASSERT because gtest's fatal assertions only compile in
        // functions returning void, and this helper returns the path.
        EXPECT_TRUE(f.resize(size));
        return path(name);
    }
    /// name as a link to /dev/zero: no size, and no end.
    QString zero(const QString& name) const
    {
        // QFile::link makes a symbolic link, so the name keeps whatever suffix the caller gives,
        // such as .upf, while reads go to the device.
        EXPECT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(name)));
        return path(name);
    }
};

TEST_F(BoundedInputTest, BoundedReadStopsAtTheByteAfterTheLimit)
{
    writeFile(QStringLiteral("ten"), QByteArray(10, 'x'));
    struct Case
    {
        const char* name;
        QString file;
        qint64 limit;
        BoundedReadStatus status;
        qint64 size;
    };
    // Limit 9 on a 10-byte file is refused with no partial bytes, and a limit of 0 refuses any
    // non-empty file. The 8 GiB sparse file and /dev/zero can only be refused quickly if the read
    // stops once it has one byte past the limit. /dev/null ends at once and counts as read.
    const Case cases[] = {
        {"exactly the limit", path(QStringLiteral("ten")), 10, BoundedReadStatus::Read, 10},
        {"one byte over", path(QStringLiteral("ten")), 9, BoundedReadStatus::TooLarge, 0},
        {"empty limit", path(QStringLiteral("ten")), 0, BoundedReadStatus::TooLarge, 0},
        {"sparse, by its size", sparse(QStringLiteral("sparse"), qint64(8) << 30), 1 << 20,
         BoundedReadStatus::TooLarge, 0},
        {"device without end", QStringLiteral("/dev/zero"), 3 << 20, BoundedReadStatus::TooLarge, 0},
        {"device at its end", QStringLiteral("/dev/null"), 100, BoundedReadStatus::Read, 0},
        {"missing", path(QStringLiteral("missing")), 100, BoundedReadStatus::Unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const BoundedRead r = readBoundedFile(c.file, c.limit);
        // The time bound is what shows the sparse file and /dev/zero were not read whole.
        EXPECT_LT(timer.elapsed(), kQuickMs);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytes.size(), c.size);
        // Only Unreadable carries an error text; a TooLarge refusal has none.
        EXPECT_EQ(r.error.isEmpty(), c.status != BoundedReadStatus::Unreadable);
    }
}

TEST_F(BoundedInputTest, UpdateFilesAreTakenOnlyInTheShapeTheBootloaderTakes)
{
    struct Case
    {
        const char* name;
        QString file;
        UpdateFileStatus status;
        const char* why;
    };
    // largest and block-over sit on either side of kMaxFirmwareImageSize, so that limit is
    // inclusive; short is one byte less than a block.
    writeFile(QStringLiteral("largest.upf"), blocks(kMaxFirmwareImageSize));
    writeFile(QStringLiteral("one-block.upf"), blocks(kFirmwareBlockSize));
    writeFile(QStringLiteral("block-over.upf"), blocks(kMaxFirmwareImageSize + kFirmwareBlockSize));
    writeFile(QStringLiteral("partial.upf"), blocks(kFirmwareBlockSize + 100));
    writeFile(QStringLiteral("short.upf"), blocks(kFirmwareBlockSize - 1));
    const Case cases[] = {
        {"largest", path(QStringLiteral("largest.upf")), UpdateFileStatus::Read, ""},
        {"one block", path(QStringLiteral("one-block.upf")), UpdateFileStatus::Read, ""},
        {"a block over", path(QStringLiteral("block-over.upf")), UpdateFileStatus::NotAnUpdateFile,
         "more than 251912 bytes"},
        {"1 GB", sparse(QStringLiteral("huge.upf"), qint64(1) << 30), UpdateFileStatus::NotAnUpdateFile,
         "more than 251912 bytes"},
        {"/dev/zero", zero(QStringLiteral("zero.upf")), UpdateFileStatus::NotAnUpdateFile,
         "more than 251912 bytes"},
        {"partial block", path(QStringLiteral("partial.upf")), UpdateFileStatus::NotAnUpdateFile,
         "not whole 512-byte blocks"},
        {"short", path(QStringLiteral("short.upf")), UpdateFileStatus::NotAnUpdateFile,
         "at least one 512-byte block"},
        {"missing", path(QStringLiteral("missing.upf")), UpdateFileStatus::Unreadable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFile f = readUpdateFile(c.file);
        EXPECT_EQ(f.status, c.status);
        // QString::contains of an empty string is true, so cases with an empty why pass this check
        // whatever text they carry.
        EXPECT_TRUE(f.why.contains(QLatin1String(c.why))) << f.why.toStdString();
        // Bytes come back only when the file was taken.
        EXPECT_EQ(f.status == UpdateFileStatus::Read, !f.bytes.isEmpty());
    }
}

TEST_F(BoundedInputTest, TheFirmwareCommandRefusesOversizedFilesBeforeTouchingTheProgrammer)
{
    writeFile(QStringLiteral("big.upf"), blocks(kMaxFirmwareImageSize + kFirmwareBlockSize));
    zero(QStringLiteral("zero.upf"));
    for (const char* name : {"big.upf", "zero.upf"}) {
        SCOPED_TRACE(name);
        // --trace names a file for what is sent to the programmer, so an empty trace below means
        // nothing was sent.
        const RunResult r = sim(words({"--trace", "trace.txt", "firmware", name}));
        EXPECT_LT(r.elapsedMs, kQuickMs);
        // A refusal exits with 2 and prints only to standard error.
        EXPECT_EQ(r.exitCode, 2) << r;
        EXPECT_TRUE(r.out.isEmpty()) << r;
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("'%1' is not a firmware update file").arg(QLatin1String(name))))
            << r;
        EXPECT_TRUE(r.err.contains(QLatin1String("more than 251912 bytes"))) << r;
        EXPECT_TRUE(traceLines(readFile(QStringLiteral("trace.txt"))).isEmpty()) << "nothing was sent";
        EXPECT_FALSE(exists(QStringLiteral("config/Simulator.state"))) << "no update ran";
    }
    // The largest file the flash holds still goes through.
    ASSERT_TRUE(makeUpdateFile(QStringLiteral("largest.upf"), QStringLiteral("1.42"),
                               words({"--size", QByteArray::number(kMaxFirmwareImageSize).constData()})));
    // The inclusive upper bound holds end to end through the command, not only in readUpdateFile.
    const RunResult r = sim(words({"firmware", "largest.upf"}));
    EXPECT_EQ(r.exitCode, 0) << r;
}

TEST_F(BoundedInputTest, ACatalogueRecordTooLargeForAnyChipIsSkippedByTheCommandLine)
{
    ChipRecord huge = bigFlash();
    huge.chipName = QStringLiteral("HUGE");
    // The log prints this capacity in decimal, as 4294967295.
    huge.capacity = 0xFFFFFFFF;
    writeFile(QStringLiteral("device.dat"),
              ChipCatalogue::encodeRecord(huge) + ChipCatalogue::encodeRecord(eeprom24()));

    // The catalogue's log line that says why is printed with --verbose.
    RunResult r = sim(words({"--verbose", "--catalogue", "device.dat", "-c", "HUGE", "read", "out.bin"}));
    EXPECT_LT(r.elapsedMs, kQuickMs);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(
        r.err.contains(QLatin1String("record 1, Winbond HUGE (SPI FLASH), is skipped: capacity 4294967295")))
        << r;
    EXPECT_FALSE(exists(QStringLiteral("out.bin")));
    // Without --verbose the skip is silent: the chip is simply unknown, and the log category name
    // must not appear in the error text.
    r = sim(words({"--catalogue", "device.dat", "-c", "HUGE", "read", "out.bin"}));
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("no chip named 'HUGE'"))) << r;
    EXPECT_FALSE(r.err.contains(QLatin1String("kq.catalogue"))) << r;

    // Its neighbour works as ever.
    r = sim(words({"--catalogue", "device.dat", "-c", "AT24C02", "read", "out.bin"}));
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(readFile(QStringLiteral("out.bin")).size(), 256);
}

} // namespace
} // namespace kq::test
