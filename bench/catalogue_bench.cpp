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

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdio>

namespace {

constexpr int kRecords = 10000;

struct Family
{
    const char* type;
    const char* manufacturer;
    const char* prefix;
};

// A spread of names like the real list's, so the filter sees realistic prefixes and lengths.
constexpr std::array kFamilies = {
    Family{"SPI FLASH", "Winbond", "W25Q"},     Family{"SPI FLASH", "Macronix", "MX25L"},
    Family{"SPI FLASH", "GigaDevice", "GD25Q"}, Family{"SPI FLASH", "EON", "EN25Q"},
    Family{"SPI FLASH", "Spansion", "S25FL"},   Family{"SPI FLASH", "SST", "SST25VF"},
    Family{"24 EEPROM", "Atmel", "AT24C"},      Family{"24 EEPROM", "Microchip", "24LC"},
    Family{"25 EEPROM", "ST", "M95"},           Family{"93 EEPROM", "Microchip", "93C"},
    Family{"HOPPING CODE", "Microchip", "HCS"},
};
constexpr std::array kSuffixes = {"JV", "FV", "BV", "E", "", "A", "DW", "JVSIQ"};
constexpr std::array kSizes = {16, 32, 40, 64, 80, 128, 256, 512, 1024, 2048};

QByteArray buildCatalogue()
{
    QByteArray bytes;
    bytes.reserve(kRecords * int(kq::ChipCatalogue::kRecordSize));
    for (int i = 0; i < kRecords; ++i) {
        const Family& f = kFamilies[std::size_t(i) % kFamilies.size()];
        kq::ChipRecord r;
        r.typeName = QString::fromLatin1(f.type);
        r.manufacturer = QString::fromLatin1(f.manufacturer);
        r.chipName = QStringLiteral("%1%2%3-%4")
                         .arg(QLatin1String(f.prefix))
                         .arg(kSizes[std::size_t(i / 7) % kSizes.size()])
                         .arg(QLatin1String(kSuffixes[std::size_t(i / 3) % kSuffixes.size()]))
                         .arg(i);
        r.capacity = 1u << (10 + i % 15);
        r.pageSize = 256;
        r.paramWord = 3;
        r.manufacturerId = 0xEF;
        r.deviceId = std::uint32_t(0x4000 + i);
        bytes += kq::ChipCatalogue::encodeRecord(r);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.dat"));
    {
        QFile f(path);
        if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(buildCatalogue()) != kRecords * 208) {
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
