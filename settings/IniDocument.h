#pragma once

#include <QString>
#include <QStringList>

namespace kq {

/// An INI text kept line by line, so that writing a value changes only that value's line.
///
/// Rules: a line "[name]" opens a section; a line "key=value" holds a value. Section and key
/// names match without regard to letter case; names and values are read without leading and
/// trailing blanks. Lines starting with ';' or '#' are comments. When a section or a key occurs
/// twice, the first occurrence is the one read and written.
class IniDocument
{
public:
    IniDocument() = default;
    /// Parses a text; any line end (LF, CRLF, CR) is accepted.
    explicit IniDocument(const QString& text);

    /// The value of key in section; a missing section or key gives an empty text and found = false.
    QString value(const QString& section, const QString& key, bool* found = nullptr) const;

    /// Replaces the key's value in place, or appends the key at the end of its section, or appends
    /// the section with the key at the end of the text. Line breaks inside the value are replaced by
    /// blanks, so that a value can never add lines of its own.
    void setValue(const QString& section, const QString& key, const QString& value);

    /// The whole text, lines joined with lineEnd and ended with it.
    QString toText(const QString& lineEnd = QStringLiteral("\n")) const;

    bool isEmpty() const { return m_lines.isEmpty(); }

private:
    /// Index of the section header line, or -1.
    qsizetype findSection(const QString& section) const;

    QStringList m_lines;
};

} // namespace kq
