#include "cli/CliContext.h"
#include "app/CommandLine.h"
#include "cli/CliOptions.h"
#include "cli/ProgressPrinter.h"
#include "app/SessionArguments.h"
#include "settings/AppPaths.h"

#include <QCoreApplication>

#include <csignal>

using namespace kq;
using namespace kq::cli;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's log lines reach stderr only with --verbose (set once the line is parsed).
    setLogRules(false);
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
