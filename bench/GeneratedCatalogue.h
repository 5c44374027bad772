#pragma once

// Made-up chip records for the catalogue at ten times its real size (catalogue_bench,
// window_bench): a spread of names like the real list's, so filters and combos see realistic
// prefixes and lengths.

#include "catalogue/ChipCatalogue.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace kq::bench {

struct Family
{
    const char* type;
    const char* manufacturer;
    const char* prefix;
};

inline constexpr std::array kFamilies = {
    Family{"SPI FLASH", "Winbond", "W25Q"},     Family{"SPI FLASH", "Macronix", "MX25L"},
    Family{"SPI FLASH", "GigaDevice", "GD25Q"}, Family{"SPI FLASH", "EON", "EN25Q"},
    Family{"SPI FLASH", "Spansion", "S25FL"},   Family{"SPI FLASH", "SST", "SST25VF"},
    Family{"24 EEPROM", "Atmel", "AT24C"},      Family{"24 EEPROM", "Microchip", "24LC"},
    Family{"25 EEPROM", "ST", "M95"},           Family{"93 EEPROM", "Microchip", "93C"},
    Family{"HOPPING CODE", "Microchip", "HCS"},
};
inline constexpr std::array kSuffixes = {"JV", "FV", "BV", "E", "", "A", "DW", "JVSIQ"};
inline constexpr std::array kSizes = {16, 32, 40, 64, 80, 128, 256, 512, 1024, 2048};

/// count records of made-up chips, encoded as device.dat holds them.
inline QByteArray generatedRecords(int count)
{
    QByteArray bytes;
    bytes.reserve(count * int(kq::ChipCatalogue::kRecordSize));
    for (int i = 0; i < count; ++i) {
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

} // namespace kq::bench
