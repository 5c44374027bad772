/*
 * Parses argument lists against a table of OptionSpec entries into a CommandLine, and formats that
 * table as help text. parseCommandLine walks the words once, looks each option up by long or short
 * name, and records it through CommandLine::add, which keeps values in a multi-hash and option
 * names in order of appearance. The first error stops parsing and leaves ok false.
 */
#include "app/CommandLine.h"

namespace kq {

QString CommandLine::value(const QString& name) const
{
    // QMultiHash::value gives the most recently inserted value.
    return m_values.value(name);
}

QStringList CommandLine::values(const QString& name) const
{
    // QMultiHash::values lists the newest value first, so reversing gives the order given: "--x a
    // --x b" yields [a, b].
    QStringList v = m_values.values(name);
    std::reverse(v.begin(), v.end());
    return v;
}

void CommandLine::add(const QString& name, const QString& value)
{
    m_values.insert(name, value);
    // One entry per occurrence, so a repeated option appears in given() once for each time it was
    // given.
    m_order << name;
}

namespace {

const OptionSpec* findLong(std::span<const OptionSpec> options, QStringView name)
{
    for (const OptionSpec& o : options) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

const OptionSpec* findShort(std::span<const OptionSpec> options, QChar c)
{
    for (const OptionSpec& o : options) {
        if (o.shortName != 0 && c == QLatin1Char(o.shortName))
            return &o;
    }
    return nullptr;
}

} // namespace

ParseResult parseCommandLine(const QStringList& args, std::span<const OptionSpec> options)
{
    ParseResult r;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A lone "-" counts as a positional word, not as an option.
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            r.line.positional << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }

        const OptionSpec* spec = nullptr;
        QString inlineValue;
        bool hasInline = false;
        QString shown;
        if (a.startsWith(QLatin1String("--"))) {
            // The split is at the first '=', so "--out=a=b" gives the name "out" and the value
            // "a=b".
            QStringView body = QStringView(a).mid(2);
            const qsizetype eq = body.indexOf(QLatin1Char('='));
            if (eq >= 0) {
                inlineValue = body.mid(eq + 1).toString();
                hasInline = true;
                body = body.left(eq);
            }
            spec = findLong(options, body);
            shown = QLatin1String("--") + body.toString();
        } else {
            // Everything after the letter is the inline value, so "-o5" gives "5"; short switches
            // cannot be bundled, since "-ab" hands "b" to a switch and fails.
            if (a.size() > 2) {
                inlineValue = a.mid(2);
                hasInline = true;
            }
            spec = findShort(options, a.at(1));
            shown = a.left(2);
        }
        if (!spec) {
            r.error = QStringLiteral("unknown option '%1'").arg(shown);
            return r;
        }

        const QString name = QLatin1String(spec->name);
        // The check uses the long name, so "-o" followed by "--out" counts as the same option
        // given twice.
        if (!spec->repeatable && r.line.has(name)) {
            r.error = QStringLiteral("option '%1' given twice").arg(shown);
            return r;
        }
        if (!spec->valueName) {
            if (hasInline) {
                r.error = QStringLiteral("option '%1' takes no value").arg(shown);
                return r;
            }
            r.line.add(name, QString());
            continue;
        }
        if (hasInline) {
            r.line.add(name, inlineValue);
        } else if (i + 1 < args.size()) {
            // The next word is taken as the value even when it starts with a dash: "--out -x"
            // gives the value "-x".
            r.line.add(name, args[++i]);
        } else {
            r.error = QStringLiteral("option '%1' needs a value").arg(shown);
            return r;
        }
    }
    r.ok = true;
    return r;
}

QString describeOptions(std::span<const OptionSpec> options)
{
    QString out;
    for (const OptionSpec& o : options) {
        if (o.hidden)
            continue;
        QString left = QStringLiteral("  ");
        left += o.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(o.shortName)) : QStringLiteral("    ");
        left += QLatin1String("--") + QLatin1String(o.name);
        if (o.valueName)
            left += QLatin1Char(' ') + QLatin1String(o.valueName);
        // Text up to 29 characters shares its line with the help at column 30; longer text puts
        // the help on the next line, indented 30.
        if (left.size() < 30)
            out += left.leftJustified(30) + QLatin1String(o.help) + QLatin1Char('\n');
        else
            out += left + QLatin1Char('\n') + QString(30, QLatin1Char(' ')) + QLatin1String(o.help) +
                   QLatin1Char('\n');
    }
    return out;
}

} // namespace kq
