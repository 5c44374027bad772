// The production tiles while eight simulated programmers run a project at the hardware's speed
// (--sim-speed 1), offscreen: the longest gap between the beats of a 5 ms timer on the window's
// thread over one round of eight parts (Start All until every part has ended and the window has
// shown it), as window_bench measures the main window's stalls, with the processor time the
// window's thread spent within that gap (its own work, as against waiting for a core). Medians and
// the least of ROUNDS rounds. Prints one key=value line (times in seconds); scripts/bench.sh makes the table
// row.
//
//   gang_window_bench BIN/device.dat PROJECT.kqproj [ROUNDS]

#include "app/GangRun.h"
#include "app/ProgrammerBus.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "app/ui/GangWindow.h"
#include "catalogue/ChipCatalogue.h"
#include "production/Project.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace kq;

constexpr int kHeartbeatMs = 5;
constexpr int kProgrammers = 8;

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "gang_window_bench: %s\n", why);
    std::exit(1);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

/// This thread's processor time in seconds.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Stall
{
    double wall = 0; ///< the longest gap between beats
    double cpu = 0;  ///< the window's thread's processor time within that gap: its own work
};

/// The longest gap between beats of a kHeartbeatMs timer on this thread while work runs: start()
/// begins it (its own duration counts), done() says when it is over.
Stall longestStall(const std::function<void()>& start, const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer sinceBeat;
    Stall longest;
    double cpuAtBeat = threadCpuSeconds();
    const auto beat = [&] {
        const double wall = sinceBeat.nsecsElapsed() / 1e9;
        const double cpu = threadCpuSeconds();
        if (wall > longest.wall)
            longest = {wall, cpu - cpuAtBeat};
        sinceBeat.restart();
        cpuAtBeat = cpu;
    };
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(kHeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, beat);
    sinceBeat.start();
    heartbeat.start();
    start();
    if (!waitFor(done, timeoutMs))
        fail("the parts did not end in time");
    // What the window does once the parts have ended (figures, repaints) counts too.
    QEventLoop settle;
    QTimer::singleShot(100, &settle, &QEventLoop::quit);
    settle.exec();
    heartbeat.stop();
    beat();
    return longest;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    if (argc < 3)
        fail("usage: gang_window_bench BIN/device.dat PROJECT.kqproj [ROUNDS]");
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    QTemporaryDir dir;
    if (!dir.isValid())
        fail("cannot make a folder");
    qputenv("KQ3857V_CONFIG_DIR", dir.path().toLocal8Bit());

    ChipCatalogue catalogue;
    if (!catalogue.loadCatalogue(QString::fromLocal8Bit(argv[1])))
        fail("cannot read the catalogue");
    const QString projectPath = QString::fromLocal8Bit(argv[2]);
    QString error;
    const std::optional<Project> project = readProject(projectPath, &error);
    if (!project)
        fail("cannot read the project");
    const ChipLookup chip =
        resolveChip(catalogue, project->chipName, project->chipType, project->chipManufacturer);
    if (!chip.chip)
        fail("the project's chip is not in the catalogue");

    SessionOptions options;
    options.simulate = true;
    options.simProgrammers = kProgrammers;
    options.simSpeed = 1;
    std::shared_ptr<ProgrammerBus> bus = ProgrammerBus::open(options, catalogue, chip.chip, &error);
    if (!bus)
        fail("cannot open the simulated bus");
    StoreClient store(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.db")));
    std::vector<double> stalls;
    std::vector<double> stallCpu;
    double roundTime = 0;
    {
        GangRun gang(bus, nullptr, store, QStringLiteral("bench"), *project, projectPath, *chip.chip);
        GangWindow window(gang, project->name, chip.chip->chipName, nullptr);
        window.show();
        gang.start(false);
        const auto allReady = [&] {
            if (window.tileCount() != kProgrammers)
                return false;
            for (int member = 0; member < kProgrammers; ++member)
                if (window.tileState(member) != GangWindow::TileState::Ready)
                    return false;
            return true;
        };
        if (!waitFor(allReady, 60000))
            fail("the programmers did not become ready");

        for (int round = 0; round < rounds; ++round) {
            const int before = window.tally().parts();
            QElapsedTimer roundTimer;
            roundTimer.start();
            const Stall stall = longestStall(
                [&] {
                    if (window.startAll() != kProgrammers)
                        fail("Start All did not start every programmer");
                },
                [&] { return window.tally().parts() == before + kProgrammers && !gang.busy(); }, 300000);
            stalls.push_back(stall.wall);
            stallCpu.push_back(stall.cpu);
            roundTime = std::max(roundTime, roundTimer.elapsed() / 1000.0);
        }
        if (window.tally().passed() != rounds * kProgrammers)
            fail("a part failed");
    }
    std::printf("heartbeat=%.6f gang_stall=%.6f gang_stall_min=%.6f gang_stall_cpu=%.6f gang_round=%.6f "
                "programmers=%d\n",
                kHeartbeatMs / 1000.0, median(stalls), *std::min_element(stalls.begin(), stalls.end()),
                median(stallCpu), roundTime, kProgrammers);
    return 0;
}
