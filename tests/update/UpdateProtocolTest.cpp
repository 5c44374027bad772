// The update check's rules without a network: version comparison, reading the service's answer,
// the query and which addresses may be fetched, the names downloads get, and the status line.

#include "settings/AppPaths.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"
#include "update/DownloadProgress.h"
#include "update/UpdateProtocol.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ostream>

namespace kq {
namespace {

// One row of the compareVersions table: expected is 1 when a is newer, 0 when equal and -1 when
// older, and the test also checks the swapped call, so every row tests both directions.
struct VersionCase
{
    const char* name;
    const char* a;
    const char* b;
    int expected;
};

// Google Test finds this overload by argument lookup and prints only the row's name in failure
// output and test names, instead of dumping the raw fields.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompareVersionsTest : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(CompareVersionsTest, ComparesFieldByField)
{
    const VersionCase& c = GetParam();
    // Since every expected value is -1, 0 or 1, checking the swapped call against -c.expected also
    // proves the result is a sign and not a raw difference.
    EXPECT_EQ(compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected);
    // The rule is symmetric.
    EXPECT_EQ(compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareVersionsTest,
    ::testing::Values(VersionCase{"Same", "2.3.0.0", "2.3.0.0", 0},
                      VersionCase{"NewerLastField", "2.4.0.0", "2.3.0.0", 1},
                      VersionCase{"ShortEqualsZeros", "2.3", "2.3.0.0", 0},
                      VersionCase{"OnlyFirstExtraFieldCounts", "2.3.0.1", "2.3", 0},
                      VersionCase{"ExtraFieldAboveZero", "2.3.1", "2.3", 1},
                      VersionCase{"NumbersNotText", "2.10", "2.9.0.0", 1},
                      VersionCase{"LettersIgnored", "2.rc3", "2.2", 1},
                      VersionCase{"NoDigitsIsZero", "2.beta", "2.0", 0},
                      VersionCase{"BlanksAndEmptyFields", " 2 .. 5 ", "2.5", 0},
                      VersionCase{"LeadingZeros", "2.010", "2.9", 1},
                      VersionCase{"HugeNumbers", "1.99999999999999999999", "1.99999999999999999998", 1},
                      VersionCase{"BothEmpty", "", "", 0}, VersionCase{"EmptyAgainstOne", "", "1", -1}),
    test::CaseName());

// body is the raw bytes the service sends. version, url and checksum are read only when ok is
// true, and checksum true means the parsed sha256 must equal kSha.
struct AnswerCase
{
    const char* name;
    QByteArray body;
    bool ok;
    AnswerError error;
    const char* version = "";
    const char* url = "";
    bool checksum = false;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerTest : public ::testing::TestWithParam<AnswerCase>
{
};

// Sixty-four lowercase hex digits, the length the third field must have to be accepted as a
// checksum.
const char kSha[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST_P(AnswerTest, ReadsVersionAddressAndChecksum)
{
    const AnswerCase& c = GetParam();
    AnswerError why = AnswerError::None;
    const auto answer =
        parseUpdateAnswer(c.body, QUrl(QStringLiteral("https://up.example/products/index.php?x=1")), &why);
    // ASSERT rather than EXPECT, so a missing answer stops the test before the optional is
    // dereferenced below.
    ASSERT_EQ(answer.has_value(), c.ok);
    EXPECT_EQ(why, c.error);
    if (!c.ok)
        return;
    EXPECT_EQ(answer->latestVersion.toStdString(), c.version);
    EXPECT_EQ(answer->downloadUrl.toString().toStdString(), c.url);
    // toHex always gives lowercase, so the UpperCaseChecksum row passes only if the parser decodes
    // the hex rather than keeping the text.
    EXPECT_EQ(answer->sha256.toHex().toStdString(), c.checksum ? kSha : "");
}

// Fields are split on '#', with blanks and CR/LF trimmed and empty fields dropped, so "#2.4##url#"
// still yields version and address. Fewer than two non-empty fields fails as TooFewFields, bytes
// that are not UTF-8 as NotUtf8, a third field that is not 64 hex digits as BadChecksum, and an
// address QUrl cannot parse as BadUrl.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTest,
    ::testing::Values(
        AnswerCase{"TwoFields", "2.4.0.0#https://up.example/file.exe", true, AnswerError::None, "2.4.0.0",
                   "https://up.example/file.exe", false},
        AnswerCase{"BlanksAroundAndBeforeFields", "  \r\n 2.4 #  https://up.example/f.bin \n", true,
                   AnswerError::None, "2.4", "https://up.example/f.bin", false},
        AnswerCase{"WithChecksum", QByteArray("2.4#https://up.example/f.bin#") + kSha, true,
                   AnswerError::None, "2.4", "https://up.example/f.bin", true},
        AnswerCase{"UpperCaseChecksum",
                   QByteArray("2.4#https://up.example/f.bin#") + QByteArray(kSha).toUpper(), true,
                   AnswerError::None, "2.4", "https://up.example/f.bin", true},
        AnswerCase{"EmptyFieldsDropped", "#2.4##https://up.example/f.bin#", true, AnswerError::None, "2.4",
                   "https://up.example/f.bin", false},
        AnswerCase{"RelativeAddress", "2.4#files/f.upf", true, AnswerError::None, "2.4",
                   "https://up.example/products/files/f.upf", false},
        AnswerCase{"NoSeparator", "2.4.0.0", false, AnswerError::TooFewFields},
        AnswerCase{"OneSideEmpty", "2.4.0.0#  ", false, AnswerError::TooFewFields},
        AnswerCase{"Empty", "", false, AnswerError::TooFewFields},
        AnswerCase{"NotUtf8", "2.4#https://up.example/\xff\xfe", false, AnswerError::NotUtf8},
        AnswerCase{"ShortChecksum", "2.4#https://up.example/f.bin#abcd", false, AnswerError::BadChecksum},
        AnswerCase{"ChecksumNotHex", QByteArray("2.4#https://up.example/f.bin#") + QByteArray(64, 'g'), false,
                   AnswerError::BadChecksum},
        AnswerCase{"BadAddress", "2.4#http://[::1", false, AnswerError::BadUrl}),
    test::CaseName());

TEST(UpdateQueryTest, EveryValueIsPercentEncodedAndReadsBackUnchanged)
{
    // A version text from the programmer that tries to add a query item, a fragment, a path and
    // characters a server would read differently.
    const QString hostile = QStringLiteral("1.0+beta&action=delete#x /../\x01\u00e9");
    // The base path "/kq/" keeps its folder, and "products/index.php" is added under it.
    const QUrl url =
        updateQueryUrl(QUrl(QStringLiteral("https://up.example/kq/")), QStringLiteral("QD17_FW"), hostile);
    EXPECT_EQ(url.path(), QStringLiteral("/kq/products/index.php"));
    EXPECT_FALSE(url.hasFragment());

    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    // Exactly two '&' means exactly three items, so the '&' inside the version text must have been
    // percent-encoded rather than starting a new item.
    EXPECT_EQ(query.count('&'), 2) << query.constData();
    // A literal '+' would be read as a space by form-style query decoding, so it has to appear as
    // %2B.
    EXPECT_FALSE(query.contains('+'));
    EXPECT_FALSE(query.contains(' '));
    EXPECT_FALSE(query.contains('#'));
    EXPECT_TRUE(query.startsWith("product=QD17_FW&version=")) << query.constData();
    // The items always come in the order product, version, action, with action left empty.
    EXPECT_TRUE(query.endsWith("&action=")) << query.constData();

    const QUrlQuery back(url);
    // Decoding gives back the exact version text, including the control character and the accented
    // letter.
    EXPECT_EQ(back.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded), hostile);
    EXPECT_EQ(back.queryItemValue(QStringLiteral("product"), QUrl::FullyDecoded), QStringLiteral("QD17_FW"));
    EXPECT_EQ(back.queryItems().size(), 3);

    // The Software kind asks for product QD17. A base with no path still gets
    // "/products/index.php".
    EXPECT_EQ(updateProduct(UpdateKind::Software), QStringLiteral("QD17"));
    EXPECT_EQ(updateQueryUrl(QUrl(QStringLiteral("https://up.example")), QStringLiteral("QD17"),
                             QStringLiteral("2.3"))
                  .toString(),
              QStringLiteral("https://up.example/products/index.php?product=QD17&version=2.3&action="));
}

class ServiceUrlTest : public test::TempFolderTest
{
protected:
    // Clears the configuration folder set during the test, so later tests do not read this test's
    // temporary Setting.ini.
    void TearDown() override { setConfigFolder(QString()); }
};

TEST_F(ServiceUrlTest, ComesFromTheSettingAndIsUnsetByDefault)
{
    // No service of the project's own yet: nothing is asked of a domain it does not control.
    setConfigFolder(m_dir.path());
    // With no Setting.ini in the folder, the address is empty and no update query has anywhere to
    // go.
    EXPECT_TRUE(updateServiceUrl().isEmpty());
    writeFile(QStringLiteral("Setting.ini"), "[Update]\nUrl=http://127.0.0.1:8765/kq\n");
    // The second call sees the file written after the first, so the setting is read again and not
    // cached from the earlier empty result.
    EXPECT_EQ(updateServiceUrl(), QUrl(QStringLiteral("http://127.0.0.1:8765/kq")));
}

struct PolicyCase
{
    const char* name;
    const char* url;
    bool allowed;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class UrlPolicyTest : public ::testing::TestWithParam<PolicyCase>
{
};

TEST_P(UrlPolicyTest, HttpsAnywhereHttpOnlyOnThisComputer)
{
    EXPECT_EQ(updateUrlAllowed(QUrl(QString::fromUtf8(GetParam().url))), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPolicyTest,
    ::testing::Values(PolicyCase{"Https", "https://up.example/x", true},
                      PolicyCase{"HttpsUpperCase", "HTTPS://UP.EXAMPLE/x", true},
                      PolicyCase{"HttpRemote", "http://up.example/x", false},
                      PolicyCase{"HttpLoopback", "http://127.0.0.1:8000/x", true},
                      PolicyCase{"HttpLoopbackRange", "http://127.45.6.7/x", true},
                      PolicyCase{"HttpIpv6Loopback", "http://[::1]:8000/x", true},
                      PolicyCase{"HttpLocalhost", "http://LocalHost:8000/x", true},
                      PolicyCase{"HttpLookalikeHost", "http://127.0.0.1.evil.example/x", false},
                      PolicyCase{"HttpLocalhostSubdomain", "http://localhost.evil.example/x", false},
                      PolicyCase{"HttpPrivateNetwork", "http://192.168.1.2/x", false},
                      PolicyCase{"HttpUnspecified", "http://0.0.0.0/x", false},
                      PolicyCase{"File", "file:///etc/passwd", false},
                      PolicyCase{"Ftp", "ftp://up.example/x", false},
                      PolicyCase{"NoHost", "https:///x", false},
                      PolicyCase{"Relative", "/products/index.php", false}),
    test::CaseName());

struct NameCase
{
    const char* name;
    const char* url;
    const char* file;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(DownloadNameTest, IsASafeNameFromTheDecodedPath)
{
    // The name comes from the last segment of the decoded path only, so the query is ignored even
    // when it contains '/'.
    const QString file = downloadFileName(QUrl(QString::fromUtf8(GetParam().url)));
    EXPECT_EQ(file.toStdString(), GetParam().file);
}

// Traces: "..%2F..%2F.bashrc" decodes to "../../.bashrc", whose last segment ".bashrc" loses its
// leading dot. "..%5C..%5Cevil.exe" is a single segment: its leading ".." goes and each backslash
// becomes '_'. Control characters, the right-to-left override and : * ? become '_'. Trailing dots
// and blanks are cut. When nothing usable is left, as with "..", an empty path or "::", the name
// is "download".
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadNameTest,
    ::testing::Values(NameCase{"Plain", "https://up.example/d/kq3857v-2.4.tar.gz", "kq3857v-2.4.tar.gz"},
                      NameCase{"QueryIgnored", "https://up.example/d/file.exe?token=a/b", "file.exe"},
                      NameCase{"Decoded", "https://up.example/d/new%20version.zip", "new version.zip"},
                      NameCase{"EncodedSlash", "https://up.example/d/..%2F..%2F.bashrc", "bashrc"},
                      NameCase{"EncodedBackslash", "https://up.example/d/..%5C..%5Cevil.exe", "_.._evil.exe"},
                      NameCase{"DotDot", "https://up.example/d/..", "download"},
                      NameCase{"TrailingSlash", "https://up.example/d/", "download"},
                      NameCase{"NoPath", "https://up.example", "download"},
                      NameCase{"HiddenFile", "https://up.example/.profile", "profile"},
                      NameCase{"ControlCharacters", "https://up.example/a%0Ab%00c.bin", "a_b_c.bin"},
                      NameCase{"RightToLeftOverride", "https://up.example/invoice%E2%80%AEfdp.exe",
                               "invoice_fdp.exe"},
                      NameCase{"WindowsReserved", "https://up.example/a%3Ab%2Ac%3F.upf", "a_b_c_.upf"},
                      NameCase{"TrailingDotsAndBlanks", "https://up.example/file.bin.%20.", "file.bin"},
                      NameCase{"OnlyRefused", "https://up.example/%3A%3A", "download"}),
    test::CaseName());

struct LongNameCase
{
    const char* name;
    QString input;
    QString expected;
};

void PrintTo(const LongNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongNameTest : public ::testing::TestWithParam<LongNameCase>
{
};

QString repeated(const QString& piece, int times)
{
    // Concatenates piece times times. A count of zero or less gives an empty string.
    QString s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// The limit is the file system's 255 bytes of UTF-8, not a count of characters: a Chinese name
// keeps 83 characters, and no cut leaves half a character (a broken surrogate pair, a letter
// without its accent) behind.
TEST_P(LongNameTest, IsCutToTheFileSystemsBytesAtACharacterBoundary)
{
    const LongNameCase& c = GetParam();
    // The extension is kept and only the part before it is cut to fit the byte limit.
    const QString name = sanitizeFileName(c.input);
    EXPECT_EQ(name, c.expected) << name.toStdString();
    EXPECT_LE(name.toUtf8().size(), kMaxFileNameBytes);
    // A lone surrogate does not survive the UTF-8 round trip, so equality here shows no pair was
    // split.
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
}

// Traces with the 255-byte limit: ".upf" uses 4 bytes, leaving 251 one-byte 'a's. Each 固 is 3
// bytes, so 251/3 gives 83. ".固件" is 7 bytes, leaving 248. Each emoji is 4 bytes, so 62 fit. Each
// e plus accent is 3 bytes, and 1 + 84×3 = 253, while an 85th would reach 256. 'é' is 2 bytes, so
// 127 fit. A 17-byte extension is treated as name text and cut at byte 255. A cut that ends in
// dots has those dots removed. Unpaired surrogates become '_', and a format character outside the
// BMP becomes a single '_' for its two code units.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongNameTest,
    ::testing::Values(
        LongNameCase{"Ascii", repeated(QStringLiteral("a"), 300) + QLatin1String(".upf"),
                     repeated(QStringLiteral("a"), 251) + QLatin1String(".upf")},
        LongNameCase{"ExactlyAtTheLimit", repeated(QStringLiteral("a"), 251) + QLatin1String(".upf"),
                     repeated(QStringLiteral("a"), 251) + QLatin1String(".upf")},
        LongNameCase{"Chinese", repeated(QStringLiteral("\u56fa"), 200) + QLatin1String(".upf"),
                     repeated(QStringLiteral("\u56fa"), 83) + QLatin1String(".upf")},
        LongNameCase{"ChineseExtension", repeated(QStringLiteral("a"), 300) + QStringLiteral(".\u56fa\u4ef6"),
                     repeated(QStringLiteral("a"), 248) + QStringLiteral(".\u56fa\u4ef6")},
        LongNameCase{"SurrogatePairs", repeated(QStringLiteral("\U0001F600"), 100) + QLatin1String(".bin"),
                     repeated(QStringLiteral("\U0001F600"), 62) + QLatin1String(".bin")},
        LongNameCase{"CombiningAccents", QStringLiteral("x") + repeated(QStringLiteral("e\u0301"), 100),
                     QStringLiteral("x") + repeated(QStringLiteral("e\u0301"), 84)},
        LongNameCase{"NoExtension", repeated(QStringLiteral("\u00e9"), 200),
                     repeated(QStringLiteral("\u00e9"), 127)},
        LongNameCase{"LongExtensionIsNotKept",
                     repeated(QStringLiteral("a"), 250) + QLatin1String(".abcdefghijklmnop"),
                     repeated(QStringLiteral("a"), 250) + QLatin1String(".abcd")},
        LongNameCase{"CutEndsInDots",
                     repeated(QStringLiteral("a"), 240) + repeated(QStringLiteral("."), 30) +
                         QLatin1String("b.upf"),
                     repeated(QStringLiteral("a"), 240) + QLatin1String(".upf")},
        LongNameCase{"UnpairedSurrogates",
                     QString(QChar(0xD800)) + QLatin1String("a") + QChar(0xDC00) + QLatin1String(".bin"),
                     QStringLiteral("_a_.bin")},
        LongNameCase{"FormatCharacterBeyondTheBmp", QStringLiteral("a\U000E0001b.bin"),
                     QStringLiteral("a_b.bin")}),
    test::CaseName());

TEST(DownloadNameTest, LeavesRoomForTheTemporaryAndNumberedNames)
{
    const QString name =
        downloadFileName(QUrl(QStringLiteral("https://up.example/d/") +
                              QString::fromLatin1(QUrl::toPercentEncoding(
                                  repeated(QStringLiteral("\u56fa"), 200) + QLatin1String(".tar.gz")))));
    // downloadFileName keeps kDownloadNameReserve bytes free below the limit, leaving room for
    // temporary and numbered names.
    EXPECT_LE(name.toUtf8().size(), kMaxFileNameBytes - kDownloadNameReserve);
    // Cutting between 3-byte characters wastes at most 2 bytes, so the name must come within 3
    // bytes of its allowance.
    EXPECT_GT(name.toUtf8().size(), kMaxFileNameBytes - kDownloadNameReserve - 3);
    EXPECT_TRUE(name.endsWith(QLatin1String(".gz"))) << name.toStdString();
}

TEST(DownloadProgressTest, LineInKilobytesOrBytesAsTheTotalSays)
{
    DownloadProgress p;
    // 5 s after the start, 512 KiB of 1 MiB: 102 kb/s.
    EXPECT_EQ(p.line(512 * 1024, 1024 * 1024, 5000, 4096),
              QStringLiteral("[50%][102kb/s] - [512kb/1024kb][5s]"));
    DownloadProgress small;
    // With a 1000-byte total, the units are bytes. 1600 ms shows as 2 s, and 300 / 2 = 150 b/s.
    EXPECT_EQ(small.line(300, 1000, 1600, 100), QStringLiteral("[30%][150b/s] - [300b/1000b][2s]"));
    // Before the first whole second the speed is 0, and at the end (no new piece) what arrived.
    DownloadProgress early;
    EXPECT_EQ(early.line(2048, 4096, 400, 2048), QStringLiteral("[50%][0kb/s] - [2kb/4kb][0s]"));
    // A piece size of 0 marks the final line. At 0 s it shows everything received, 4096 bytes, as
    // the speed instead of 0.
    EXPECT_EQ(early.line(4096, 4096, 400, 0), QStringLiteral("[100%][4kb/s] - [4kb/4kb][0s]"));
    // No announced length: no percentage and no total.
    DownloadProgress unknown;
    // A total of -1 drops both the percentage and the total. 3072 bytes over 3 s gives 1 kb/s.
    EXPECT_EQ(unknown.line(3 * 1024, -1, 3000, 1024), QStringLiteral("[1kb/s] - [3kb][3s]"));
    EXPECT_EQ(DownloadProgress::percent(5, -1), 0);
    EXPECT_EQ(DownloadProgress::percent(7, 7), 100);
}

TEST(DownloadProgressTest, SpeedIsKeptWhileItMovesByThreeOrLess)
{
    // One object keeps the last shown speed across calls, so each line depends on the lines before
    // it.
    DownloadProgress p;
    const qint64 total = 100 * 1024 * 1024;
    EXPECT_TRUE(p.line(100 * 1024, total, 1000, 10).contains(QLatin1String("[100kb/s]")));
    // 103 and 97: within 3 of the shown 100, which stays.
    EXPECT_TRUE(p.line(206 * 1024, total, 2000, 10).contains(QLatin1String("[100kb/s]")));
    EXPECT_TRUE(p.line(291 * 1024, total, 3000, 10).contains(QLatin1String("[100kb/s]")));
    // 110: shown and remembered.
    EXPECT_TRUE(p.line(440 * 1024, total, 4000, 10).contains(QLatin1String("[110kb/s]")));
    // 560 / 5 = 112 is within 3 of the remembered 110, so 110 is still shown.
    EXPECT_TRUE(p.line(560 * 1024, total, 5000, 10).contains(QLatin1String("[110kb/s]")));
    // The last line (no new piece) always shows the real speed.
    EXPECT_TRUE(p.line(560 * 1024, total, 5000, 0).contains(QLatin1String("[112kb/s]")));
}

} // namespace
} // namespace kq
