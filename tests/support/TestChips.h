#pragma once

#include "catalogue/ChipRecord.h"

#include <cstdint>

namespace kq::test {

// Chip records with datasheet-like numbers, one of each kind the tests drive. Tests that check
// a family's behaviour change a copy's fields where they need other numbers.

/// W25Q80: 1 MiB SPI flash, ID EF 40 14, three 256-byte security registers from 0x1000, step 0x1000.
ChipRecord winbondFlash();
/// W25Q128: 16 MiB SPI flash, ID EF 40 18, three-byte addresses, no OTP area.
ChipRecord bigFlash();
/// A25L512: 64 KiB SPI flash, ID 37 30 10, no OTP area; detection finds it in the catalogue.
ChipRecord smallFlash();
/// AT24C02: 256 bytes in 8-byte pages, one address byte, 5 ms write cycle, device address A0, 400 kHz.
ChipRecord eeprom24();
/// 25LC080: 1 KiB in 16-byte pages, two address bytes, 5 ms write cycle.
ChipRecord eeprom25();
/// 93C46 in x16 organisation: 128 bytes, 5 ms write cycle.
ChipRecord eeprom93();
/// HCS301: a 24-byte configuration of 12 words, each programmed in msPerWord.
ChipRecord encoder(std::uint32_t msPerWord);

} // namespace kq::test
