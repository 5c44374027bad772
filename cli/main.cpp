#include "cli/CliContext.h"
#include "cli/CommandLine.h"
#include "cli/CliOptions.h"
#include "cli/ProgressPrinter.h"
#include "settings/AppPaths.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

using namespace kq;
using namespace kq::cli;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Warnings reach stderr; the library's informational messages only when asked for with
    // QT_LOGGING_RULES.
    // The file readers' warnings are the very errors their callers print: each is said once.
    QLoggingCategory::setFilterRules(QStringLiteral("kq.*.info=false\nkq.*.debug=false\nkq.files.warning=false"));
    installProgressAwareMessageHandler();
    QStringList args = app.arguments();
    args.removeFirst();
    const int status = runCommandLine(args);
    if (status == ExitBrokenPipe) {
        // Every session has ended (the programmer is closed); now end as a writer into a pipe
        // without a reader ends, quietly, whatever the parent left SIGPIPE set to.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return status;
}
