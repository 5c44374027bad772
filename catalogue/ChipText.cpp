/*
 * Matches chip names against a filter with '*' and '?', and formats byte sizes and the
 * unrecognised-chip message.
 */
#include "catalogue/ChipText.h"

#include "settings/SpecialStrings.h"

namespace kq {

bool matchChipName(const QString& filter, const QString& name)
{
    // last holds the previous filter character handled, so only a mismatch right after a '*' may
    // skip a name character and try again.
    qsizetype f = 0;
    qsizetype n = 0;
    QChar last = QLatin1Char(' ');
    for (;;) {
        if (n >= name.size()) {
            const QStringView rest = QStringView(filter).mid(f);
            return rest.isEmpty() || rest == QLatin1String("*");
        }
        // A used-up filter with name left over matches, so "W25Q" matches "W25Q64".
        if (f >= filter.size())
            return true;

        const QChar fc = filter.at(f);
        if (fc == QLatin1Char('*')) {
            if (f == filter.size() - 1)
                return true;
            ++f;
            last = fc;
            continue;
        }
        if (fc == QLatin1Char('?')) {
            ++f;
            ++n;
            last = fc;
            continue;
        }

        qsizetype runEnd = f;
        while (runEnd < filter.size() && filter.at(runEnd) != QLatin1Char('*') &&
               filter.at(runEnd) != QLatin1Char('?'))
            ++runEnd;
        const QStringView run = QStringView(filter).mid(f, runEnd - f);
        const QStringView here = QStringView(name).mid(n, run.size());
        // The literal run up to the next wildcard must match at n, case-insensitive, yet only one
        // character is consumed. "*Q64" against "W25Q64FV" skips W, 2 and 5, then takes Q, 6 and
        // 4.
        if (here.compare(run, Qt::CaseInsensitive) == 0) {
            last = fc;
            ++f;
            ++n;
        } else if (last == QLatin1Char('*')) {
            ++n;
        } else {
            return false;
        }
    }
}

QString formatCapacityShort(std::uint32_t v)
{
    // Rounds down: 1536 gives "1KB".
    if (v < 1024)
        return QStringLiteral("%1B").arg(v);
    if (v > 1048575)
        return QStringLiteral("%1MB").arg(v / 1048576);
    return QStringLiteral("%1KB").arg(v / 1024);
}

QString formatSize(std::uint32_t v)
{
    // Uses the largest unit dividing exactly: 1536 gives "1536B", 1572864 gives "1536KB".
    if (v < 1024 || v % 1024 != 0)
        return QStringLiteral("%1B").arg(v);
    if (v < 1048576 || v % 1048576 != 0)
        return QStringLiteral("%1KB").arg(v / 1024);
    return QStringLiteral("%1MB").arg(v / 1048576);
}

QString formatCapacityWithOtp(std::uint32_t capacity, std::uint32_t otpSize, bool includeOtp)
{
    QString text = formatSize(capacity);
    if (includeOtp && otpSize != 0)
        text += QLatin1Char('+') + formatSize(otpSize);
    return text;
}

QString unrecognizedChipMessage(const std::array<std::uint8_t, 3>& id, const CMultiLanguage* texts)
{
    QString message = specialString(texts, "IDS_UNRECOGNIZED_ID");
    // A first ID byte of 0xFF returns the first text alone, without numbers.
    if (id[0] == 0xFF)
        return message;
    // The numbers are id[0] and id[1] << 8 | id[2]: ID bytes EF 40 18 give 0xEF and 0x4018.
    message += QLatin1String("\r\n\r\n") + specialString(texts, "IDS_ID_INFO");
    // The whole text is the pattern: a translation may place the numbers in its first part too.
    return formatNumbers(message, {std::uint32_t(id[0]), std::uint32_t(id[1]) << 8 | id[2]});
}

} // namespace kq
