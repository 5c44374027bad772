#include "settings/SpecialStrings.h"

#include "settings/CMultiLanguage.h"
#include "settings/IniDocument.h"

#include <vector>

namespace kq {
namespace {

constexpr int kEnglishResource = 148;

// The built-in English language file is the one place the English texts are written; the
// fallback reads it rather than keeping a copy that could drift from it.
const IniDocument& builtInEnglish()
{
    // Parsed on first use. Worker threads ask for texts too: the initialisation of a function-local
    // static happens exactly once even when they race, and the document is only read afterwards.
    static const IniDocument english(CMultiLanguage::builtInLanguageText(kEnglishResource));
    return english;
}

} // namespace

QString englishText(const char* key)
{
    if (!key)
        return {};
    return CMultiLanguage::shownText(
        builtInEnglish().value(QStringLiteral("SPECIAL_STRING"), QString::fromLatin1(key)));
}

QString specialString(const CMultiLanguage* texts, const char* key)
{
    if (!texts)
        return englishText(key);
    return texts->languageString(QStringLiteral("SPECIAL_STRING"), QString::fromLatin1(key));
}

QString formatNumbers(const QString& pattern, std::initializer_list<std::uint32_t> numbers)
{
    const std::vector<std::uint32_t> args(numbers);
    std::size_t next = 0;
    QString out;
    out.reserve(pattern.size() + 16);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        // An optional zero flag and width: "%08X".
        qsizetype at = i + 1;
        const bool zeroPad = pattern.at(at) == QLatin1Char('0');
        if (zeroPad)
            ++at;
        int width = 0;
        while (at < pattern.size() && pattern.at(at).isDigit() && width < 100)
            width = width * 10 + pattern.at(at++).digitValue();
        if (at >= pattern.size()) {
            out += c;
            continue;
        }
        const QChar conversion = pattern.at(at);
        if (conversion == QLatin1Char('%') && at == i + 1) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        const bool known = conversion == QLatin1Char('X') || conversion == QLatin1Char('x') ||
                           conversion == QLatin1Char('d') || conversion == QLatin1Char('u');
        if (!known || next >= args.size()) {
            out += c;
            continue;
        }
        const std::uint32_t v = args[next++];
        QString number;
        if (conversion == QLatin1Char('X'))
            number = QString::number(v, 16).toUpper();
        else if (conversion == QLatin1Char('x'))
            number = QString::number(v, 16);
        else
            number = QString::number(v);
        out += number.rightJustified(width, zeroPad ? QLatin1Char('0') : QLatin1Char(' '));
        i = at;
    }
    return out;
}

QString fillTexts(const QString& pattern, const QStringList& values)
{
    QString out;
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype at = pattern.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        out += pattern.mid(from, at - from) + value;
        from = at + 2;
    }
    return out + pattern.mid(from);
}

} // namespace kq
