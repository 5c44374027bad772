// A look at the production windows, for screenshots: the production window runs a few parts of the
// example AT24C02 project on the simulated programmer (with --fail the last one on an empty socket,
// so it fails); with --log, the operation log window shows a store filled with a line's records.
//
//   kq_show_production [--log] [--lang English|zh_CN|zh_TW] [--parts N] [--fail]

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/OperationRecorder.h"
#include "app/ProductionRun.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "production/ProductionStore.h"
#include "production/Project.h"
#include "app/ui/OperationLogWindow.h"
#include "app/ui/ProductionWindow.h"
#include "settings/CMultiLanguage.h"
#include "sim/SimulatedProgrammer.h"
#include "support/TestPrograms.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace kq;

int main(int argc, char* argv[])
{
    // The application object is built first because the option flags below are read from
    // app.arguments().
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool showLog = args.contains(QStringLiteral("--log"));
    const bool failLast = args.contains(QStringLiteral("--fail"));
    const qsizetype langAt = args.indexOf(QStringLiteral("--lang"));
    // The value is the argument after --lang. "langAt > 0" rules out -1 (flag absent) and index 0
    // (the program path). A trailing --lang with nothing after it falls back to English. For
    // example, [prog, --lang, zh_CN] gives langAt 1, and since 2 < 3 the language is zh_CN.
    const QString language =
        langAt > 0 && langAt + 1 < args.size() ? args[langAt + 1] : QStringLiteral("English");
    const qsizetype partsAt = args.indexOf(QStringLiteral("--parts"));
    // This is read the same way as --lang, with a default of 5 parts. A value that is not a number
    // makes toInt() return 0, so next() sees done == parts at once and never starts a part.
    const int parts = partsAt > 0 && partsAt + 1 < args.size() ? args[partsAt + 1].toInt() : 5;

    QTemporaryDir dir;
    // The config variable points at the temporary folder before the language texts, stores and
    // session are built. The folder, and the Production.db inside it, is deleted when dir goes out
    // of scope as main returns.
    qputenv("KQ3857V_CONFIG_DIR", dir.path().toLocal8Bit());
    CMultiLanguage texts(dir.path());
    texts.installBuiltInLanguages();
    // builtInLanguageName turns the command-line name into the name selectLanguage takes; whether
    // the selection succeeded is not checked.
    texts.selectLanguage(CMultiLanguage::builtInLanguageName(language));

    if (showLog) {
        // A log as a line of three stations leaves it: parts passed, one failed, one abandoned.
        const QString uri = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("Production.db"));
        QString error;
        std::unique_ptr<ProductionStore> store = ProductionStore::open(uri, &error);
        if (!store) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // Records start ten minutes back and are 37 s apart, so the 14 of them span 13 × 37 = 481
        // s and the last is about two minutes before now.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-600);
        for (int i = 0; i < 14; ++i) {
            OperationRecord r;
            r.time = start.addSecs(i * 37);
            // i % 3 rotates the stations: record 0 goes to line-1, 1 to line-2, 2 to line-3, 3 to
            // line-1 again.
            r.station = QStringLiteral("line-%1").arg(1 + i % 3);
            r.programmer = QStringLiteral("simulated");
            r.firmware = QStringLiteral("3.12");
            r.chip = QStringLiteral("EEPROM ATMEL AT24C02");
            r.imageSha256 =
                QStringLiteral("9f2c41d0a7e35b8c6e1f04d2b97a3c5e8d1f6a0b2c4e7d9f1a3b5c7e9d0f2a4b");
            r.steps = QStringLiteral("WRITE|VERIFY");
            // Only record 5 fails and only record 9 is abandoned; the other twelve pass. The text
            // chosen below matches each result.
            r.result = i == 5   ? QStringLiteral("fail")
                       : i == 9 ? QStringLiteral("abandoned")
                                : QStringLiteral("pass");
            r.text = i == 5   ? QStringLiteral("Verify failed at 00000010")
                     : i == 9 ? QStringLiteral("station stopped")
                              : QStringLiteral("Verify Succeed");
            r.modelledMs = 148;
            // Real times run 151 to 164 ms, one more per record, and serials run 1000 to 1013.
            r.realMs = 151 + i;
            r.serial = QString::number(1000 + i);
            r.project = QStringLiteral("serial-24c02.kqproj");
            if (!store->appendLog(r, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
        }
        // The writing store is released before a StoreClient opens the same uri for the window.
        store.reset();
        StoreClient client(uri);
        OperationLogWindow log(client, &texts);
        log.show();
        return app.exec();
    }

    ChipCatalogue catalogue;
    // The catalogue comes from the build directory; a failed load exits with 1 and prints nothing.
    if (!catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")))
        return 1;
    const QString projectPath = test::sourceDir() + QStringLiteral("/docs/examples/serial-24c02.kqproj");
    QString error;
    std::optional<Project> project = readProject(projectPath, &error);
    if (!project) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The project's chip is looked up by name, type and manufacturer; with no match the program
    // exits with 1.
    const ChipLookup chip =
        resolveChip(catalogue, project->chipName, project->chipType, project->chipManufacturer);
    if (!chip.chip)
        return 1;
    DataBuffer buffer;
    // The buffer is sized to the chip's capacity before the session opens with it.
    buffer.resetBuffer(chip.chip->capacity);
    Session session;
    SessionOptions options;
    options.simulate = true;
    options.simSpeed = 0;
    if (!session.open(options, catalogue, chip.chip, buffer, &texts, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    StoreClient store(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("Production.db")));
    // The recorder writes to the same Production.db as store, tagging records with the station
    // name bench-1.
    OperationRecorder recorder(session.engine(), session.connection(), buffer, store,
                               QStringLiteral("bench-1"));
    recorder.setSimulated(true);
    ProductionRun run(session.engine(), buffer, store, recorder, *project, projectPath, *chip.chip);
    ProductionWindow window(run, project->name, &texts);

    // done counts finished parts. It is changed only in the partFinished handler, and next() stops
    // once it reaches parts.
    int done = 0;
    const auto next = [&] {
        if (done == parts)
            return;
        // With --fail the last part finds an empty socket and fails.
        if (failLast && done == parts - 1)
            session.simulator()->setSocketChip(nullptr, nullptr);
        window.nextPart();
    };
    QObject::connect(&run, &ProductionRun::partFinished, &app, [&] {
        ++done;
        // A zero-delay timer defers the next part until after the partFinished emission has
        // returned, so nextPart is not called from inside the signal.
        QTimer::singleShot(0, &app, next);
    });
    // The first part starts even when preparation failed; the reason is only printed.
    QObject::connect(&run, &ProductionRun::prepared, &app, [&](bool ok, const QString& why) {
        if (!ok)
            std::fprintf(stderr, "%s\n", qPrintable(why));
        QTimer::singleShot(0, &app, next);
    });
    // The order is connect, then set up the engine, then prepare, then prepared starts the first
    // part, and each partFinished starts the next until parts are done.
    QObject::connect(&session.connection(), &ConnectionController::attemptFinished, &app,
                     [&](bool connected) {
                         if (!connected) {
                             std::fprintf(stderr, "the simulated programmer did not connect\n");
                             return;
                         }
                         // The engine is told it is connected, muted, and given the chip before
                         // run.prepare() is called.
                         session.engine().setConnected(true);
                         session.engine().setSoundEnabled(false);
                         session.engine().setCurrentChip(chip.chip);
                         run.prepare();
                     });
    // The outcome of this attempt reaches the attemptFinished handler above.
    session.connection().connectOnce();
    window.show();
    return app.exec();
}
