#pragma once

#include "encoder/EncoderModel.h"
#include "encoder/EncoderParams.h"
#include "encoder/KeyGenerator.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kq {

/// The encoder's whole EEPROM contents: twelve 16-bit words, each least significant byte first.
using EncoderImage = std::array<std::uint8_t, 24>;

/// What one 16-bit word of the image holds.
enum class EncoderWord : std::uint8_t
{
    NotUsed,    ///< 0: the model has no key or seed
    Reserved,   ///< 0
    CryptKey0,  ///< crypt key bits 0-15
    CryptKey1,  ///< crypt key bits 16-31
    CryptKey2,  ///< crypt key bits 32-47
    CryptKey3,  ///< crypt key bits 48-63
    Sync,       ///< synchronisation counter
    SerialLow,  ///< serial bits 0-15
    SerialHigh, ///< serial bits 16-31
    /// Serial bits 16-30; bit 15 is the Auto Shutdown switch (the chip has no serial bit 31).
    SerialHighAutoShutdown,
    SeedLow,        ///< seed bits 0-15
    SeedHigh,       ///< seed bits 16-31
    Discrimination, ///< discrimination value: serial bits 0-11
    /// Bits 0-9 discrimination (serial bits 0-9), bit 12 trip point, bits 13-14 baud rate.
    ConfigurationA,
    /// Bits 4 and 8 trip point, bit 5 baud rate, bit 6 Minimum Four Transmissions.
    ConfigurationB,
};

inline constexpr std::size_t kEncoderWords = 12;
/// The discrimination bits of EncoderWord::ConfigurationA.
inline constexpr std::uint16_t kConfigurationADiscriminationMask = 0x03FF;

/// The layout of the image: what each of its twelve words holds, word 0 first. The one place the
/// layout is written; the image is built from it and the command line describes it with it.
std::array<EncoderWord, kEncoderWords> encoderWordLayout(EncoderLayout layout);

/// The n (at most 8) least significant bytes of a hexadecimal text, least significant first.
/// An empty text, a text of more than 16 characters or one with any non-hex character reads as 0,
/// matching how the encoder page treats what it cannot read. n outside 0-8 is clamped.
std::vector<std::uint8_t> hexTextToBytes(const QString& text, int n);

/// The image of the named model (HCS301, HCS300, HCS201, HCS200, HCS101; exact names) built from
/// params. The crypt key is derived with keys for every name, so an unknown key-generation method
/// keeps the key of the previous build; any other chip name gives 24 zero bytes.
EncoderImage buildEncoderImage(const QString& chipName, const EncoderParams& params, KeyGenerator& keys);

/// As above with a fresh KeyGenerator, so an unknown key-generation method gives an all-zero key.
EncoderImage buildEncoderImage(const QString& chipName, const EncoderParams& params);

/// Builds the image and copies it to the start of area, leaving the rest of area alone. An area
/// shorter than the image receives only the bytes that fit. Returns the number of bytes copied.
std::size_t rebuildEncoderImage(std::span<std::uint8_t> area, const QString& chipName,
                                const EncoderParams& params, KeyGenerator& keys);

/// The serial number after a programmed part: the text read as the hex entry box reads it (an
/// optional "0x" prefix, then hex digits up to the first other character; none gives 0), plus 1
/// modulo 2^32, as eight upper-case digits. Digits beyond eight keep only the low 32 bits.
QString advanceSerial(const QString& serialText);

} // namespace kq
