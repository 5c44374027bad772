#pragma once

#include <QString>
#include <QStringView>

namespace kq::cli {

/// Text that comes from outside the program (chip, manufacturer and type names from the
/// catalogue, language texts, file names, error texts that quote them) made safe for a terminal:
/// a control character or a mark that reorders the line cannot move the cursor, clear the
/// screen, ring the bell or make one text look like another. C0 controls and DEL are shown as
/// \xHH ("\x1B" for ESC), C1 controls, the direction marks and embeddings (U+061C, U+200E, U+200F,
/// U+202A-U+202E, U+2066-U+2069) and the line and paragraph separators as \uHHHH, hex digits in
/// upper case. Every other character, Chinese text included, stays as it is; a backslash is not
/// doubled.
enum class LineBreaks
{
    Escape, ///< a name or a one-line message: a line feed is shown as \x0A too
    Keep,   ///< a language text written over several lines: its line feeds stay
};

QString terminalText(QStringView text, LineBreaks lineBreaks = LineBreaks::Escape);

} // namespace kq::cli
