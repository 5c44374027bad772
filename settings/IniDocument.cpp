#include "settings/IniDocument.h"

#include <algorithm>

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

IniDocument::IniDocument(const QString& text) : m_text(text)
{
    // Split by hand: a regular expression matches nothing at all in a text that holds an unpaired
    // surrogate, which would make the whole text one line. Line ends are found by the string
    // search rather than a look at every character, which is several times faster on long lines.
    const QStringView t(m_text);
    // Filled through a pointer: an append checks for room every time, which costs more than the
    // search for the line end.
    m_lines.resize(t.count(QLatin1Char('\n')) + t.count(QLatin1Char('\r')) + 1);
    QStringView* out = m_lines.data();
    qsizetype start = 0;
    qsizetype lf = t.indexOf(QLatin1Char('\n'));
    qsizetype cr = t.indexOf(QLatin1Char('\r'));
    while (start < t.size()) {
        if (lf >= 0 && lf < start)
            lf = t.indexOf(QLatin1Char('\n'), start);
        if (cr >= 0 && cr < start)
            cr = t.indexOf(QLatin1Char('\r'), start);
        const qsizetype end = lf < 0 ? cr : cr < 0 ? lf : std::min(lf, cr);
        if (end < 0)
            break;
        *out++ = t.sliced(start, end - start);
        const bool crlf = end == cr && end + 1 < t.size() && t[end + 1] == QLatin1Char('\n');
        start = end + (crlf ? 2 : 1);
    }
    // A final line end leaves no line of its own.
    if (start < t.size())
        *out++ = t.sliced(start);
    m_lines.resize(out - m_lines.constData());
    findHeaders();
}

void IniDocument::findHeaders()
{
    m_headers.clear();
    QStringView name;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (sectionName(line(i), &name))
            m_headers << i;
    }
}

qsizetype IniDocument::findSection(const QString& section, qsizetype* end) const
{
    QStringView name;
    for (qsizetype h = 0; h < m_headers.size(); ++h) {
        const qsizetype i = m_headers[h];
        if (sectionName(line(i), &name) && name.compare(section, Qt::CaseInsensitive) == 0) {
            *end = h + 1 < m_headers.size() ? m_headers[h + 1] : m_lines.size();
            return i;
        }
    }
    return -1;
}

QString IniDocument::value(const QString& section, const QString& key, bool* found) const
{
    if (found)
        *found = false;
    qsizetype end = 0;
    const qsizetype start = findSection(section, &end);
    if (start < 0)
        return {};
    QStringView k, v;
    for (qsizetype i = start + 1; i < end; ++i) {
        if (keyValue(line(i), &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0) {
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
    const QString text = key + QLatin1Char('=') + clean;

    qsizetype end = 0;
    const qsizetype start = findSection(section, &end);
    if (start >= 0) {
        QStringView k;
        qsizetype lastContent = start;
        qsizetype replaced = -1;
        for (qsizetype i = start + 1; i < end && replaced < 0; ++i) {
            if (keyValue(line(i), &k, nullptr) && k.compare(key, Qt::CaseInsensitive) == 0)
                replaced = i;
            else if (!line(i).trimmed().isEmpty())
                lastContent = i;
        }
        if (replaced >= 0) {
            m_lines[replaced] = written(text);
            lineChanged(replaced, false);
            return;
        }
        // After the section's last non-blank line, so that a blank line before the next section stays.
        m_lines.insert(lastContent + 1, written(text));
        lineChanged(lastContent + 1, true);
        return;
    }
    m_lines.append(written(QLatin1Char('[') + section + QLatin1Char(']')));
    lineChanged(m_lines.size() - 1, false);
    m_lines.append(written(text));
    lineChanged(m_lines.size() - 1, false);
}

void IniDocument::lineChanged(qsizetype index, bool inserted)
{
    if (inserted) {
        for (qsizetype& h : m_headers)
            h += h >= index;
    }
    // A written key line may look like a header ("[a]=b" is one); the line it replaced was none.
    QStringView name;
    if (sectionName(line(index), &name))
        m_headers.insert(std::lower_bound(m_headers.cbegin(), m_headers.cend(), index) - m_headers.cbegin(),
                         index);
}

QStringView IniDocument::written(const QString& text)
{
    m_written << text;
    return m_written.constLast();
}

QString IniDocument::toText(const QString& lineEnd) const
{
    qsizetype size = 0;
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        size += line(i).size() + lineEnd.size();
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        text += line(i);
        text += lineEnd;
    }
    return text;
}

} // namespace kq
