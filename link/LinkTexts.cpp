#include "link/LinkTexts.h"

#include "settings/CMultiLanguage.h"

#include <cstring>
#include <vector>

namespace kq {
namespace {

struct KeyText
{
    const char* key;
    const char* english;
};

// The spelling of these texts is the program's own, typos included: language files and users'
// habits refer to them.
constexpr KeyText kTexts[] = {
    {"IDS_ERASE", "Erasing.."},
    {"IDS_WRITE", "Writting.."},
    {"IDS_READ", "Reading.."},
    {"IDS_VERIFY", "Verifying.."},
    {"IDS_WAITFORCON", "Waiting for connection.."},
    {"IDS_TIMEOUT", "Timeout!"},
    {"IDS_UNRECOGNIZED_ID", "Unrecognized chip model!"},
    {"IDS_ID_INFO", "Manufacturer ID: 0x%X\nDevice ID: 0x%X"},
    {"IDS_FAIL", "Error"},
    {"IDS_DEVICE_OK", "Device is connected!"},
    {"IDS_DEVICE_NC", "Device is not connected!"},
};

} // namespace

QString englishLinkText(const char* key)
{
    for (const KeyText& t : kTexts) {
        if (std::strcmp(t.key, key) == 0)
            return QString::fromLatin1(t.english);
    }
    return QString();
}

QString linkText(const CMultiLanguage* texts, const char* key)
{
    if (texts)
        return texts->languageString(QStringLiteral("SPECIAL_STRING"), QString::fromLatin1(key), QString());
    return englishLinkText(key);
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
        const QChar conversion = pattern.at(i + 1);
        if (conversion == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        const bool known = conversion == QLatin1Char('X') || conversion == QLatin1Char('x') || conversion == QLatin1Char('d')
                           || conversion == QLatin1Char('u');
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
        ++i;
    }
    return out;
}

} // namespace kq
