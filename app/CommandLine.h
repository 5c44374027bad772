#pragma once

#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <span>

namespace kq {

/// One option of a program's command line.
struct OptionSpec
{
    const char* name;      ///< long name without the dashes
    char shortName;        ///< 0 when there is none
    const char* valueName; ///< nullptr for a switch
    bool repeatable;
    const char* help;
    /// Left out of the help text (an internal name another spelling is turned into).
    bool hidden = false;
};

/// A parsed command line: positional words in order and the options given.
class CommandLine
{
public:
    QStringList positional;

    bool has(const QString& name) const { return m_values.contains(name); }
    /// The last value given for an option (empty when absent).
    QString value(const QString& name) const;
    /// Every value given for a repeatable option, in the order given.
    QStringList values(const QString& name) const;
    /// Names of every option given, in the order given.
    const QStringList& given() const { return m_order; }

    void add(const QString& name, const QString& value);

private:
    QMultiHash<QString, QString> m_values;
    QStringList m_order;
};

struct ParseResult
{
    bool ok = false;
    QString error; ///< a one-line message when !ok
    CommandLine line;
};

/// Parses arguments (without the program name): "--name value", "--name=value", "-x value",
/// switches, and "--" after which every word is positional. Unknown options, missing values,
/// values given to switches and a non-repeatable option given twice are errors.
ParseResult parseCommandLine(const QStringList& args, std::span<const OptionSpec> options);

/// The options part of the help text, one option a line (or two when the text is long).
QString describeOptions(std::span<const OptionSpec> options);

} // namespace kq
