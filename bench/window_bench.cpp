// The window program at scale, offscreen, on the simulated programmer:
//   start-up  the main window from its constructor to the end of its first paint, with the real
//             catalogue and with one of 10,000 records (the real records followed by made-up
//             ones, so the remembered chip is found in both); medians, the two taking turns;
//   stalls    the longest gap between the beats of a 5 ms timer on the user-interface thread
//             while the window reads a 16 MiB W25Q128JV (simulated time at a million times real
//             time, so the host's work is all there is), and while the connection tries to
//             identify a programmer that never answers (every request times out, in real time);
//   typing    the processor time of one hex digit typed into the window's editor, with what it
//             posts (the checksum, the repaint) handled, over a 64 MiB and a 512 KiB buffer.
// Prints key=value lines (times in seconds); scripts/bench.sh makes the table rows.
//
//   window_bench BIN/device.dat [ROUNDS]

#include "BenchTiming.h"
#include "GeneratedCatalogue.h"

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/ui/CQD17Dlg.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "app/ui/CommandIds.h"
#include "buffer/BufferModel.h"
#include "buffer/ui/CHexEditCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <time.h>
#include <vector>

using namespace kq;

namespace {

constexpr int kRecords = 10000;
constexpr int kHeartbeatMs = 5;
const QByteArray kSettings = "[Setting]\nRecent=SPI FLASH|Winbond|W25Q128JV\nSound=0\n";

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "window_bench: %s\n", what);
    std::exit(1);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

/// Runs the event loop until done() holds; false after timeoutMs.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

/// Notes when the window's first paint pass has ended: at the first paint event of the window
/// or any widget in it, a queued call is posted, which runs once that whole pass is over.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window) {
            m_seen = true;
            QMetaObject::invokeMethod(
                this, [this] { m_painted = true; }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_seen = false;
    bool m_painted = false;
};

WindowOptions simulated(const QString& config, const QString& catalogue, double speed)
{
    WindowOptions options;
    options.session.simulate = true;
    options.session.simSpeed = speed;
    options.configFolder = config;
    options.cataloguePath = catalogue;
    return options;
}

/// The window asks nothing in these runs: a question (a message box) ends the benchmark.
void answerNothing(CQD17Dlg& window)
{
    window.setAsker(
        [](QWidget*, QMessageBox::Icon, const QString&, const QString& text, QMessageBox::StandardButtons) {
            fail(qPrintable(QStringLiteral("the window asked: ") + text));
            return QMessageBox::Ok;
        });
}

/// Seconds from the window's constructor to the end of its first paint.
double startUp(const WindowOptions& options)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto window = std::make_unique<CQD17Dlg>(options);
    answerNothing(*window);
    FirstPaint paint(window.get());
    if (!waitFor([&] { return paint.painted(); }))
        fail("the window was never painted");
    const auto t1 = std::chrono::steady_clock::now();
    if (!window->isReady() || window->catalogue().count() == 0)
        fail("the window painted before it was ready");
    return std::chrono::duration<double>(t1 - t0).count();
}

/// The longest gap (seconds) between beats of a kHeartbeatMs timer on this thread while work
/// runs: start() begins it (its own duration counts), done() says when it is over.
double longestStall(const std::function<void()>& start, const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer sinceBeat;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(kHeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceBeat.nsecsElapsed());
        sinceBeat.restart();
    });
    sinceBeat.start();
    heartbeat.start();
    start();
    if (!waitFor(done, timeoutMs))
        fail("the work did not end in time");
    // What the window does once the work has ended (buffer display, checksum) counts too.
    QEventLoop settle;
    QTimer::singleShot(100, &settle, &QEventLoop::quit);
    settle.exec();
    heartbeat.stop();
    return std::max(longest, sinceBeat.nsecsElapsed()) / 1e9;
}

/// Processor time of this process (every thread) in seconds.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/// Counts paint events of one widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    QWidget* m_widget;
    int m_count = 0;
};

/// Processor time (seconds) of each of keys hex digits typed into the editor of window over a
/// buffer of size bytes, from the middle of the buffer on: the key press and release, the events
/// they post (the queued bufferChanged that refreshes the status bar) and the editor's repaint.
std::vector<double> typedDigits(CQD17Dlg& window, quint64 size, int keys)
{
    if (window.buffer().resetBuffer(size) != BufferError::None)
        fail("no memory for the typing buffer");
    CHexEditCtrl& editor = window.hexEditor();
    editor.activateWindow();
    editor.setFocus();
    if (!editor.goTo(size / 2))
        fail("the editor did not go to the middle of the buffer");
    PaintCounter paints(editor.viewport());
    const auto typeOne = [&](int i) {
        const int painted = paints.count();
        const int digit = i % 16;
        const QString text = QString::number(digit, 16);
        const int key = digit < 10 ? Qt::Key_0 + digit : Qt::Key_A + digit - 10;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&editor, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(&editor, &release);
        QCoreApplication::sendPostedEvents();
        if (!waitFor([&] { return paints.count() > painted; }, 5000))
            fail("a typed digit was never painted");
        QCoreApplication::processEvents();
    };
    // The first keystrokes fill the fresh buffer's 0xFF bytes and warm the caches.
    for (int i = 0; i < 8; ++i)
        typeOne(i);
    std::vector<double> times;
    for (int i = 0; i < keys; ++i) {
        const double t0 = cpuSeconds();
        typeOne(i);
        times.push_back(cpuSeconds() - t0);
    }
    const quint64 expected = size / 2 + quint64(8 + keys) / 2;
    if (editor.caretAddress() != expected)
        fail("the typed digits did not all reach the buffer");
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    // Only errors: the offscreen platform's notes and the link's log would bury the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QApplication app(argc, argv);
    if (argc < 2)
        fail("usage: window_bench BIN/device.dat [ROUNDS]");
    const QString realCatalogue = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    QTemporaryDir dir;
    QFile real(realCatalogue);
    if (!dir.isValid() || !real.open(QIODevice::ReadOnly))
        fail("cannot read the catalogue or make a folder");
    const QByteArray realBytes = real.readAll();
    const int realRecords = int(realBytes.size() / qsizetype(ChipCatalogue::kRecordSize));
    if (realRecords == 0 || realRecords >= kRecords)
        fail("the real catalogue has no records, or more than the big one");
    const QString bigCatalogue = dir.filePath(QStringLiteral("device.dat"));
    const QString config = dir.filePath(QStringLiteral("config"));
    if (!writeFile(bigCatalogue, realBytes + bench::generatedRecords(kRecords - realRecords)) ||
        !QDir().mkpath(config) || !writeFile(config + QLatin1String("/Setting.ini"), kSettings))
        fail("cannot write the test files");

    // --- start-up: a warm-up (installs the language files), then the two catalogues in turns.
    const WindowOptions realOptions = simulated(config, realCatalogue, 1000000);
    const WindowOptions bigOptions = simulated(config, bigCatalogue, 1000000);
    startUp(realOptions);
    std::vector<double> realTimes, bigTimes;
    for (int i = 0; i < rounds; ++i) {
        realTimes.push_back(startUp(realOptions));
        bigTimes.push_back(startUp(bigOptions));
    }

    // --- the 16 MiB read through the window's Read command, three times.
    std::vector<double> readStalls;
    double readTime = 0;
    {
        CQD17Dlg window(realOptions);
        answerNothing(window);
        OperationEngine* engine = nullptr;
        if (!waitFor([&] { return window.isReady(); }))
            fail("the window did not start");
        engine = &window.session().engine();
        if (!waitFor([&] { return engine->connected(); }))
            fail("the simulated programmer did not connect");
        for (int i = 0; i < 3; ++i) {
            bool over = false;
            auto c = QObject::connect(engine, &OperationEngine::operationCompleted, [&] { over = true; });
            QElapsedTimer t;
            t.start();
            readStalls.push_back(
                longestStall([&] { window.runCommand(cmd::Read); }, [&] { return over; }, 120000));
            readTime = std::max(readTime, t.elapsed() / 1000.0);
            QObject::disconnect(c);
            const QString result =
                window.statusBarWithProgress().paneText(CStatusBarWithProgress::ResultPane);
            if (!result.startsWith(QLatin1String("Read successful")) || window.buffer().size() != 16u << 20)
                fail(qPrintable(QStringLiteral("the read did not succeed: ") + result));
        }
    }

    // --- a programmer that never answers: kIdentifyMs from the window's first paint, in which the
    // connection keeps trying to identify it (each try waits for time-outs on the device thread,
    // in real time); three windows.
    constexpr int kIdentifyMs = 2500;
    std::vector<double> identifyStalls;
    for (int i = 0; i < 3; ++i) {
        WindowOptions options = simulated(config, realCatalogue, 1.0);
        options.session.simFaults = QStringList{QStringLiteral("no-type"), QStringLiteral("timeout")};
        CQD17Dlg window(options);
        answerNothing(window);
        FirstPaint paint(&window); // the start-up's own paint is the start-up row's
        if (!waitFor([&] { return window.isReady() && paint.painted(); }))
            fail("the window did not start with the unanswering programmer");
        QElapsedTimer t;
        t.start();
        identifyStalls.push_back(longestStall([] {}, [&] { return t.elapsed() >= kIdentifyMs; }, 60000));
        const ConnectionController::State& state = window.session().connection().state();
        if (!state.devicePresent || state.connected)
            fail("the unanswering programmer was not found on the bus, or was taken as connected");
    }
    const double identifyTime = kIdentifyMs / 1000.0;

    // --- one typed digit at 64 MiB and at 512 KiB, in turns.
    std::vector<double> typeBig, typeSmall;
    {
        CQD17Dlg window(realOptions);
        answerNothing(window);
        if (!waitFor([&] { return window.isReady(); }))
            fail("the window did not start");
        if (!waitFor([&] { return window.session().engine().connected(); }))
            fail("the simulated programmer did not connect");
        for (int i = 0; i < 3; ++i) {
            for (double t : typedDigits(window, 512u << 10, 40))
                typeSmall.push_back(t);
            for (double t : typedDigits(window, 64u << 20, 40))
                typeBig.push_back(t);
        }
    }

    std::printf("records_real=%d records_big=%d startup_real=%.6f startup_big=%.6f startup_real_min=%.6f "
                "startup_big_min=%.6f\n",
                realRecords, kRecords, median(realTimes), median(bigTimes),
                *std::min_element(realTimes.begin(), realTimes.end()),
                *std::min_element(bigTimes.begin(), bigTimes.end()));
    std::printf("heartbeat=%.6f read_stall=%.6f read_stall_min=%.6f read_time=%.6f identify_stall=%.6f "
                "identify_stall_min=%.6f identify_time=%.6f\n",
                kHeartbeatMs / 1000.0, median(readStalls),
                *std::min_element(readStalls.begin(), readStalls.end()), readTime, median(identifyStalls),
                *std::min_element(identifyStalls.begin(), identifyStalls.end()), identifyTime);
    std::printf("type_big=%.6f type_small=%.6f type_big_min=%.6f type_small_min=%.6f\n", median(typeBig),
                median(typeSmall), *std::min_element(typeBig.begin(), typeBig.end()),
                *std::min_element(typeSmall.begin(), typeSmall.end()));
    return 0;
}
