/*
 * Tests for the INI settings store: how it reads and writes a settings file, how it splits '|'
 * lists and where it finds its config folder. Most tests run against a file in a fresh temporary
 * folder and compare the exact bytes on disk. They cover case-insensitive lookup, where writes
 * land, value cleaning, failed writes that leave the old file whole, read-modify-write updates,
 * and reuse of a parse while the file is unchanged. The static parse, valueIn and writtenTo
 * helpers are checked against the file-based calls.
 */
#include "settings/AppPaths.h"
#include "settings/IniDocument.h"
#include "settings/SettingsStore.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>
#endif

using namespace kq;

namespace {

// Each test gets its own temporary folder, so no test sees another's Setting.ini; the folder is
// removed when the fixture is destroyed.
class SettingsFile : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("Setting.ini")); }
    // ASSERT_TRUE inside a helper only returns from the helper, so a failed write still lets the
    // calling test go on.
    void writeText(const QByteArray& text) { ASSERT_TRUE(test::writeFile(path(), text)); }
    QByteArray fileText() const { return test::readFile(path()); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SettingsFile, FirstWriteCreatesTheFile)
{
    const SettingsStore store(path());
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(store.read("Setting", "Language", "English"), QStringLiteral("English"));
    ASSERT_TRUE(store.write("Setting", "Language", "English"));
    // The first write creates the file with a section header and one newline-ended key.
    EXPECT_EQ(fileText(), QByteArray("[Setting]\nLanguage=English\n"));
}

TEST_F(SettingsFile, ReadRules)
{
    // The text mixes a comment, padded key and value, a CRLF ending and a second key that differs
    // only in case.
    writeText("; comment\n"
              "[Setting]\n"
              "  Sound =  0  \n"
              "Empty=\n"
              "Recent=SPI FLASH|Winbond|W25Q64JV\r\n"
              "recent=second occurrence\n"
              "[EDIT]\n"
              "Columns=32\n");
    const SettingsStore store(path());
    // Section and key names match without regard to case, and both key and value are trimmed.
    EXPECT_EQ(store.read("setting", "SOUND", "1"), QStringLiteral("0"));
    EXPECT_EQ(store.read("Setting", "Empty", "x"), QString()); // present but empty is not missing
    // The CR is dropped, and the first of the two same-named keys wins over "recent=second
    // occurrence".
    EXPECT_EQ(store.read("Setting", "Recent"), QStringLiteral("SPI FLASH|Winbond|W25Q64JV"));
    EXPECT_EQ(store.read("Edit", "columns", "16"), QStringLiteral("32"));
    // A section that exists but lacks the key still yields the default.
    EXPECT_EQ(store.read("Edit", "Sections", "8"), QStringLiteral("8"));
    EXPECT_EQ(store.read("Nothing", "Columns", "def"), QStringLiteral("def"));
}

TEST_F(SettingsFile, WritesReplaceInPlaceAppendKeyOrAppendSection)
{
    writeText("[Setting]\nSound=1\nShowOTP=0\n\n[Edit]\nColumns=16\n");
    const SettingsStore store(path());
    ASSERT_TRUE(store.write("SETTING", "sound", "0"));
    ASSERT_TRUE(store.write("Setting", "Auto", "ERASE|WRITE"));
    ASSERT_TRUE(store.write("HOPPING_CODE_HCS301", "SEED", "00000000"));
    // The replaced key takes the caller's spelling, a new key goes after the section's last key
    // and before its blank line, and a new section goes at the end.
    EXPECT_EQ(fileText(), QByteArray("[Setting]\nsound=0\nShowOTP=0\nAuto=ERASE|WRITE\n\n[Edit]\nColumns=16\n"
                                     "[HOPPING_CODE_HCS301]\nSEED=00000000\n"));
}

TEST_F(SettingsFile, Utf8TextsReadBackUnchanged)
{
    const SettingsStore store(path());
    ASSERT_TRUE(store.write("Setting", "Language", QStringLiteral("简体中文")));
    EXPECT_EQ(store.read("Setting", "Language"), QStringLiteral("简体中文"));
    // The file holds the characters as raw UTF-8 bytes, not escaped.
    EXPECT_TRUE(fileText().contains("简体中文"));
}

TEST_F(SettingsFile, LongValuesAreCutAndLineBreaksCannotAddKeys)
{
    const SettingsStore store(path());
    ASSERT_TRUE(store.write("Setting", "Long", QString(1500, QLatin1Char('x'))));
    // 1500 characters are cut to 999.
    EXPECT_EQ(store.read("Setting", "Long").size(), 999);
    ASSERT_TRUE(store.write("Setting", "Recent", QStringLiteral("a\nSound=0\r\nb")));
    EXPECT_EQ(store.read("Setting", "Sound", "missing"), QStringLiteral("missing"));
    // Each line break, including a CRLF pair, becomes one space, so "a\nSound=0\r\nb" stays one
    // value and adds no Sound key.
    EXPECT_EQ(store.read("Setting", "Recent"), QStringLiteral("a Sound=0 b"));
}

TEST_F(SettingsFile, UnwritableFileReportsFailureAndKeepsNothingHalfWritten)
{
    writeText("[Setting]\nSound=1\n");
    // A folder that cannot exist: its parent is a file.
    const SettingsStore store(path() + QStringLiteral("/Setting.ini"));
    EXPECT_FALSE(store.write("Setting", "Sound", "0"));
    EXPECT_EQ(fileText(), QByteArray("[Setting]\nSound=1\n"));
}

#ifdef Q_OS_UNIX
// A full disk (here: a file size limit of 0): the small file stays in the write buffer until the
// end, where its failure must still be seen. The old file stays whole and no temporary is left.
TEST_F(SettingsFile, AFullDiskKeepsTheOldFileAndReportsFailure)
{
    writeText("[Setting]\nSound=1\n");
    const SettingsStore store(path());
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit none = saved;
    none.rlim_cur = 0;
    // The signal is ignored so that passing the size limit makes the write fail instead of ending
    // the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    QString error;
    const bool written = store.update(
        "Setting", "Sound", "", [](const QString&) { return QString("0"); }, &error);
    // The limit and handler are restored before any check, so test output can be written again.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains(path())) << error.toStdString();
    EXPECT_EQ(fileText(), QByteArray("[Setting]\nSound=1\n"));
    // Hidden files are counted too, so a temporary with a dotted name would still be caught.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "temporary file left";
}
#endif

TEST_F(SettingsFile, UpdateChangesTheValueTheFileHoldsNow)
{
    writeText("[Serial]\nNext=7\n");
    const SettingsStore store(path());
    // Reads the current value as a number and returns it plus one: 7 becomes 8.
    const auto increment = [](const QString& current) { return QString::number(current.toInt() + 1); };
    ASSERT_TRUE(store.update("Serial", "Next", "0", increment));
    EXPECT_EQ(fileText(), QByteArray("[Serial]\nNext=8\n"));
    // Another program's change is what the next update starts from.
    writeText("[Serial]\nNext=20\n");
    ASSERT_TRUE(store.update("Serial", "Next", "0", increment));
    EXPECT_EQ(fileText(), QByteArray("[Serial]\nNext=21\n"));
    // A missing key starts from the default; no new value leaves the file as it is.
    QString seen;
    ASSERT_TRUE(store.update("Serial", "Other", "none", [&seen](const QString& current) {
        seen = current;
        // An empty optional means no new value, so nothing is written.
        return std::optional<QString>();
    }));
    EXPECT_EQ(seen, QStringLiteral("none"));
    EXPECT_EQ(fileText(), QByteArray("[Serial]\nNext=21\n"));
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsNotReplaced)
{
    // A folder where the file should be: writing one value would throw the rest away.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("Setting.ini")));
    const SettingsStore store(path());
    QString error;
    EXPECT_FALSE(store.update(
        "Setting", "Sound", "", [](const QString&) { return QString("0"); }, &error));
    EXPECT_TRUE(error.contains(QLatin1String("cannot be read"))) << error.toStdString();
    // The folder is still there and was not replaced.
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

// Reads keep the last parse of an unchanged file; an outside change must still show, including one
// that keeps the file's size.
TEST_F(SettingsFile, ChangesOfTheSameSizeByAnotherWriterAreSeen)
{
    const SettingsStore store(path());
    writeText("[Setting]\nLanguage=AAAA\n");
    EXPECT_EQ(store.read("Setting", "Language"), QStringLiteral("AAAA"));
    // Right after a read, within the same file time.
    writeText("[Setting]\nLanguage=BBBB\n");
    EXPECT_EQ(store.read("Setting", "Language"), QStringLiteral("BBBB"));

    // A settled file whose parse is kept, then rewritten in place by another program.
    QFile settled(path());
    ASSERT_TRUE(settled.open(QIODevice::ReadWrite));
    // Moving the time a minute back makes the file look settled, so the store may keep its parse
    // across the next two reads.
    ASSERT_TRUE(
        settled.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    settled.close();
    EXPECT_EQ(store.read("Setting", "Language"), QStringLiteral("BBBB"));
    EXPECT_EQ(store.read("Setting", "Language"), QStringLiteral("BBBB"));
    // A same-sized rewrite of the settled file must still be noticed.
    writeText("[Setting]\nLanguage=CCCC\n");
    EXPECT_EQ(store.read("Setting", "Language"), QStringLiteral("CCCC"));
    ASSERT_TRUE(store.write("Setting", "Language", "DDDD"));
    // A new store reads from disk, showing the write reached the file.
    EXPECT_EQ(SettingsStore(path()).read("Setting", "Language"), QStringLiteral("DDDD"));
    ASSERT_TRUE(QFile::remove(path()));
    // Once the file is removed, reads fall back to the default.
    EXPECT_EQ(store.read("Setting", "Language", "gone"), QStringLiteral("gone"));
}

TEST_F(SettingsFile, BytesInMemoryReadAndWriteAsTheFileDoes)
{
    // A byte-order mark, CRLF endings and a line that is not valid UTF-8.
    const QByteArray file("\xEF\xBB\xBF[Setting]\r\nSound=1\r\n\xFF odd line\r\n");
    writeText(file);
    const SettingsStore store(path());
    EXPECT_EQ(SettingsStore::valueIn(SettingsStore::parse(file), "setting", "SOUND"),
              store.read("setting", "SOUND"));
    // writtenTo must give the same bytes that store.write puts on disk, keeping the odd line byte
    // for byte.
    const QByteArray written = SettingsStore::writtenTo(file, "Setting", "Auto", "0");
    ASSERT_TRUE(store.write("Setting", "Auto", "0"));
    EXPECT_EQ(fileText(), written);
    EXPECT_TRUE(written.contains("\xFF odd line\r\n"));
}

TEST(SplitSetting, ItemsTrimmedEmptyKeptOrDropped)
{
    // Items are split on '|' and trimmed.
    EXPECT_EQ(splitSetting(" ERASE | WRITE |VERIFY ", true), (QStringList{"ERASE", "WRITE", "VERIFY"}));
    EXPECT_EQ(splitSetting("SPI FLASH||W25Q64", true), (QStringList{"SPI FLASH", "", "W25Q64"}));
    // The second argument decides whether empty items are kept.
    EXPECT_EQ(splitSetting("SPI FLASH||W25Q64", false), (QStringList{"SPI FLASH", "W25Q64"}));
    EXPECT_TRUE(splitSetting("", true).isEmpty());
    // Empty or blank input gives an empty list whichever way empties are handled.
    EXPECT_TRUE(splitSetting("  ", false).isEmpty());
}

TEST(ConfigFolder, OverrideWinsOverEnvironment)
{
    qputenv("KQ3857V_CONFIG_DIR", "/tmp/kq-env");
    EXPECT_EQ(configFolder(), QStringLiteral("/tmp/kq-env"));
    setConfigFolder(QStringLiteral("/tmp/kq-override/"));
    // The override wins over the environment variable, and its trailing slash is dropped.
    EXPECT_EQ(configFolder(), QStringLiteral("/tmp/kq-override"));
    EXPECT_EQ(settingsFilePath(), QStringLiteral("/tmp/kq-override/Setting.ini"));
    // An empty override clears it; the variable is then unset so later tests see neither, and the
    // folder still falls back to a non-empty one.
    setConfigFolder(QString());
    qunsetenv("KQ3857V_CONFIG_DIR");
    EXPECT_FALSE(configFolder().isEmpty());
}
