// A look at the production tiles, for screenshots: four simulated programmers run rounds of the
// example AT24C02 project; with --fail P programmer P (from 1) times out in the middle of the last
// round's write, with --unplug P programmer P is unplugged after the rounds, and with --busy one more
// round is started and left running (slow it with --speed).
//
//   kq_show_gang [--lang English|zh_CN|zh_TW] [--speed S] [--rounds N] [--fail P] [--unplug P] [--busy]

#include "app/GangRun.h"
#include "app/ProgrammerBus.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "catalogue/ChipCatalogue.h"
#include "production/Project.h"
#include "app/ui/GangWindow.h"
#include "settings/CMultiLanguage.h"
#include "sim/SimulatedProgrammer.h"
#include "support/TestPrograms.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace kq;

// Runs a gang window over four simulated programmers. After the four tiles first report ready, it
// starts one round at a time, then applies the requested fault, unplug or extra busy round.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Returns the argument after `name`, or `otherwise` if the name is absent or is the last
    // argument. Requiring at > 0 skips the program name at index 0. For example, "--rounds 5"
    // gives "5", and a trailing "--rounds" gives "3".
    const auto value = [&](const char* name, const QString& otherwise) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args[at + 1] : otherwise;
    };
    const QString language = value("--lang", QStringLiteral("English"));
    // A speed that is missing or not a number converts to 0.
    const double speed = value("--speed", QStringLiteral("0")).toDouble();
    const int rounds = value("--rounds", QStringLiteral("3")).toInt();
    const int failing = value("--fail", QStringLiteral("0")).toInt();
    const int unplugged = value("--unplug", QStringLiteral("0")).toInt();
    const bool busy = args.contains(QStringLiteral("--busy"));
    constexpr int kProgrammers = 4;

    QTemporaryDir dir;
    // Keeps config and language files in the temporary folder for this run.
    qputenv("KQ3857V_CONFIG_DIR", dir.path().toLocal8Bit());
    CMultiLanguage texts(dir.path());
    texts.installBuiltInLanguages();
    texts.selectLanguage(CMultiLanguage::builtInLanguageName(language));

    ChipCatalogue catalogue;
    if (!catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")))
        return 1;
    const QString projectPath = test::sourceDir() + QStringLiteral("/docs/examples/serial-24c02.kqproj");
    QString error;
    std::optional<Project> project = readProject(projectPath, &error);
    if (!project) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const ChipLookup chip =
        resolveChip(catalogue, project->chipName, project->chipType, project->chipManufacturer);
    if (!chip.chip)
        return 1;
    SessionOptions options;
    options.simulate = true;
    options.simProgrammers = kProgrammers;
    options.simSpeed = speed;
    // One bus carrying kProgrammers simulated programmers. The gang later builds one tile per
    // member.
    std::shared_ptr<ProgrammerBus> bus = ProgrammerBus::open(options, catalogue, chip.chip, &error);
    if (!bus) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    StoreClient store(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("Production.db")));
    GangRun gang(bus, &texts, store, QStringLiteral("bench-1"), *project, projectPath, *chip.chip);
    GangWindow window(gang, project->name, chip.chip->chipName, &texts);
    window.resize(980, 700);
    window.show();

    // `round` counts the rounds started so far. `started` makes sure the first round is launched
    // only once.
    int round = 0;
    bool started = false;
    const auto next = [&] {
        // Waits until the gang is idle and every part of the rounds started so far has finished.
        // For example, at round 2 with 4 members, next does nothing until 8 parts are tallied.
        if (gang.busy() || window.tally().parts() < round * gang.memberCount())
            return;
        // Once the requested rounds are done, this step runs one time. The increment lifts round
        // above rounds, so later calls stop at the check below.
        if (round == rounds) {
            if (unplugged > 0)
                bus->simulatorAt(unplugged - 1)->unplug();
            if (busy)
                QTimer::singleShot(1500, &app, [&] { window.startAll(); });
            ++round;
            return;
        }
        if (round > rounds)
            return;
        // The fault is armed just before the last round starts. With 3 rounds it is armed when
        // round is 2, before round becomes 3. Programmer numbers from the command line start at 1,
        // so 1 is subtracted for the index.
        if (failing > 0 && round == rounds - 1)
            bus->simulatorAt(failing - 1)->armFault(QStringLiteral("timeout@4"), nullptr);
        ++round;
        window.startAll();
    };
    // Each finished part schedules a check 50 ms later, and only the check after the last part of
    // a round proceeds.
    QObject::connect(&gang, &GangRun::partFinished, &app, [&] { QTimer::singleShot(50, &app, next); });
    // The first time all four tiles are Ready, the first round is scheduled 200 ms later. The flag
    // ignores every later memberChanged.
    QObject::connect(&gang, &GangRun::memberChanged, &app, [&] {
        if (started || window.tileCount() != kProgrammers)
            return;
        for (int member = 0; member < kProgrammers; ++member)
            if (window.tileState(member) != GangWindow::TileState::Ready)
                return;
        started = true;
        QTimer::singleShot(200, &app, next);
    });
    // Starts the gang, then hands control to the event loop. The round logic above runs from its
    // signals.
    gang.start();
    return app.exec();
}
