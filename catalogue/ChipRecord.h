#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace kq {

/// The family code of a chip, sent as the family byte of every chip command.
enum class ChipFamily : std::uint8_t
{
    Unknown = 0x00,
    HoppingCode = 0x01,
    Eeprom24 = 0x24,
    Eeprom25 = 0x25,
    Eeprom93 = 0x93,
    SpiFlash = 0xF0,
};

/// The family of a type text; exact, case-sensitive comparison.
ChipFamily familyOf(const QString& typeName);

/// The type text of a family ("SPI FLASH", ...); empty for Unknown.
QString typeNameOf(ChipFamily family);

/// One catalogue entry. The numbers are copied unchanged from the catalogue file; paramWord,
/// paramDword and paramBytes travel to the programmer in every chip command and are read only by
/// the programmer's firmware (their meaning per family is documented in resources/chips/README.md).
struct ChipRecord
{
    QString typeName;
    QString manufacturer;
    QString chipName;
    std::uint32_t capacity = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t paramWord = 0;
    std::uint32_t paramDword = 0;
    std::uint32_t otpAddress = 0;
    std::uint32_t otpSize = 0;
    std::uint32_t manufacturerId = 0;
    std::uint32_t deviceId = 0;
    std::array<std::uint8_t, 16> paramBytes{};

    ChipFamily family() const { return familyOf(typeName); }
    /// Bytes the operations cover: capacity, plus otpSize when the OTP area is included.
    std::uint64_t operationLength(bool includeOtp) const
    {
        return std::uint64_t(capacity) + (includeOtp ? otpSize : 0);
    }
};

} // namespace kq
