#include "support/TestChips.h"

#include <array>

namespace kq::test {
namespace {

ChipRecord record(const char* type, const char* maker, const char* name, std::uint32_t capacity,
                  std::uint32_t page, std::uint32_t word, std::uint32_t dword)
{
    ChipRecord r;
    r.typeName = QString::fromLatin1(type);
    r.manufacturer = QString::fromLatin1(maker);
    r.chipName = QString::fromLatin1(name);
    r.capacity = capacity;
    r.pageSize = page;
    r.paramWord = word;
    r.paramDword = dword;
    return r;
}

// SPI flash parameter bytes as the chip list's profiles "spi" (read, page program, chip erase,
// write enable, read status, status write) and "secreg" (the same, and the security registers'
// erase, program and read commands, reached by address).
constexpr std::array<std::uint8_t, 16> kSpiParams{0x03, 0x02, 0xC7, 0x06, 0x05, 0x00, 0x00, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 16> kWinbondParams{0x03, 0x02, 0xC7, 0x06, 0x05, 0x44, 0x42, 0x48,
                                                      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

} // namespace

ChipRecord winbondFlash()
{
    ChipRecord r = record("SPI FLASH", "Winbond", "W25Q80", 1024 * 1024, 256, 3, 0x1000);
    r.otpAddress = 0x1000;
    r.otpSize = 768;
    r.manufacturerId = 0xEF;
    r.deviceId = 0x4014;
    r.paramBytes = kWinbondParams;
    return r;
}

ChipRecord bigFlash()
{
    ChipRecord r = record("SPI FLASH", "Winbond", "W25Q128", 16 * 1024 * 1024, 256, 3, 0);
    r.manufacturerId = 0xEF;
    r.deviceId = 0x4018;
    r.paramBytes = kWinbondParams;
    return r;
}

ChipRecord smallFlash()
{
    ChipRecord r = record("SPI FLASH", "AMIC", "A25L512", 64 * 1024, 256, 3, 0);
    r.manufacturerId = 0x37;
    r.deviceId = 0x3010;
    r.paramBytes = kSpiParams;
    return r;
}

ChipRecord eeprom24()
{
    ChipRecord r = record("24 EEPROM", "Atmel", "AT24C02", 256, 8, 0x0001, 5000);
    r.paramBytes[0] = 0xA0; // device address
    r.paramBytes[1] = 0x01; // 400 kHz
    return r;
}

ChipRecord eeprom25()
{
    ChipRecord r = record("25 EEPROM", "Microchip", "25LC080", 1024, 16, 0x0002, 5000);
    r.paramBytes = {0x03, 0x02, 0x06, 0x05, 0x01, 0x00};
    return r;
}

ChipRecord eeprom93()
{
    ChipRecord r = record("93 EEPROM", "Microchip", "93C46x16", 128, 16, 16, 6);
    r.paramBytes[0] = 5; // write cycle, ms
    return r;
}

ChipRecord encoder(std::uint32_t msPerWord)
{
    return record("HOPPING CODE", "Microchip", "HCS301", 24, 24, 12, msPerWord);
}

} // namespace kq::test
