#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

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
    /// The lines without their line ends; a line stays valid while the document is not changed.
    qsizetype lineCount() const { return m_lines.size(); }
    QStringView line(qsizetype i) const { return m_lines.constData()[i]; }

private:
    /// The lines are views of the parsed text, or of a line written since: a parse keeps the text
    /// once instead of a string per line, as documents are parsed far more often than changed and
    /// most of their lines are only ever looked at. Copies share the texts the views look at, and
    /// neither text is ever changed, so the views stay valid in every copy.
    /// A line of text written in place of a parsed one.
    QStringView written(const QString& text);

    /// Index of the section header line, or -1; end is the index of the line after the section.
    qsizetype findSection(const QString& section, qsizetype* end) const;
    /// Finds the section header lines of a parsed text.
    void findHeaders();
    /// Keeps the header lines known when the line at index was replaced or inserted.
    void lineChanged(qsizetype index, bool inserted);

    QString m_text;
    QList<QStringView> m_lines;
    QStringList m_written;
    /// Indices of the section header lines: a lookup walks these and its own section's lines
    /// rather than every line before it.
    QList<qsizetype> m_headers;
};

} // namespace kq
