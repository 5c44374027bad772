// The chip catalogue at ten times its real size: loading a 10,000-record device.dat, and one
// keystroke of the chip search (the filter run over every record name). Each is set against a
// baseline on the same data in the same run:
//   load      against reading the same file's bytes with QFile (the least any loader must do);
//   keystroke against QString::startsWith, ignoring case, over the same names (what the filter
//             amounts to when it holds no wildcard; both must find the same records).
// Prints one line of key=value pairs (times in seconds).
#include "catalogue/ChipCatalogue.h"
#include "catalogue/ChipText.h"

#include "BenchTiming.h"
#include "GeneratedCatalogue.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kRecords = 10000;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.dat"));
    {
        QFile f(path);
        if (!dir.isValid() || !f.open(QIODevice::WriteOnly) ||
            f.write(kq::bench::generatedRecords(kRecords)) != kRecords * 208) {
            std::fprintf(stderr, "catalogue_bench: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    constexpr int kRounds = 15;

    qint64 sink = 0;
    const double readBytes = kq::bench::medianSeconds(kRounds, [&] {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            sink += f.readAll().size();
    });
    kq::ChipCatalogue catalogue;
    bool loaded = true;
    const double load =
        kq::bench::medianSeconds(kRounds, [&] { loaded = loaded && catalogue.loadCatalogue(path); });
    if (!loaded || catalogue.count() != std::size_t(kRecords)) {
        std::fprintf(stderr, "catalogue_bench: the catalogue did not load\n");
        return 1;
    }

    const QString filter = QStringLiteral("W25Q6");
    int found = 0;
    int foundBaseline = 0;
    const double keystroke = kq::bench::medianSeconds(kRounds, [&] {
        found = 0;
        for (const kq::ChipRecord& r : catalogue.records())
            found += kq::matchChipName(filter, r.chipName) ? 1 : 0;
    });
    const double baseline = kq::bench::medianSeconds(kRounds, [&] {
        foundBaseline = 0;
        for (const kq::ChipRecord& r : catalogue.records())
            foundBaseline += r.chipName.startsWith(filter, Qt::CaseInsensitive) ? 1 : 0;
    });
    if (found != foundBaseline || found == 0) {
        std::fprintf(stderr, "catalogue_bench: the filter found %d records, the baseline %d\n", found,
                     foundBaseline);
        return 1;
    }
    std::printf("records=%d load=%.6f read_bytes=%.6f keystroke=%.6f startswith=%.6f matches=%d sink=%lld\n",
                kRecords, load, readBytes, keystroke, baseline, found, static_cast<long long>(sink > 0));
    return 0;
}
