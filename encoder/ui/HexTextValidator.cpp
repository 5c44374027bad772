/*
 * Scans the text once, upper-casing a-f in place and allowing x or X only as the second character
 * after a leading 0; any other character refuses the whole text.
 */
#include "encoder/ui/HexTextValidator.h"

namespace kq {

HexTextValidator::HexTextValidator(QObject* parent) : QValidator(parent) {}

QValidator::State HexTextValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (i == 1 && input.at(0) == QLatin1Char('0') && (c == QLatin1Char('x') || c == QLatin1Char('X'))) {
            // X is stored lower case, so both spellings of the prefix read the same.
            input[i] = QLatin1Char('x');
            continue;
        }
        if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            input[i] = c.toUpper();
        else if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) &&
                 !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return Invalid;
    }
    return Acceptable;
}

} // namespace kq
