// One start of a window program as a whole process, ended at once when the window's first paint
// pass is over: from the process's start to a window on the screen, as a user waits for it.
//
//   window_once CONFIG DEVICE.DAT   the main window (simulated programmer, settings from CONFIG)
//   window_once --minimal           a minimal Qt Widgets window (one label), the baseline
//
// The process leaves with _exit as soon as the paint is over, so neither side's tear-down counts.
// scripts/bench.sh times both with proc_bench, in turns.
#include "app/ui/CQD17Dlg.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace kq;

namespace {

/// Leaves the process once the first paint pass of window has ended: the first paint event of
/// the window or any widget in it posts a call, which runs after that whole pass.
class ExitAfterFirstPaint : public QObject
{
public:
    explicit ExitAfterFirstPaint(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window) {
            m_seen = true;
            QMetaObject::invokeMethod(
                this, [] { _exit(0); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    std::unique_ptr<QWidget> window;
    if (args.size() == 2 && args[1] == QLatin1String("--minimal")) {
        auto label = std::make_unique<QLabel>(QStringLiteral("A minimal window"));
        label->resize(640, 480);
        window = std::move(label);
    } else if (args.size() == 3) {
        WindowOptions options;
        options.session.simulate = true;
        options.session.simSpeed = 1000000;
        options.configFolder = args[1];
        options.cataloguePath = args[2];
        auto main = std::make_unique<CQD17Dlg>(options);
        // Any question (a message box) means the start went wrong: no figure then.
        main->setAsker([](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                          QMessageBox::StandardButtons) {
            std::fprintf(stderr, "window_once: the window asked: %s\n", qPrintable(text));
            _exit(1);
            return QMessageBox::Ok;
        });
        window = std::move(main);
    } else {
        std::fprintf(stderr, "usage: window_once CONFIG DEVICE.DAT | window_once --minimal\n");
        return 2;
    }
    ExitAfterFirstPaint exitAfterPaint(window.get());
    window->show();
    app.exec();
    std::fprintf(stderr, "window_once: the window closed before it was painted\n");
    return 1;
}
