/*
 * Reads and writes the hex editor's display settings as five keys of section "Edit" in a
 * SettingsStore, and converts the decimal numbers and hex colours those keys hold.
 * readEditorSettings starts from current and parses each key with settingNumber, settingColour and
 * flag. Each key that is missing or malformed falls back to the HexEditorSettings defaults.
 * writeEditorSettings writes the same "|"-joined forms that readEditorSettings takes apart.
 */
#include "buffer/HexEditorSettings.h"

#include "buffer/HexDigit.h"
#include "settings/SettingsStore.h"

#include <QStringList>

namespace kq {
namespace {

const QString kSection = QStringLiteral("Edit");

bool flag(const QString& text)
{
    // Any nonzero number counts as set, so "2" or "-1" is true; text without leading digits is 0
    // and therefore false.
    return settingNumber(text) != 0;
}

} // namespace

long long settingNumber(const QString& text)
{
    qsizetype i = 0;
    // Leading whitespace is skipped, so " 12" reads as 12.
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    // One sign may follow the blanks: "-12" gives -12, "+7" gives 7, and a lone "-" gives 0
    // because no digits follow.
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    long long value = 0;
    // Capped well above any valid value, so a long run of digits cannot overflow.
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        value = std::min(value * 10 + (text[i].unicode() - '0'), 1LL << 40);
    // The cap applies to the magnitude, so the result stays within -2^40 ... 2^40; reading stops
    // at the first non-digit, so "16abc" is 16.
    return negative ? -value : value;
}

std::uint32_t settingColour(const QString& text)
{
    const QString t = text.trimmed();
    // An optional "0x" prefix in either case is skipped; the loop then stops at the first
    // character hexDigitValue rejects.
    qsizetype i = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? 2 : 0;
    std::uint64_t value = 0;
    for (int d; i < t.size() && (d = hexDigitValue(t[i])) >= 0; ++i)
        value = ((value << 4) | std::uint64_t(d)) & 0xFFFFFFFFull;
    return std::uint32_t(value) & 0xFFFFFFu;
}

QString settingColourText(std::uint32_t colour)
{
    // Base 16 without padding: 0x0000FF becomes "FF" and 0 becomes "0".
    return QString::number(colour & 0xFFFFFFu, 16).toUpper();
}

QString colourRgbText(std::uint32_t colour)
{
    const auto two = [](std::uint32_t v) {
        return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0'));
    };
    // The low byte is red in the 0x00BBGGRR form, so it is printed first: 0x408000 gives
    // "#008040". Each byte is padded to two digits.
    return (QLatin1Char('#') + two(colour) + two(colour >> 8) + two(colour >> 16)).toUpper();
}

HexEditorSettings readEditorSettings(const SettingsStore& store, bool useDefaults,
                                     const HexEditorSettings& current)
{
    const HexEditorSettings defaults;
    HexEditorSettings s = current;
    const auto read = [&](const char* key) {
        // With useDefaults the store is never read, and every key is taken as an empty string.
        return useDefaults ? QString() : store.read(kSection, QLatin1String(key));
    };
    // Columns and section sizes outside 1 ... 100, such as "0" or "150", fall back to the default
    // and not to current's value.
    const auto inRange = [](long long v) { return v >= 1 && v <= 100; };

    const QString columns = read("Columns");
    s.columns =
        !useDefaults && inRange(settingNumber(columns)) ? int(settingNumber(columns)) : defaults.columns;
    const QString sections = read("Sections");
    s.sectionSize = !useDefaults && inRange(settingNumber(sections)) ? int(settingNumber(sections))
                                                                     : defaults.sectionSize;

    const QStringList data = splitSetting(read("Data"), false);
    // A list with any other part count resets all three fields to their defaults together.
    if (data.size() != 3) {
        s.unitDigits = defaults.unitDigits;
        s.dataBack = defaults.dataBack;
        s.dataFore = defaults.dataFore;
    } else {
        const long long unit = settingNumber(data[0]);
        // A unit width other than 2, 4 or 8 keeps current's width, while the two colours from the
        // same list are still taken.
        if (unit == 2 || unit == 4 || unit == 8)
            s.unitDigits = int(unit);
        s.dataBack = settingColour(data[1]);
        s.dataFore = settingColour(data[2]);
    }

    const QStringList ascii = splitSetting(read("Ascii"), false);
    if (ascii.size() != 4) {
        s.showAscii = defaults.showAscii;
        s.showUnicode = defaults.showUnicode;
        s.asciiBack = defaults.asciiBack;
        s.asciiFore = defaults.asciiFore;
    } else {
        // Each flag is any nonzero number (see flag).
        s.showAscii = flag(ascii[0]);
        s.showUnicode = flag(ascii[1]);
        s.asciiBack = settingColour(ascii[2]);
        s.asciiFore = settingColour(ascii[3]);
    }

    const QStringList address = splitSetting(read("Address"), false);
    if (address.size() != 4) {
        s.showAddress = defaults.showAddress;
        s.addressDigits = defaults.addressDigits;
        s.addressBack = defaults.addressBack;
        s.addressFore = defaults.addressFore;
    } else {
        s.showAddress = flag(address[0]);
        const long long digits = settingNumber(address[1]);
        // An address width other than 4 or 8 keeps current's width.
        if (digits == 4 || digits == 8)
            s.addressDigits = int(digits);
        s.addressBack = settingColour(address[2]);
        s.addressFore = settingColour(address[3]);
    }
    return s;
}

bool writeEditorSettings(const SettingsStore& store, const HexEditorSettings& s)
{
    const QString bar = QStringLiteral("|");
    const auto number = [](long long v) { return QString::number(v); };
    // &= goes on writing the remaining keys after a failed write, and the result is false if any
    // write failed.
    bool ok = store.write(kSection, QStringLiteral("Columns"), number(s.columns));
    ok &= store.write(kSection, QStringLiteral("Sections"), number(s.sectionSize));
    // With the defaults this writes "2|FFFFFF|408000".
    ok &= store.write(kSection, QStringLiteral("Data"),
                      number(s.unitDigits) + bar + settingColourText(s.dataBack) + bar +
                          settingColourText(s.dataFore));
    ok &= store.write(kSection, QStringLiteral("Ascii"),
                      number(s.showAscii) + bar + number(s.showUnicode) + bar +
                          settingColourText(s.asciiBack) + bar + settingColourText(s.asciiFore));
    ok &= store.write(kSection, QStringLiteral("Address"),
                      number(s.showAddress) + bar + number(s.addressDigits) + bar +
                          settingColourText(s.addressBack) + bar + settingColourText(s.addressFore));
    return ok;
}

} // namespace kq
