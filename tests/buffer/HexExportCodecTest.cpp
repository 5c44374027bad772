// The value inspector's conversions and the export formats, without widgets.

#include "buffer/BufferExport.h"
#include "buffer/ValueCodec.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <vector>

namespace kq {
namespace {

// Builds a byte array from integers; each int is converted to char, which keeps its low byte.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// The pointer looks into the array's own storage, so it is usable only while that array lives
// unchanged.
const std::uint8_t* raw(const QByteArray& b)
{
    return reinterpret_cast<const std::uint8_t*>(b.constData());
}

// ---- values -----------------------------------------------------------------------------------

struct FormatCase
{
    ValueType type;
    bool bigEndian;
    const char* shown;
};

TEST(ValueCodecTest, ReadsEveryTypeInBothByteOrders)
{
    // Sign bits set at 8, 16, 32 bits in little-endian order, and a float's exponent at the end.
    const QByteArray bytes = bytesOf({0xFE, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xF0, 0x3F});
    const FormatCase cases[] = {
        {ValueType::Int8, false, "-2"},
        {ValueType::UInt8, false, "254"},
        {ValueType::Int16, false, "-2"},
        {ValueType::UInt16, false, "65534"},
        {ValueType::Int32, false, "-2147418114"},
        {ValueType::UInt32, false, "2147549182"},
        {ValueType::Int64, false, "4607182420947566590"},
        {ValueType::UInt64, false, "4607182420947566590"},
        {ValueType::Float32, false, "-9.1833e-41"},
        {ValueType::Float64, false, "1.0000004768517097"},
        {ValueType::Int8, true, "-2"},
        {ValueType::Int16, true, "-257"},
        {ValueType::UInt16, true, "65279"},
        {ValueType::Int32, true, "-16842624"},
        {ValueType::UInt32, true, "4278124672"},
        {ValueType::Int64, true, "-72338519258763201"},
        {ValueType::UInt64, true, "18374405554450788415"},
        {ValueType::Float32, true, "-1.6947787e+38"},
        {ValueType::Float64, true, "-5.315017538121092e+303"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + (c.bigEndian ? " big" : " little"));
        // Every case is given all 8 bytes; each type reads only as many as it needs from the
        // start.
        const std::optional<QString> text = ValueCodec::format(c.type, raw(bytes), 8, c.bigEndian);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->toStdString(), c.shown);
    }
}

TEST(ValueCodecTest, AValueRunningPastTheEndIsNotAvailable)
{
    const QByteArray bytes = bytesOf({1, 2, 3});
    // With 3 bytes available, only the types of at most 3 bytes give a value.
    for (ValueType type : ValueCodec::kAllTypes) {
        const bool fits = ValueCodec::byteCount(type) <= 3;
        EXPECT_EQ(ValueCodec::format(type, raw(bytes), 3, false).has_value(), fits) << int(type);
    }
    // Zero available bytes give no value even for a one-byte type.
    EXPECT_FALSE(ValueCodec::format(ValueType::UInt8, raw(bytes), 0, false).has_value());
}

struct ParseCase
{
    ValueType type;
    const char* text;
    bool bigEndian;
    std::optional<QByteArray> bytes;
    ValueError error;
};

TEST(ValueCodecTest, TypedTextBecomesBytesOrIsRefused)
{
    using T = ValueType;
    const ValueError ok = ValueError::None, bad = ValueError::Malformed, range = ValueError::OutOfRange;
    const std::nullopt_t none = std::nullopt;
    const ParseCase cases[] = {
        {T::Int8, "-128", false, bytesOf({0x80}), ok},
        {T::Int8, "127", false, bytesOf({0x7F}), ok},
        {T::Int8, "128", false, none, range},
        {T::Int8, "-129", false, none, range},
        {T::UInt8, "255", false, bytesOf({0xFF}), ok},
        {T::UInt8, "256", false, none, range},
        {T::UInt8, "-1", false, none, range},
        {T::UInt8, "-0", false, bytesOf({0x00}), ok},
        {T::UInt8, " 0x7f ", false, bytesOf({0x7F}), ok},
        {T::Int16, "-2", false, bytesOf({0xFE, 0xFF}), ok},
        {T::Int16, "-2", true, bytesOf({0xFF, 0xFE}), ok},
        {T::UInt16, "0x1234", true, bytesOf({0x12, 0x34}), ok},
        {T::UInt16, "+65535", false, bytesOf({0xFF, 0xFF}), ok},
        {T::Int32, "-2147483648", false, bytesOf({0, 0, 0, 0x80}), ok},
        {T::UInt32, "4294967296", false, none, range},
        {T::Int64, "-9223372036854775808", true, bytesOf({0x80, 0, 0, 0, 0, 0, 0, 0}), ok},
        {T::Int64, "9223372036854775808", false, none, range},
        {T::UInt64, "18446744073709551615", false, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         ok},
        {T::UInt64, "18446744073709551616", false, none, range},
        {T::UInt64, "99999999999999999999999x", false, none, bad},
        {T::Int8, "", false, none, bad},
        {T::Int8, "-", false, none, bad},
        {T::Int8, "0x", false, none, bad},
        {T::Int8, "1.5", false, none, bad},
        {T::Int8, "12a", false, none, bad},
        {T::Int8, "\xd9\xa3", false, none, bad}, // an Arabic-Indic three: a digit, but not ours
        {T::Float32, "0.1", false, bytesOf({0xCD, 0xCC, 0xCC, 0x3D}), ok},
        {T::Float32, "3.4028235e38", true, bytesOf({0x7F, 0x7F, 0xFF, 0xFF}), ok},
        {T::Float32, "1e39", false, none, range},
        {T::Float32, "3.40282357e38", false, none, range}, // rounds to infinity, not to the largest float
        {T::Float32, "-inf", false, bytesOf({0, 0, 0x80, 0xFF}), ok},
        {T::Float64, "-2.5", true, bytesOf({0xC0, 0x04, 0, 0, 0, 0, 0, 0}), ok},
        {T::Float64, "1e400", false, none, range},
        {T::Float64, "1,5", false, none, bad},
        {T::Float64, "1e", false, none, bad},
        {T::Float64, "0x10", false, none, bad},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.bigEndian ? " big" : " little"));
        // Starts as Malformed, so a successful parse must write None itself for the check to pass.
        ValueError error = ValueError::Malformed;
        // Cases worked through: "-1" for UInt8 is OutOfRange rather than Malformed, but "-0" is
        // accepted. A hex prefix and surrounding spaces are accepted for integers only. A huge
        // number with a stray letter is Malformed, not OutOfRange. A float that rounds to infinity
        // is OutOfRange, while "-inf" written out is accepted.
        const std::optional<QByteArray> bytes =
            ValueCodec::parse(c.type, QString::fromUtf8(c.text), c.bigEndian, &error);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
        if (bytes) {
            EXPECT_EQ(bytes->toHex().toStdString(), c.bytes->toHex().toStdString());
        }
    }
}

TEST(ValueCodecTest, ShownValuesAndLimitsReadBackToTheSameBytes)
{
    // The samples are a double -0.0, 0.1 as float then double, a mix near the float and double
    // limits, and all-ones bytes, which are NaN for both float types.
    const QByteArray samples[] = {bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}),
                                  bytesOf({0xCD, 0xCC, 0xCC, 0x3D, 0x9A, 0x99, 0xB9, 0x3F}),
                                  bytesOf({0x01, 0x00, 0x80, 0x7F, 0xFF, 0xFF, 0xEF, 0x7F}),
                                  bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})};
    for (const QByteArray& sample : samples) {
        for (ValueType type : ValueCodec::kAllTypes) {
            for (bool big : {false, true}) {
                // Every type in both byte orders is formatted, then the shown text is parsed back.
                const QString text = *ValueCodec::format(type, raw(sample), 8, big);
                SCOPED_TRACE(text.toStdString());
                const std::optional<QByteArray> back = ValueCodec::parse(type, text, big);
                ASSERT_TRUE(back.has_value());
                // A NaN may come back as another NaN; its class is what counts.
                if (text.contains(QLatin1String("nan"))) {
                    // A NaN is checked by formatting the parsed bytes again and comparing the
                    // text, not the bits.
                    EXPECT_EQ(ValueCodec::format(type, raw(*back), 8, big), text);
                } else {
                    EXPECT_EQ(back->toHex(), sample.left(ValueCodec::byteCount(type)).toHex());
                }
            }
        }
    }
    for (ValueType type : ValueCodec::kAllTypes) {
        // Each type's smallest and largest values, as text, must parse without a range error.
        const auto [low, high] = ValueCodec::limits(type);
        EXPECT_TRUE(ValueCodec::parse(type, low, false).has_value()) << low.toStdString();
        EXPECT_TRUE(ValueCodec::parse(type, high, false).has_value()) << high.toStdString();
    }
}

// ---- export -----------------------------------------------------------------------------------

QByteArray dumpOf(const QByteArray& bytes, std::uint64_t base)
{
    // The dump is written to an in-memory device. A failed write is recorded but the text so far
    // is still returned.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(BufferExport::writeHexDump(out, raw(bytes), std::uint64_t(bytes.size()), base));
    return out.data();
}

TEST(BufferExportTest, HexDumpReadsLikeHexdumpC)
{
    // The same lines as `hexdump -C`, with the labels starting at the exported bytes' address.
    const QByteArray bytes = QByteArray("Hello, chip!\x00\x01\x7f\x80", 16) + QByteArray("ABCDE");
    // Labels start at the base, the short last line is padded so its text column lines up, and a
    // final line gives the end address: 0x10 + 21 = 0x25.
    EXPECT_EQ(dumpOf(bytes, 0x10).toStdString(),
              "00000010  48 65 6c 6c 6f 2c 20 63  68 69 70 21 00 01 7f 80  |Hello, chip!....|\n"
              "00000020  41 42 43 44 45                                    |ABCDE|\n"
              "00000025\n");
    // An end address past 32 bits, 0xFFFFFFF0 + 16, is printed with 9 digits.
    EXPECT_EQ(dumpOf(QByteArray(16, 'x'), 0xFFFFFFF0).toStdString(),
              "fffffff0  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\n"
              "100000000\n");
}

TEST(BufferExportTest, CArrayHasSixteenBytesALineAndItsLength)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QByteArray bytes;
    // i * 15 runs from 0 to 255 over 18 bytes. That fills one line of 16 and a second line of 2,
    // and the header's last address is 0x100 + 17 = 0x111.
    for (int i = 0; i < 18; ++i)
        bytes.append(char(i * 15));
    ASSERT_TRUE(BufferExport::writeCArray(out, raw(bytes), 18, 0x100, QStringLiteral("rom")));
    EXPECT_EQ(out.data().toStdString(), "/* 18 bytes from address 0x00000100 to 0x00000111 */\n"
                                        "const unsigned char rom[18] = {\n"
                                        "    0x00, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, "
                                        "0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1,\n"
                                        "    0xf0, 0xff\n"
                                        "};\n"
                                        "const unsigned int rom_len = 18;\n");
    QBuffer empty;
    empty.open(QIODevice::WriteOnly);
    // Zero bytes produce no array and report failure.
    EXPECT_FALSE(BufferExport::writeCArray(empty, raw(bytes), 0, 0, QStringLiteral("rom")));
}

TEST(BufferExportTest, RangeNamesAndFormatsFromThePath)
{
    using BufferExport::rangeFor;
    // The arguments are buffer size, start and length. A length of 0 means no selection and gives
    // the whole buffer from 0, whatever the start.
    EXPECT_EQ(rangeFor(64, 0, 0).start, 0u);
    EXPECT_EQ(rangeFor(64, 10, 0).length, 64u) << "no selection: the whole buffer";
    EXPECT_EQ(rangeFor(64, 10, 6).start, 10u);
    EXPECT_EQ(rangeFor(64, 10, 6).length, 6u);
    // A selection of 16 bytes from 60 in a 64-byte buffer is cut to 4.
    EXPECT_EQ(rangeFor(64, 60, 16).length, 4u) << "cut at the end";

    const struct
    {
        const char* path;
        const char* name;
        ExportFormat format;
    } cases[] = {
        {"/tmp/rom-v1.2.c", "rom_v1_2", ExportFormat::CArray},
        {"/tmp/Image.H", "Image", ExportFormat::CArray},
        {"/tmp/24c02 dump.txt", "_24c02_dump", ExportFormat::HexDump},
        {"/tmp/.c", "data", ExportFormat::CArray},
        {"/tmp/\xe5\x9b\xbe.dat", "data", ExportFormat::HexDump},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(BufferExport::arrayName(path).toStdString(), c.name) << c.path;
        EXPECT_EQ(BufferExport::formatForPath(path, ExportFormat::HexDump), c.format) << c.path;
    }
    EXPECT_EQ(BufferExport::formatForPath(QStringLiteral("x.bin"), ExportFormat::CArray),
              ExportFormat::CArray);
}

/// A device that records the largest single write and takes only a limited number of bytes.
class RecordingDevice : public QIODevice
{
public:
    // Opens itself for writing at construction, so tests can pass it straight to the export
    // functions.
    explicit RecordingDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }
    // Largest length seen in a single writeData call, so a test can check that output goes out in
    // pieces.
    qint64 largestWrite = 0;
    qint64 total = 0;

protected:
    // The device is write-only, so reads always fail.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override
    {
        largestWrite = std::max(largestWrite, length);
        // Once total reaches the limit, each write takes 0 bytes, which the exporters must treat
        // as failure.
        const qint64 taken = std::min(length, m_limit - total);
        total += taken;
        return taken;
    }

private:
    qint64 m_limit;
};

TEST(BufferExportTest, LargeBuffersGoOutInChunksAndAShortWriteFails)
{
    // 4 MiB of input. Each byte becomes at least "5a" plus a separator in either format, hence
    // more than 4 output bytes per input byte.
    const QByteArray bytes(4 << 20, '\x5a');
    for (bool cArray : {false, true}) {
        SCOPED_TRACE(cArray ? "C array" : "hex dump");
        RecordingDevice all(std::numeric_limits<qint64>::max());
        const bool ok = cArray
                            ? BufferExport::writeCArray(all, raw(bytes), std::uint64_t(bytes.size()), 0, "d")
                            : BufferExport::writeHexDump(all, raw(bytes), std::uint64_t(bytes.size()), 0);
        EXPECT_TRUE(ok);
        EXPECT_GT(all.total, 4 * bytes.size()) << "all of it written";
        EXPECT_LT(all.largestWrite, 1 << 20) << "never the whole text at once";

        // A 1000-byte device fills long before the end, so the export must return false rather
        // than go on.
        RecordingDevice full(1000);
        EXPECT_FALSE(cArray ? BufferExport::writeCArray(full, raw(bytes), std::uint64_t(bytes.size()), 0, "d")
                            : BufferExport::writeHexDump(full, raw(bytes), std::uint64_t(bytes.size()), 0));
    }
}

class ExportFileTest : public test::TempFolderTest
{
};

TEST_F(ExportFileTest, WritesOrReplacesTheFileAndRefusesNothingToExport)
{
    const QByteArray bytes = bytesOf({0x01, 0x02, 0x03});
    // Replacing an existing file: the C array's name comes from the file name, "old".
    writeFile("old.c", "old contents");
    QString error;
    ASSERT_TRUE(BufferExport::exportToFile(path("old.c"), ExportFormat::CArray, raw(bytes), 3, 0, &error))
        << error.toStdString();
    EXPECT_TRUE(readFile("old.c").startsWith("/* 3 bytes from address 0x00000000 to 0x00000002 */\n"
                                             "const unsigned char old[3] = {\n"));
    ASSERT_TRUE(BufferExport::exportToFile(path("d.txt"), ExportFormat::HexDump, raw(bytes), 3, 0, &error));
    EXPECT_EQ(readFile("d.txt"),
              QByteArray("00000000  01 02 03                                          |...|\n"
                         "00000003\n"));

    // Zero bytes create no file at all.
    EXPECT_FALSE(
        BufferExport::exportToFile(path("none.txt"), ExportFormat::HexDump, raw(bytes), 0, 0, &error));
    EXPECT_FALSE(exists("none.txt"));
    EXPECT_FALSE(BufferExport::exportToFile(path("no/such/folder.txt"), ExportFormat::HexDump, raw(bytes), 3,
                                            0, &error));
    // The error message contains the path in native form.
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path("no/such/folder.txt")))) << error.toStdString();
}

TEST_F(ExportFileTest, AFullDiskLeavesTheOldFileAndSaysWhy)
{
    // A file size limit stands in for a full disk: the writes fail part way.
    const QByteArray bytes(64 << 10, '\x11');
    // 64 KiB as a hex dump is far more than the 4096-byte limit set below.
    writeFile("dump.txt", "the old dump");
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    // SIGXFSZ is ignored so that passing the limit makes the write fail instead of ending the
    // process. The limit and handler are restored right after the export.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error;
    const bool written = BufferExport::exportToFile(path("dump.txt"), ExportFormat::HexDump, raw(bytes),
                                                    std::uint64_t(bytes.size()), 0, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(error.startsWith(QDir::toNativeSeparators(path("dump.txt")) + QStringLiteral(": ")))
        << error.toStdString();
    EXPECT_EQ(readFile("dump.txt"), QByteArray("the old dump"));
    // Only the old file remains, so the partly written temporary file was removed.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "temporary file left";
}

TEST_F(ExportFileTest, ProgressFollowsEveryBlockAndStoppingLeavesTheOldFile)
{
    // Some 16 blocks of text; the last block's report comes before the file replaces the old one.
    const QByteArray bytes(1 << 20, '\x33');
    const auto total = std::uint64_t(bytes.size());
    for (ExportFormat format : {ExportFormat::HexDump, ExportFormat::CArray}) {
        const bool cArray = format == ExportFormat::CArray;
        SCOPED_TRACE(cArray ? "C array" : "hex dump");
        const QString name = cArray ? QStringLiteral("old.c") : QStringLiteral("old.txt");
        writeFile(name, "old contents");

        std::vector<std::uint64_t> done;
        QString error;
        // The callback gets bytes done and the total, and returns true to go on.
        ASSERT_TRUE(BufferExport::exportToFile(path(name), format, raw(bytes), total, 0, &error,
                                               [&](std::uint64_t d, std::uint64_t t) {
                                                   EXPECT_EQ(t, total);
                                                   done.push_back(d);
                                                   return true;
                                               }))
            << error.toStdString();
        // Reports rise, come more than twice, and end at the total.
        ASSERT_GT(done.size(), 2u);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), total);
        const QByteArray written = readFile(name);

        // Stopped at the first block, and at the last one, when all of the text is out.
        for (std::size_t stopAt : {std::size_t(0), done.size() - 1}) {
            SCOPED_TRACE(stopAt);
            writeFile(name, "old contents");
            std::size_t calls = 0;
            EXPECT_FALSE(
                BufferExport::exportToFile(path(name), format, raw(bytes), total, 0, &error,
                                           [&](std::uint64_t, std::uint64_t) { return calls++ < stopAt; }));
            EXPECT_EQ(calls, stopAt + 1) << "no report after the stop";
            EXPECT_EQ(error,
                      QDir::toNativeSeparators(path(name)) + QStringLiteral(": the export was cancelled"));
            EXPECT_EQ(readFile(name), QByteArray("old contents"));
            // In the C array pass the folder also holds old.txt from the hex dump pass, hence 2
            // files.
            EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), cArray ? 2 : 1)
                << "temporary file left";
        }
        EXPECT_GT(written.size(), 4 * bytes.size());
    }
}

} // namespace
} // namespace kq
