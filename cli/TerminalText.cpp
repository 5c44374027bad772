/*
 * Escapes, one UTF-16 code unit at a time, the characters a terminal would act on, and leaves
 * every other unit as it is.
 */
#include "cli/TerminalText.h"

namespace kq::cli {
namespace {

bool reordersText(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

QString hexDigits(char16_t c, int width)
{
    return QString::number(unsigned(c), 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

} // namespace

QString terminalText(QStringView text, LineBreaks lineBreaks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\n' && lineBreaks == LineBreaks::Keep)
            out += qc;
        else if (c < 0x20 || c == 0x7F)
            out += QLatin1String("\\x") + hexDigits(c, 2);
        else if ((c >= 0x80 && c <= 0x9F) || reordersText(c))
            out += QLatin1String("\\u") + hexDigits(c, 4);
        else
            out += qc;
    }
    return out;
}

} // namespace kq::cli
