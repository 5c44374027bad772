#include "cli/CliContext.h"
#include "cli/CommandLine.h"
#include "cli/CliOptions.h"
#include "cli/ProgressPrinter.h"
#include "settings/AppPaths.h"

#include <QCoreApplication>
#include <QLoggingCategory>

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
    return runCommandLine(args);
}
