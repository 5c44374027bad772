// The Chinese texts of the window are drawn with the CJK font the program depends on: every
// Chinese character of both built-in Chinese language files must have a glyph in it.

#include "settings/CMultiLanguage.h"

#include <QFontDatabase>
#include <QRawFont>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace kq {
namespace {

/// The font file fontconfig gives for the family, or empty.
QString fontFile(const QString& family)
{
    QProcess match;
    match.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"), family});
    if (!match.waitForFinished(10000) || match.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(match.readAllStandardOutput()).trimmed();
}

bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF)     // radicals, punctuation, kana, unified ideographs
           || (c >= 0xF900 && c <= 0xFAFF)  // compatibility ideographs
           || (c >= 0xFF00 && c <= 0xFFEF); // full-width forms (：，！)
}

TEST(FontCoverageTest, TheCjkFontHasAGlyphForEveryChineseCharacterOfTheWindow)
{
    const QString family = QStringLiteral("WenQuanYi Micro Hei");
    const QString file = fontFile(family);
    ASSERT_FALSE(file.isEmpty()) << "fontconfig is missing";
    ASSERT_TRUE(file.contains(QLatin1String("wqy-microhei"), Qt::CaseInsensitive))
        << "the font package fonts-wqy-microhei is not installed; fontconfig offers " << file.toStdString();
    const int id = QFontDatabase::addApplicationFont(file);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).contains(family));
    const QRawFont font(file, 16);
    ASSERT_TRUE(font.isValid());

    for (int resource : {149, 150}) {
        SCOPED_TRACE(resource);
        const QString text = CMultiLanguage::builtInLanguageText(resource);
        ASSERT_FALSE(text.isEmpty());
        QSet<char32_t> characters;
        for (char32_t c : text.toUcs4())
            if (isCjk(c))
                characters.insert(c);
        EXPECT_GT(characters.size(), 200) << "a Chinese language file";
        QStringList missing;
        for (char32_t c : characters)
            if (!font.supportsCharacter(c))
                missing << QString::fromUcs4(&c, 1) +
                               QStringLiteral(" U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'));
        EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1String(", ")).toStdString();
    }
}

} // namespace
} // namespace kq
