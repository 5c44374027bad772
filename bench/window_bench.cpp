// The window program at scale, offscreen, on the simulated programmer:
//   start-up  the main window from its constructor to the end of its first paint, with the real
//             catalogue and with one of 10,000 records (the real records followed by made-up
//             ones, so the remembered chip is found in both); medians, the two taking turns;
//   stalls    the longest gap between the beats of a 5 ms timer on the user-interface thread
//             while the window reads a 16 MiB W25Q128JV (simulated time at a million times real
//             time, so the host's work is all there is), and while the connection tries to
//             identify a programmer that never answers (every request times out, in real time).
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

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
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
    return 0;
}
