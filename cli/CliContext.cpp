#include "cli/CliContext.h"

#include "cli/TerminalText.h"
#include "settings/AppPaths.h"

#include <QFileInfo>

#include <cstdio>

namespace kq::cli {

CliContext::CliContext(const CommandLine& l) : line(l), out(stdout), err(stderr)
{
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
    out.flush();
    if (!m_stderr.isOpen())
        m_stderr.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    out.setDevice(&m_stderr);
    out.setEncoding(QStringConverter::Utf8);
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
