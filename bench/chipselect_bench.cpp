// One keystroke in the chip search dialog over a 10,000-record catalogue, set against a baseline
// in the same run: a plain loop over the same names doing QString::contains, ignoring case (the
// least a search field must do per keystroke). Three figures:
//   model     the list model taking the new filter (matcher over every name, index list refilled);
//   dialog    the same keystroke through the dialog's filter field, with the view laid out and
//             painted offscreen (what the user waits for before the next key);
//   widen     the dialog's keystroke that empties the filter, so all 10,000 rows come back.
// Prints one line of key=value pairs (times in seconds, ratios baseline / ours).
#include "catalogue/ChipCatalogue.h"
#include "catalogue/ui/CChipSelectDlg.h"
#include "catalogue/ui/ChipListModel.h"
#include "settings/CMultiLanguage.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRecords = 10000;
constexpr int kRounds = 31;

struct Family
{
    const char* type;
    const char* manufacturer;
    const char* prefix;
};

// A spread of names like the real list's: common prefixes, sizes and suffixes.
constexpr std::array kFamilies = {
    Family{"SPI FLASH", "Winbond", "W25Q"},     Family{"SPI FLASH", "Macronix", "MX25L"},
    Family{"SPI FLASH", "GigaDevice", "GD25Q"}, Family{"SPI FLASH", "EON", "EN25Q"},
    Family{"SPI FLASH", "Spansion", "S25FL"},   Family{"24 EEPROM", "Atmel", "AT24C"},
    Family{"24 EEPROM", "Microchip", "24LC"},   Family{"25 EEPROM", "ST", "M95"},
    Family{"93 EEPROM", "Microchip", "93C"},    Family{"HOPPING CODE", "Microchip", "HCS"},
};
constexpr std::array kSuffixes = {"JV", "FV", "BV", "E", "", "A", "DW", "JVSIQ"};
constexpr std::array kSizes = {16, 32, 40, 64, 80, 128, 256, 512, 1024, 2048};

QByteArray buildCatalogue()
{
    QByteArray bytes;
    for (int i = 0; i < kRecords; ++i) {
        const Family& f = kFamilies[std::size_t(i) % kFamilies.size()];
        kq::ChipRecord r;
        r.typeName = QString::fromLatin1(f.type);
        r.manufacturer = QString::fromLatin1(f.manufacturer);
        r.chipName = QStringLiteral("%1%2%3-%4")
                         .arg(QLatin1String(f.prefix))
                         .arg(kSizes[std::size_t(i) / kFamilies.size() % kSizes.size()])
                         .arg(QLatin1String(kSuffixes[std::size_t(i / 3) % kSuffixes.size()]))
                         .arg(i);
        r.capacity = 1u << (10 + i % 15);
        r.pageSize = 256; // the catalogue skips records that cannot size a page
        bytes += kq::ChipCatalogue::encodeRecord(r);
    }
    return bytes;
}

/// Median seconds of rounds timed calls of step, each after an untimed call of prepare.
double medianSeconds(const std::function<void()>& prepare, const std::function<void()>& step)
{
    prepare();
    step(); // warm-up
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir config;
    if (!config.isValid()) {
        std::fprintf(stderr, "chipselect_bench: no temporary folder\n");
        return 1;
    }
    kq::CMultiLanguage texts(config.path());
    kq::ChipCatalogue catalogue;
    catalogue.loadFromBytes(buildCatalogue());
    if (catalogue.count() != std::size_t(kRecords)) {
        std::fprintf(stderr, "chipselect_bench: the catalogue did not build\n");
        return 1;
    }

    // The user has typed "W25Q" and now types "6". Without wildcards the filter is a prefix
    // match; contains() does a little more, so the baseline is generous to itself.
    const QString before = QStringLiteral("W25Q");
    const QString typed = QStringLiteral("W25Q6");

    int baselineFound = 0;
    const double baseline = medianSeconds([] {},
                                          [&] {
                                              baselineFound = 0;
                                              for (const kq::ChipRecord& r : catalogue.records())
                                                  baselineFound +=
                                                      r.chipName.contains(typed, Qt::CaseInsensitive) ? 1 : 0;
                                          });

    kq::ChipListModel model(catalogue);
    const double modelTime = medianSeconds([&] { model.setFilter(before); }, [&] { model.setFilter(typed); });
    const int found = model.rowCount();

    kq::CChipSelectDlg dialog(catalogue, texts);
    dialog.show();
    QApplication::processEvents();
    QLineEdit* field = dialog.filterEdit();
    const auto keystroke = [&](const QString& text) {
        field->setText(text);
        dialog.chipList()->viewport()->repaint();
        QApplication::processEvents();
    };
    const double dialogTime = medianSeconds([&] { keystroke(before); }, [&] { keystroke(typed); });
    const int dialogFound = dialog.chipList()->model()->rowCount();
    const double widenTime = medianSeconds([&] { keystroke(typed); }, [&] { keystroke(QString()); });
    const int widenFound = dialog.chipList()->model()->rowCount();

    if (found == 0 || found != dialogFound || found > baselineFound || widenFound != kRecords) {
        std::fprintf(stderr, "chipselect_bench: found %d (dialog %d, baseline %d, all %d of %d)\n", found,
                     dialogFound, baselineFound, widenFound, kRecords);
        return 1;
    }
    std::printf("records=%d matches=%d contains=%.6f model=%.6f dialog=%.6f widen=%.6f "
                "model_ratio=%.2f dialog_ratio=%.2f widen_ratio=%.2f\n",
                kRecords, found, baseline, modelTime, dialogTime, widenTime, baseline / modelTime,
                baseline / dialogTime, baseline / widenTime);
    return 0;
}
