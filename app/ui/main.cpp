// The window program: kq3857v [--simulate ...]; its options are the session options both programs
// take (see --help).

#include "app/SessionArguments.h"
#include "app/ui/CQD17Dlg.h"
#include "app/ui/WindowOptions.h"
#include "settings/AppPaths.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

namespace {

void printError(const QString& message)
{
    std::fprintf(stderr, "kq3857v: %s\n", qPrintable(message));
}

} // namespace

int main(int argc, char* argv[])
{
    // Options first: --help and bad options need no display.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const kq::WindowOptionsResult parsed = kq::parseWindowOptions(args);
    if (!parsed.ok) {
        printError(parsed.error);
        std::fprintf(stderr, "Try 'kq3857v --help'.\n");
        return 2;
    }
    if (parsed.help) {
        std::fputs(qPrintable(kq::windowHelpText()), stdout);
        return 0;
    }
    if (parsed.version) {
        std::fputs("kq3857v " KQ_VERSION "\n", stdout);
        return 0;
    }

    kq::setLogRules(parsed.options.verbose);
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kq/icons/app.svg")));
    QApplication::setApplicationName(QStringLiteral("kq3857v"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.kq3857v.kq3857v"));
    // A settings folder named by the environment holds the dialogs' state as --config's does.
    if (parsed.options.configFolder.isEmpty() && !kq::chosenConfigFolder().isEmpty())
        kq::setConfigFolder(kq::chosenConfigFolder());
    kq::CQD17Dlg window(parsed.options);
    if (!window.optionError().isEmpty()) {
        printError(window.optionError());
        return 2;
    }
    QObject::connect(&window, &kq::CQD17Dlg::badOptions, &app, [](const QString& message) {
        printError(message);
        QCoreApplication::exit(2);
    });
    return app.exec();
}
