/*
 * Gives the programmer link its user-visible texts, taken from a language when one is given and
 * otherwise from the built-in English, and fills numbers into message patterns. formatNumbers
 * reads the pattern itself instead of passing it to printf. It copies text as it goes and replaces
 * only the conversions it knows, taking the numbers in order.
 */
#include "link/LinkTexts.h"

#include "settings/SpecialStrings.h"

#include <vector>

namespace kq {

QString englishLinkText(const char* key)
{
    return englishText(key);
}

QString linkText(const CMultiLanguage* texts, const char* key)
{
    return specialString(texts, key);
}

// Example: "Chip %X at %u%%" with {0x1A, 7} gives "Chip 1A at 7%".
QString formatNumbers(const QString& pattern, std::initializer_list<std::uint32_t> numbers)
{
    const std::vector<std::uint32_t> args(numbers);
    std::size_t next = 0;
    QString out;
    out.reserve(pattern.size() + 16);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A '%' at the very end of the pattern has no conversion letter and is copied as is.
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const QChar conversion = pattern.at(i + 1);
        if (conversion == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        const bool known = conversion == QLatin1Char('X') || conversion == QLatin1Char('x') || conversion == QLatin1Char('d')
                           || conversion == QLatin1Char('u');
        // For an unknown letter, or when no numbers are left, only the '%' is copied here. The
        // letter is copied on the next turn, so "%s" stays "%s".
        if (!known || next >= args.size()) {
            out += c;
            continue;
        }
        const std::uint32_t v = args[next++];
        if (conversion == QLatin1Char('X'))
            out += QString::number(v, 16).toUpper();
        else if (conversion == QLatin1Char('x'))
            out += QString::number(v, 16);
        else
            out += QString::number(v);
        // Skips the conversion letter that has just been replaced.
        ++i;
    }
    return out;
}

} // namespace kq
