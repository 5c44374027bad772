#include "settings/IniDocument.h"

namespace kq {
namespace {

// The line helpers look at views of the line: a lookup walks every line of a section, and a copy
// of each line it only inspects would cost more than the lookup itself.

bool sectionName(QStringView line, QStringView* name)
{
    const QStringView t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

bool isComment(QStringView line)
{
    const QStringView t = line.trimmed();
    return t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

bool keyValue(QStringView line, QStringView* key, QStringView* value)
{
    if (isComment(line))
        return false;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    *key = line.left(eq).trimmed();
    if (value)
        *value = line.mid(eq + 1).trimmed();
    return true;
}

} // namespace

IniDocument::IniDocument(const QString& text)
{
    // Split by hand: a regular expression matches nothing at all in a text that holds an unpaired
    // surrogate, which would make the whole text one line.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        m_lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    m_lines << text.mid(start);
    // A final line end leaves one empty piece that is not a line of its own.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
}

qsizetype IniDocument::findSection(const QString& section) const
{
    QStringView name;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (sectionName(m_lines[i], &name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString IniDocument::value(const QString& section, const QString& key, bool* found) const
{
    if (found)
        *found = false;
    const qsizetype start = findSection(section);
    if (start < 0)
        return {};
    QStringView name, k, v;
    for (qsizetype i = start + 1; i < m_lines.size(); ++i) {
        if (sectionName(m_lines[i], &name))
            break;
        if (keyValue(m_lines[i], &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return v.toString();
        }
    }
    return {};
}

void IniDocument::setValue(const QString& section, const QString& key, const QString& value)
{
    QString clean = value;
    clean.replace(QLatin1String("\r\n"), QLatin1String(" "));
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = key + QLatin1Char('=') + clean;

    const qsizetype start = findSection(section);
    if (start < 0) {
        m_lines << (QLatin1Char('[') + section + QLatin1Char(']')) << line;
        return;
    }
    QStringView name, k;
    qsizetype lastContent = start;
    for (qsizetype i = start + 1; i < m_lines.size(); ++i) {
        if (sectionName(m_lines[i], &name))
            break;
        if (keyValue(m_lines[i], &k, nullptr) && k.compare(key, Qt::CaseInsensitive) == 0) {
            m_lines[i] = line;
            return;
        }
        if (!QStringView(m_lines[i]).trimmed().isEmpty())
            lastContent = i;
    }
    // After the section's last non-blank line, so that a blank line before the next section stays.
    m_lines.insert(lastContent + 1, line);
}

QString IniDocument::toText(const QString& lineEnd) const
{
    QString text;
    for (const QString& l : m_lines) {
        text += l;
        text += lineEnd;
    }
    return text;
}

} // namespace kq
