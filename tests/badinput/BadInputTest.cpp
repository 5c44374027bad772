// Damaged and hostile input files: each gives a clear message or a documented fallback, never a
// crash, and no data already held (the buffer, the other lines of a file) is lost.

#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "files/ImageBuffer.h"
#include "files/ImageFile.h"
#include "files/IntelHex.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "support/CaseName.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kq;

namespace {

// The base fixture provides the temporary folder m_dir and the path, writeFile and readFile
// helpers used below.
class BadInput : public test::TempFolderTest
{
};

/// Bytes from a fixed seed: the same "garbage" on every run.
QByteArray garbage(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // With a fixed seed, each byte is drawn from 0 to 255 in the same sequence on every run.
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

/// Resident memory of this process in KiB, from /proc/self/status.
qint64 residentKiB()
{
    // This works only where /proc exists; a missing file gives -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

ChipRecord numberedChip(std::uint32_t n)
{
    ChipRecord r;
    r.typeName = QStringLiteral("SPI FLASH");
    // Manufacturers repeat every 37 chips, but chipName holds n, so every record's name is unique.
    r.manufacturer = QStringLiteral("Maker %1").arg(n % 37);
    r.chipName = QStringLiteral("CHIP%1").arg(n);
    // The capacity is 4 KiB shifted by n % 12: n = 0 gives 4096, and n = 11 gives 4096 << 11 = 8
    // MiB.
    r.capacity = 0x1000u << (n % 12);
    r.pageSize = 256;
    r.manufacturerId = n % 256;
    r.deviceId = n;
    return r;
}

QByteArray catalogueBytes(std::uint32_t records)
{
    QByteArray bytes;
    // Memory for all the records is reserved at once, which matters for the 50000-record case.
    bytes.reserve(qsizetype(records * ChipCatalogue::kRecordSize));
    for (std::uint32_t i = 0; i < records; ++i)
        bytes += ChipCatalogue::encodeRecord(numberedChip(i));
    return bytes;
}

/// One Intel HEX record and its CRLF line end.
QByteArray hexLine(unsigned type, unsigned address, const QByteArray& data)
{
    // hexRecord builds the record text, and the CRLF line end is added here.
    return QByteArray::fromStdString(test::hexRecord(type, address, test::toBytes(data))) + "\r\n";
}

} // namespace

// --- device.dat ---

struct CatalogueCase
{
    const char* name;
    std::uint32_t wholeRecords;
    int extraBytes; ///< a trailing partial record
};

class DamagedCatalogue : public BadInput, public ::testing::WithParamInterface<CatalogueCase>
{
};

TEST_P(DamagedCatalogue, LoadsTheWholeRecordsAndDropsAPartialOne)
{
    const CatalogueCase c = GetParam();
    const QByteArray whole = catalogueBytes(c.wholeRecords);
    // The whole records are followed by extraBytes random bytes (seed 3), which form a partial
    // record.
    writeFile(QStringLiteral("device.dat"), whole + garbage(c.extraBytes, 3));

    ChipCatalogue catalogue;
    ASSERT_TRUE(catalogue.loadCatalogue(path(QStringLiteral("device.dat"))));
    ASSERT_EQ(catalogue.count(), c.wholeRecords);
    // This checks the first, middle and last records. With 0 records the three indexes are 0, 0
    // and 0xFFFFFFFF (unsigned wraparound), all at or beyond wholeRecords, so each is skipped.
    for (std::uint32_t i : {0u, c.wholeRecords / 2, c.wholeRecords - 1}) {
        if (i >= c.wholeRecords)
            continue;
        // Re-encoding a loaded record must give back exactly the bytes it was read from.
        EXPECT_EQ(ChipCatalogue::encodeRecord(catalogue.at(i)),
                  whole.mid(qsizetype(i * ChipCatalogue::kRecordSize), 208))
            << "record " << i;
    }
    if (c.wholeRecords > 0) {
        const ChipRecord& last = catalogue.at(c.wholeRecords - 1);
        // The names are unique, so a lookup by the three names must return the last record itself.
        EXPECT_EQ(catalogue.findChip(last.typeName, last.manufacturer, last.chipName), &last);
    }
}

// The cases are: 150 bytes that are not yet one record, 3 records plus 207 bytes, and 50000
// records plus 100 bytes.
INSTANTIATE_TEST_SUITE_P(Files, DamagedCatalogue,
                         ::testing::Values(CatalogueCase{"TruncatedInTheFirstRecord", 0, 150},
                                           CatalogueCase{"TruncatedAfterThree", 3, 207},
                                           CatalogueCase{"Oversized", 50000, 100}),
                         test::CaseName());

TEST_F(BadInput, CatalogueOfGarbageLoadsWithoutCrashingAndAFolderIsRefused)
{
    // Random numbers size no chip: each record is skipped with a warning, none loads.
    writeFile(QStringLiteral("device.dat"), garbage(208 * 40, 7));
    ChipCatalogue catalogue;
    ASSERT_TRUE(catalogue.loadCatalogue(path(QStringLiteral("device.dat"))));
    // One warning per record: 40 records of garbage give 40 warnings.
    EXPECT_EQ(catalogue.count(), 0u);
    EXPECT_EQ(catalogue.warnings().size(), 40);

    // Unreadable: the catalogue keeps what it had.
    writeFile(QStringLiteral("device.dat"), catalogueBytes(40));
    ASSERT_TRUE(catalogue.loadCatalogue(path(QStringLiteral("device.dat"))));
    ASSERT_EQ(catalogue.count(), 40u);
    // A folder named device.dat is not a readable file; the failed load leaves the 40 chips in
    // place.
    QDir(m_dir.path()).mkdir(QStringLiteral("folder.dat"));
    EXPECT_FALSE(catalogue.loadCatalogue(path(QStringLiteral("folder.dat"))));
    EXPECT_EQ(catalogue.count(), 40u);
}

// --- image files ---

class BadImage : public BadInput
{
protected:
    void SetUp() override
    {
        BadInput::SetUp();
        // The buffer holds i*5+1 modulo 256: byte 0 is 1, byte 1 is 6, and byte 51 is 0 because
        // 51*5+1 = 256.
        m_buffer.resetBuffer(kSize);
        BufferAccess access(m_buffer);
        for (std::uint32_t i = 0; i < kSize; ++i)
            access.data()[i] = std::uint8_t(i * 5 + 1);
        // m_before is a copy taken after filling, which bufferUnchanged() compares against all
        // 1024 bytes.
        m_before.assign(access.data(), access.data() + kSize);
    }
    bool bufferUnchanged() const { return std::memcmp(m_buffer.constData(), m_before.data(), kSize) == 0; }

    static constexpr std::uint32_t kSize = 1024;
    DataBuffer m_buffer;
    std::vector<std::uint8_t> m_before;
};

struct BadHexCase
{
    const char* name;
    QByteArray content;
    const char* message; ///< part of the error
};

class BadHexFile : public BadImage, public ::testing::WithParamInterface<BadHexCase>
{
};

TEST_P(BadHexFile, FailsWithAMessageAndKeepsTheBuffer)
{
    const BadHexCase& c = GetParam();
    writeFile(QStringLiteral("image.hex"), c.content);
    QString error;
    EXPECT_FALSE(loadImageFile(path(QStringLiteral("image.hex")), BufferSetting{}, m_buffer, &error));
    // The error must start with the file's name and contain the case's expected fragment.
    EXPECT_TRUE(error.startsWith(QLatin1String("image.hex")) && error.contains(QLatin1String(c.message)))
        << qPrintable(error);
    EXPECT_TRUE(bufferUnchanged());
    EXPECT_EQ(m_buffer.accessCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadHexFile,
    ::testing::Values(
        BadHexCase{"BinaryGarbage", garbage(64 * 1024, 11), ":1:"},
        BadHexCase{"NulBytes", hexLine(0, 0, "ab") + QByteArray(40, '\0') + "\r\n", ":2:"},
        BadHexCase{"TruncatedLastRecord", hexLine(0, 0, "abcd") + hexLine(0, 4, "efgh").left(12), ":2:"},
        // One line of 3 MiB: longer than the reader's block.
        BadHexCase{"HugeLine", ':' + QByteArray(3 << 20, 'A'), ":1:"},
        BadHexCase{"PastTheAddressSpace",
                   hexLine(4, 0, QByteArray("\xFF\xFF", 2)) + hexLine(0, 0xFFF0, QByteArray(32, 'x')),
                   "4 GiB"}),
    test::CaseName());

TEST_F(BadImage, HexAtTwoGibLoadsSparselyWithoutAllocatingIt)
{
    // Two records 2 GiB apart.
    writeFile(QStringLiteral("far.hex"), hexLine(0, 0x0010, "low") +
                                             hexLine(4, 0, QByteArray("\x80\x00", 2)) +
                                             hexLine(0, 0x0020, "high") + hexLine(1, 0, {}));
    const qint64 before = residentKiB();
    ImageBuffer image;
    QString error;
    ASSERT_TRUE(readIntelHex(path(QStringLiteral("far.hex")), image, &error)) << qPrintable(error);
    // The length is 0x80000020 + 4 = 0x80000024; only 3 + 4 = 7 bytes hold data.
    EXPECT_EQ(image.length(), 0x80000024u);
    EXPECT_EQ(image.dataSize(), 7u);

    BufferSetting s;
    // Offset 0x80000000 maps file address 0x80000000 to buffer byte 0, so "high" lands at 0x20.
    s.fileOffset = 0x80000000;
    ASSERT_TRUE(loadImageFile(path(QStringLiteral("far.hex")), s, m_buffer, &error)) << qPrintable(error);
    EXPECT_EQ(std::memcmp(m_buffer.constData() + 0x20, "high", 4), 0);
    EXPECT_EQ(m_buffer.constData()[0], 0xFF); // the gap reads as erased
    // Far less than the 2 GiB a flat image would take.
    ASSERT_GT(before, 0);
    // The check fails if resident memory grew by 64 MiB or more while the file was loaded.
    EXPECT_LT(residentKiB() - before, 64 * 1024);
}

TEST_F(BadImage, BinaryFileOffsetBeyondItsEndIsRefused)
{
    // The file has 100 bytes, and the offset of 200 starts past its end.
    writeFile(QStringLiteral("short.bin"), garbage(100, 5));
    BufferSetting s;
    s.fileOffset = 200;
    QString error;
    EXPECT_FALSE(loadImageFile(path(QStringLiteral("short.bin")), s, m_buffer, &error));
    EXPECT_TRUE(error.contains(QLatin1String("beyond the end"))) << qPrintable(error);
    EXPECT_TRUE(bufferUnchanged());
}

// --- Setting.ini ---

TEST_F(BadInput, SettingsWithGarbageNulAndLongLinesReadAndKeepTheirOtherLines)
{
    const QByteArray longLine = "Recent=" + QByteArray(2 << 20, 'r');
    // Newlines in the garbage are replaced so it stays on one line. The Auto line carries an
    // embedded NUL, and the file keeps its CRLF line ends.
    const QByteArray original = QByteArray("[Setting]\r\n"
                                           "Sound=0\r\n"
                                           "\x80") +
                                garbage(300, 17).replace('\n', 'n').replace('\r', 'r') + "\r\n" +
                                QByteArrayLiteral("Auto=ERASE|\0WRITE\r\n") + longLine + "\r\n" +
                                "\xC3\x28 broken=\xE2\x82\r\n" // invalid UTF-8
                                "[Edit]\r\n"
                                "Columns=32\r\n";
    writeFile(QStringLiteral("Setting.ini"), original);
    const SettingsStore store(path(QStringLiteral("Setting.ini")));

    EXPECT_EQ(store.read("Setting", "Sound", "1"), QStringLiteral("0"));
    // The NUL survives: the value read is all 12 characters, not cut at the NUL.
    EXPECT_EQ(store.read("Setting", "Auto"), QString::fromUtf8("ERASE|\0WRITE", 12));
    // The 2 MiB value comes back cut to kMaxSettingLength characters.
    EXPECT_EQ(store.read("Setting", "Recent"), QString(kMaxSettingLength, QLatin1Char('r')));
    EXPECT_EQ(store.read("Edit", "Columns", "16"), QStringLiteral("32"));
    EXPECT_EQ(store.read("Setting", "Language", "English"), QStringLiteral("English"));

    // A new key goes in; every byte of every other line stays as it was, line ends included.
    ASSERT_TRUE(store.write("Setting", "Language", QStringLiteral("简体中文")));
    const QByteArray after = readFile(QStringLiteral("Setting.ini"));
    const qsizetype edit = original.indexOf("[Edit]");
    // The new key is inserted at the end of [Setting], just before [Edit], with the same CRLF
    // ending the file uses.
    EXPECT_EQ(after, original.left(edit) + "Language=" + QString::fromUtf8("简体中文").toUtf8() + "\r\n" +
                         original.mid(edit));
    EXPECT_EQ(store.read("Setting", "Language"), QStringLiteral("简体中文"));

    // A changed key changes its line only.
    ASSERT_TRUE(store.write("Setting", "Sound", QStringLiteral("1")));
    QByteArray expected = after;
    expected.replace("Sound=0\r\n", "Sound=1\r\n");
    EXPECT_EQ(readFile(QStringLiteral("Setting.ini")), expected);
}

TEST_F(BadInput, SettingsFileThatIsAFolderGivesDefaultsAndAFailedWrite)
{
    // A folder with the settings file's name makes reads return their defaults and writes fail.
    QDir(m_dir.path()).mkdir(QStringLiteral("Setting.ini"));
    const SettingsStore store(path(QStringLiteral("Setting.ini")));
    EXPECT_EQ(store.read("Setting", "Sound", "1"), QStringLiteral("1"));
    EXPECT_FALSE(store.write("Setting", "Sound", QStringLiteral("0")));
}

TEST_F(BadInput, LongSettingIsCutWithoutSplittingACharacter)
{
    // 998 characters, then characters outside the 16-bit range (two UTF-16 units each).
    const QString value =
        QString(998, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    writeFile(QStringLiteral("Setting.ini"), "[Setting]\nRecent=" + value.toUtf8() + "\n");
    const QString read = SettingsStore(path(QStringLiteral("Setting.ini"))).read("Setting", "Recent");
    EXPECT_EQ(read, value.left(998)); // 999 would end in half a character
}

// --- language files ---

class BadLanguage : public BadInput
{
protected:
    void SetUp() override
    {
        BadInput::SetUp();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Language")));
    }
    void writeLanguage(const QString& name, const QByteArray& bytes) const
    {
        writeFile(QStringLiteral("Language/") + name, bytes);
    }
    static QByteArray utf16(const QString& text) { return CMultiLanguage::encodeLanguageFile(text); }
};

TEST_F(BadLanguage, GarbageFilesGiveDefaults)
{
    writeLanguage(QStringLiteral("a.ini"), garbage(5000, 23));
    writeLanguage(QStringLiteral("b.ini"), "\xFF\xFE" + garbage(5001, 29)); // odd length after the mark
    writeLanguage(QStringLiteral("c.ini"), QByteArray(4000, '\0'));
    CMultiLanguage lang(m_dir.path());
    // None of the three files yields a language named English, so selection fails and no language
    // file is chosen.
    EXPECT_FALSE(lang.selectLanguage(QStringLiteral("English")));
    EXPECT_TRUE(lang.languageFile().isEmpty());
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_CHECKSUM", "Checksum"), QStringLiteral("Checksum"));
    // With no default given, a missing text comes back as an empty string.
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_WRITE"), QString());
}

TEST_F(BadLanguage, InvalidUtf16GivesReplacementCharacters)
{
    // An unpaired high and low surrogate, a correct pair, and an odd byte at the end.
    QByteArray bytes = utf16(QStringLiteral("[Setting]\nLanguage=Broken\n[SPECIAL_STRING]\nIDS_WRITE=W"));
    // Each unpaired half becomes one replacement character, and the correct pair decodes to a
    // single character.
    bytes += QByteArray("\x00\xD8", 2) + QByteArray("r\0", 2) + QByteArray("\x00\xDC", 2) +
             QByteArray("\x3D\xD8\x00\xDE", 4);
    // mid(2) drops the leading unit that utf16() writes, so the text carries on in the same file.
    // The last single byte is an incomplete unit; IDS_READ, read before it, is unaffected.
    bytes += utf16(QStringLiteral("!\nIDS_READ=Reading..\n")).mid(2) + "\x41";
    writeLanguage(QStringLiteral("broken.ini"), bytes);

    CMultiLanguage lang(m_dir.path());
    ASSERT_TRUE(lang.selectLanguage(QStringLiteral("Broken")));
    const QString r = QString(QChar::ReplacementCharacter);
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_WRITE"),
              QStringLiteral("W") + r + QStringLiteral("r") + r + QString::fromUtf8("\xF0\x9F\x98\x80!"));
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_READ"), QStringLiteral("Reading.."));
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_ERASE", "def"), QStringLiteral("def"));
}

TEST_F(BadLanguage, LongTextsAreCutWithoutSplittingACharacter)
{
    const QString pair = QString::fromUtf8("\xF0\xA0\x80\x80");
    // The name is 998 units plus one pair (1000 units). The cut drops the pair, so the language is
    // selected by its first 998 characters.
    const QString name = QString(998, QLatin1Char('n')) + pair;
    const QString text = QString(998, QLatin1Char('t')) + pair + pair;
    writeLanguage(QStringLiteral("long.ini"), utf16(QStringLiteral("[Setting]\nLanguage=") + name +
                                                    QStringLiteral("\n[SPECIAL_STRING]\nIDS_WRITE=") + text));
    CMultiLanguage lang(m_dir.path());
    ASSERT_TRUE(lang.selectLanguage(name.left(998)));
    // The text, 998 units plus two pairs, is cut to 998 in the same way.
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_WRITE"), text.left(998));
    ASSERT_EQ(lang.enumerateLanguages().size(), 1);
    // Names listed by enumerateLanguages are cut shorter still, to 99 characters.
    EXPECT_EQ(lang.enumerateLanguages().first(), name.left(99));
}
