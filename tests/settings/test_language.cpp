#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kq;

namespace {

class LanguageFolder : public ::testing::Test
{
protected:
    void addFile(const QString& fileName, const QString& text)
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("Language")));
        ASSERT_TRUE(test::writeFile(m_dir.filePath(QStringLiteral("Language/") + fileName),
                                    CMultiLanguage::encodeLanguageFile(text)));
    }
    SettingsStore settings() const { return SettingsStore(m_dir.filePath(QStringLiteral("Setting.ini"))); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(LanguageFolder, FirstStartWritesEnglishAndFindsNoFile)
{
    CMultiLanguage lang(m_dir.path());
    EXPECT_EQ(settings().read("Setting", "Language"), QStringLiteral("English"));
    EXPECT_EQ(lang.languageName(), QStringLiteral("English"));
    EXPECT_TRUE(lang.languageFile().isEmpty());
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_CHECKSUM", "Checksum"), QStringLiteral("Checksum"));
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_WRITE"), QString());
}

TEST_F(LanguageFolder, SelectsByExactNameAndKeepsTheChoice)
{
    addFile("a.ini", "[Setting]\nLanguage=English\n[SPECIAL_STRING]\nIDS_WRITE=Writting..\n");
    addFile("b.ini", "[Setting]\nLanguage=Deutsch\n[SPECIAL_STRING]\nIDS_WRITE=Schreiben..\n"
                     "IDS_ID_INFO=Hersteller: 0x%X\\nGerät: 0x%X\n");
    CMultiLanguage lang(m_dir.path());
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_WRITE"), QStringLiteral("Writting.."));

    EXPECT_FALSE(lang.selectLanguage(QStringLiteral("deutsch"))); // case-sensitive
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_WRITE"), QStringLiteral("Writting.."));
    EXPECT_EQ(settings().read("Setting", "Language"), QStringLiteral("deutsch")); // stored anyway

    EXPECT_TRUE(lang.selectLanguage(QStringLiteral("Deutsch")));
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_WRITE"), QStringLiteral("Schreiben.."));
    EXPECT_EQ(lang.languageString("special_string", "ids_id_info"),
              QStringLiteral("Hersteller: 0x%X\nGerät: 0x%X"));
    // A key the file lacks gives the default, not the English text.
    EXPECT_EQ(lang.languageString("SPECIAL_STRING", "IDS_READ", "dflt"), QStringLiteral("dflt"));

    CMultiLanguage again(m_dir.path());
    EXPECT_EQ(again.languageName(), QStringLiteral("Deutsch"));
    EXPECT_TRUE(again.languageFile().endsWith(QLatin1String("b.ini")));
}

TEST_F(LanguageFolder, DuplicateNamesAreListedTwiceAndTheFirstFileWins)
{
    addFile("1.x.ini", "[Setting]\nLanguage=X\n[S]\nK=first\n");
    addFile("2.x.ini", "[Setting]\nLanguage=X\n[S]\nK=second\n");
    addFile("3.none.ini", "[Other]\nK=v\n");
    CMultiLanguage lang(m_dir.path());
    EXPECT_EQ(lang.enumerateLanguages(), (QStringList{"X", "X"}));
    EXPECT_TRUE(lang.selectLanguage(QStringLiteral("X")));
    EXPECT_EQ(lang.languageString("S", "K"), QStringLiteral("first"));
}

TEST_F(LanguageFolder, BytesInMemorySelectAsTheFolderFileDoes)
{
    addFile("a.ini", "[Setting]\nLanguage=English\n[S]\nK=from the folder\n");
    CMultiLanguage lang(m_dir.path());
    const QString path = m_dir.filePath(QStringLiteral("Language/b.ini"));
    const QByteArray deutsch =
        CMultiLanguage::encodeLanguageFile("[Setting]\nLanguage=Deutsch\n[S]\nK=aus dem Speicher\n");

    // Bytes naming another language change nothing but the name asked for.
    EXPECT_FALSE(lang.selectLanguageFile(path, deutsch, QStringLiteral("Français"), false));
    EXPECT_EQ(lang.languageString("S", "K"), QStringLiteral("from the folder"));
    EXPECT_EQ(settings().read("Setting", "Language"), QStringLiteral("English")); // not remembered

    EXPECT_TRUE(lang.selectLanguageFile(path, deutsch, QStringLiteral("Deutsch")));
    EXPECT_EQ(lang.languageString("S", "K"), QStringLiteral("aus dem Speicher"));
    EXPECT_EQ(lang.languageFile(), path);
    EXPECT_EQ(settings().read("Setting", "Language"), QStringLiteral("Deutsch"));

    // An empty name means the stored one, as for the folder; bytes without a name never match.
    EXPECT_TRUE(lang.selectLanguageFile(path, deutsch, QString(), false));
    EXPECT_FALSE(
        lang.selectLanguageFile(path, CMultiLanguage::encodeLanguageFile("[S]\nK=v\n"), QString(), false));
}

TEST_F(LanguageFolder, BuiltInLanguagesAreInstalledOnlyIntoAnEmptyFolder)
{
    CMultiLanguage lang(m_dir.path());
    ASSERT_TRUE(lang.installBuiltInLanguages());
    for (const char* name : {"1.English.ini", "2.Simplified Chinese.ini", "3.Traditional Chinese.ini"})
        EXPECT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("Language/") + QLatin1String(name)))) << name;
    EXPECT_EQ(lang.enumerateLanguages(), (QStringList{"English", "简体中文", "繁體中文"}));
    EXPECT_FALSE(lang.installBuiltInLanguages());
}

// A built-in language by its ASCII name or locale code: the file that names itself so, the
// name its file gives kept (and stored) as the choice. A file that bears the very word wins.
TEST_F(LanguageFolder, BuiltInLanguagesAnswerToTheirAsciiNameAndLocaleCode)
{
    CMultiLanguage lang(m_dir.path());
    ASSERT_TRUE(lang.installBuiltInLanguages());
    const struct
    {
        const char* asked;
        const char* chosen;
    } cases[] = {
        {"SimplifiedChinese", "简体中文"},
        {"simplifiedchinese", "简体中文"},
        {"zh_CN", "简体中文"},
        {"zh-CN", "简体中文"},
        {"TraditionalChinese", "繁體中文"},
        {"zh_TW", "繁體中文"},
        {"zh-tw", "繁體中文"},
        {"en", "English"},
        {"English", "English"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(lang.selectLanguage(QString::fromUtf8(c.asked)));
        EXPECT_EQ(lang.languageName(), QString::fromUtf8(c.chosen));
        EXPECT_EQ(settings().read("Setting", "Language"), QString::fromUtf8(c.chosen));
    }
    for (const char* word : {"zh", "Chinese", "zh_HK", "fr"})
        EXPECT_FALSE(lang.selectLanguage(QString::fromUtf8(word), false)) << word;

    addFile("4.own.ini", "[Setting]\nLanguage=zh_CN\n[S]\nK=own\n");
    ASSERT_TRUE(lang.selectLanguage(QStringLiteral("zh_CN"), false));
    EXPECT_EQ(lang.languageName(), QStringLiteral("zh_CN"));
    EXPECT_EQ(lang.languageString("S", "K"), QStringLiteral("own"));
}

TEST(LanguageFileCodec, Utf16WithBomAndCrlf)
{
    const QByteArray bytes =
        CMultiLanguage::encodeLanguageFile(QStringLiteral("[Setting]\nLanguage=简体中文\n"));
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(bytes.mid(2, 4), QByteArray("[\0S\0", 4));
    EXPECT_TRUE(bytes.contains(QByteArray("\r\0\n\0", 4)));
    EXPECT_EQ(CMultiLanguage::decodeLanguageFile(bytes),
              QStringLiteral("[Setting]\r\nLanguage=简体中文\r\n"));
    // UTF-8 files are accepted too, and broken UTF-16 decodes with replacement characters.
    EXPECT_EQ(CMultiLanguage::decodeLanguageFile("\xEF\xBB\xBFK=v"), QStringLiteral("K=v"));
    const QString broken = CMultiLanguage::decodeLanguageFile(QByteArray("\xFF\xFE\x00\xD8K\x00", 6));
    EXPECT_TRUE(broken.contains(QChar(0xFFFD)));
}
