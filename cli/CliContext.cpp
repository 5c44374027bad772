/*
 * Holds what every command shares: the parsed line, UTF-8 streams on standard output and standard
 * error, catalogue loading, and error printing that ends in an exit status. sendMessagesToStderr
 * moves out onto standard error when standard output must carry data. fileUsedAsFolder and
 * fileError rewrite a file reader's error so it names the path as typed.
 */
#include "cli/CliContext.h"

#include "cli/TerminalText.h"
#include "settings/AppPaths.h"

#include <QFileInfo>

#include <cstdio>

namespace kq::cli {

CliContext::CliContext(const CommandLine& l) : line(l), out(stdout), err(stderr)
{
    // Both streams are set to UTF-8, so text from the catalogue and from files is written in one
    // known encoding.
    out.setEncoding(QStringConverter::Utf8);
    err.setEncoding(QStringConverter::Utf8);
}

bool CliContext::loadCatalogue(ChipCatalogue& catalogue)
{
    const QString path = line.has(QStringLiteral("catalogue")) ? line.value(QStringLiteral("catalogue"))
                                                               : findDataFile(QStringLiteral("device.dat"));
    if (!QFileInfo(path).isFile() || !catalogue.loadCatalogue(path)) {
        err << "kq3857v-cli: cannot read the chip catalogue '" << terminalText(path) << "'\n";
        err.flush();
        return false;
    }
    return true;
}

void CliContext::sendMessagesToStderr()
{
    // Text already queued for standard output is flushed there first, so it keeps its place
    // instead of moving to standard error.
    out.flush();
    // The file is opened on the first call only, and later calls reuse it.
    if (!m_stderr.isOpen())
        m_stderr.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    out.setDevice(&m_stderr);
    out.setEncoding(QStringConverter::Utf8);
}

QString fileUsedAsFolder(const QString& path)
{
    if (path == QLatin1String("-"))
        return {};
    // Walks up path's folders until one exists. For "d/a.bin/x/y.hex" it tries "d/a.bin/x", which
    // does not exist, then "d/a.bin", a file, which is returned. An existing folder ends the walk
    // with an empty result, as do "." and a path with no folder part.
    for (QString part = QFileInfo(path).path(); !part.isEmpty() && part != QLatin1String(".");) {
        const QFileInfo info(part);
        if (info.exists())
            return info.isDir() ? QString() : part;
        const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
        part = slash > 0 ? part.left(slash) : QString();
    }
    return {};
}

QString fileError(const QString& error, const QString& path)
{
    if (const QString file = fileUsedAsFolder(path); !file.isEmpty())
        return QStringLiteral("%1: '%2' is a file, not a folder").arg(path, file);
    const QString name = QFileInfo(path).fileName();
    // For path "dir/x.hex" and error "x.hex: cannot open", this gives "dir/x.hex: cannot open". A
    // path given as its file name alone keeps the error as it is.
    if (name != path && error.startsWith(name + QLatin1Char(':')))
        return path + error.mid(name.size());
    return error;
}

int CliContext::usageError(const QString& message)
{
    err << "kq3857v-cli: " << terminalText(message) << "\n"
        << "Try 'kq3857v-cli --help' for more information.\n";
    err.flush();
    return ExitUsage;
}

int CliContext::fail(const QString& message, int status)
{
    err << "kq3857v-cli: " << terminalText(message) << "\n";
    err.flush();
    return status;
}

} // namespace kq::cli
