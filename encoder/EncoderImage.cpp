/*
 * Builds an encoder chip's word image from the hex text fields of EncoderParams. The texts are
 * parsed into byte arrays, lowest byte first, and a key is derived from serial, seed and
 * manufacturer code. encoderWordLayout then says what goes into each word slot of the chip's
 * model, and each 16-bit word is stored low byte first. rebuildEncoderImage copies the result into
 * a caller's area, and advanceSerial steps a serial text on by one.
 */
#include "encoder/EncoderImage.h"

#include "encoder/EncoderModel.h"

#include <algorithm>

namespace kq {
namespace {

// Sixteen hex digits fill 64 bits; a longer text would shift digits out of the value, so it is
// read as 0 instead.
constexpr int kMaxHexTextLength = 16;

// Configuration word A (HCS301/HCS300); its discrimination bits are in the header.
constexpr std::uint16_t kWordATripHigh = 1u << 12;
// The baud rate index 0..3 takes two bits from bit 13: baudRate 2 gives 2 << 13 = 0x4000.
constexpr int kWordABaudShift = 13;
constexpr int kWordABaudCount = 4;
// Configuration word B (HCS201/HCS200/HCS101).
constexpr std::uint16_t kWordBTripBit4 = 1u << 4;
constexpr std::uint16_t kWordBBaud200 = 1u << 5;
constexpr std::uint16_t kWordBMinFourTx = 1u << 6;
constexpr std::uint16_t kWordBTripBit8 = 1u << 8;
// The discrimination word of HCS201/HCS200: serial bits 0-11.
constexpr std::uint16_t kWord10DiscriminationMask = 0x0FFF;
// HCS301/HCS300 keep the auto-shutdown switch in the serial's top bit.
constexpr std::uint16_t kWord7AutoShutdown = 0x8000;

// The value of one hex digit in either case, or -1 for any other character.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Any text over 16 characters or with a character that is no hex digit (a "0x" prefix or a space
// included) gives 0, as an empty text does. "1A2B" gives 0x1A2B.
std::uint64_t hexTextToNumber(const QString& text)
{
    if (text.size() > kMaxHexTextLength)
        return 0;
    std::uint64_t value = 0;
    for (QChar c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return 0;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    return value;
}

// Lowest byte first, and digits beyond N bytes are dropped: "1A2B" with N = 4 gives {0x2B, 0x1A,
// 0, 0}.
template <std::size_t N> std::array<std::uint8_t, N> hexTextToArray(const QString& text)
{
    const std::uint64_t value = hexTextToNumber(text);
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// Word w takes bytes 2w (low) and 2w+1 (high).
void putWord(EncoderImage& image, int word, std::uint16_t value)
{
    image[static_cast<std::size_t>(2 * word)] = static_cast<std::uint8_t>(value);
    image[static_cast<std::size_t>(2 * word + 1)] = static_cast<std::uint8_t>(value >> 8);
}

// Reads a word in the same low-byte-first order, so word 0 of a parsed text is its value's low 16
// bits and word 1 the next 16.
std::uint16_t wordOf(const std::uint8_t* bytes, std::size_t word)
{
    return static_cast<std::uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

// The low bits come from the serial through kConfigurationADiscriminationMask. tripPoint 1 sets
// bit 12, and a baud rate outside 0..3 sets no baud bits.
std::uint16_t configurationWordA(const EncoderParams& params, std::uint32_t serial)
{
    std::uint16_t word = static_cast<std::uint16_t>(serial & kConfigurationADiscriminationMask);
    if (params.tripPoint == 1)
        word |= kWordATripHigh;
    if (params.baudRate >= 0 && params.baudRate < kWordABaudCount)
        word |= static_cast<std::uint16_t>(params.baudRate << kWordABaudShift);
    return word;
}

// The trip point is spread over two bits: 1 sets bit 8, 2 sets bit 4, 3 sets both, and any other
// value sets neither. Only baudRate 1 sets bit 5.
std::uint16_t configurationWordB(const EncoderParams& params)
{
    std::uint16_t word = 0;
    if (params.tripPoint == 2 || params.tripPoint == 3)
        word |= kWordBTripBit4;
    if (params.tripPoint == 1 || params.tripPoint == 3)
        word |= kWordBTripBit8;
    if (params.baudRate == 1)
        word |= kWordBBaud200;
    if (params.minFourTx)
        word |= kWordBMinFourTx;
    return word;
}

} // namespace

// The slot order is the same for every layout. Hcs101 has no key or seed words, Hcs300 keeps the
// auto-shutdown switch in slot 7 and is the only layout with configuration word A, and only Hcs200
// has a discrimination word in slot 10.
std::array<EncoderWord, kEncoderWords> encoderWordLayout(EncoderLayout layout)
{
    using W = EncoderWord;
    const bool keyed = layout != EncoderLayout::Hcs101;
    return {
        keyed ? W::CryptKey0 : W::NotUsed,
        keyed ? W::CryptKey1 : W::NotUsed,
        keyed ? W::CryptKey2 : W::NotUsed,
        keyed ? W::CryptKey3 : W::NotUsed,
        W::Sync,
        W::Reserved,
        W::SerialLow,
        layout == EncoderLayout::Hcs300 ? W::SerialHighAutoShutdown : W::SerialHigh,
        keyed ? W::SeedLow : W::NotUsed,
        keyed ? W::SeedHigh : W::NotUsed,
        layout == EncoderLayout::Hcs200 ? W::Discrimination : W::Reserved,
        layout == EncoderLayout::Hcs300 ? W::ConfigurationA : W::ConfigurationB,
    };
}

// n is clamped to 0..8; the first n bytes are taken lowest first, so "0102" with n = 2 gives
// {0x02, 0x01}.
std::vector<std::uint8_t> hexTextToBytes(const QString& text, int n)
{
    const auto count = static_cast<std::size_t>(std::clamp(n, 0, 8));
    const auto all = hexTextToArray<8>(text);
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

EncoderImage buildEncoderImage(const QString& chipName, const EncoderParams& params, KeyGenerator& keys)
{
    EncoderImage image{};
    const auto manu = hexTextToArray<8>(params.manuCode);
    const auto serialBytes = hexTextToArray<4>(params.serial);
    const auto seedBytes = hexTextToArray<8>(params.seed);
    const auto syncBytes = hexTextToArray<2>(params.sync);

    // Derived before the model is known, so that the "last key" every build leaves behind does not
    // depend on which chip happened to be selected.
    const CryptKey key = keys.derive(params.keygenType, serialBytes, seedBytes, manu);

    // An unknown chip name gives the all-zero image, with the key already derived.
    const EncoderModel* model = findEncoderModel(chipName);
    if (!model)
        return image;

    // Rebuilt from the four bytes lowest first, so it equals the text's low 32 bits: "12345678"
    // gives 0x12345678, whose high half is 0x1234.
    const std::uint32_t serial = static_cast<std::uint32_t>(wordOf(serialBytes.data(), 0)) |
                                 static_cast<std::uint32_t>(wordOf(serialBytes.data(), 1)) << 16;
    const auto serialHigh = static_cast<std::uint16_t>(serial >> 16);
    const std::array<EncoderWord, kEncoderWords> layout = encoderWordLayout(model->layout);
    for (std::size_t w = 0; w < kEncoderWords; ++w) {
        std::uint16_t value = 0;
        switch (layout[w]) {
        case EncoderWord::NotUsed:
        case EncoderWord::Reserved:
            break;
        case EncoderWord::CryptKey0:
            value = wordOf(key.data(), 0);
            break;
        case EncoderWord::CryptKey1:
            value = wordOf(key.data(), 1);
            break;
        case EncoderWord::CryptKey2:
            value = wordOf(key.data(), 2);
            break;
        case EncoderWord::CryptKey3:
            value = wordOf(key.data(), 3);
            break;
        case EncoderWord::Sync:
            value = wordOf(syncBytes.data(), 0);
            break;
        case EncoderWord::SerialLow:
            value = static_cast<std::uint16_t>(serial);
            break;
        case EncoderWord::SerialHigh:
            value = serialHigh;
            break;
        case EncoderWord::SerialHighAutoShutdown:
            // The serial's top bit is replaced by the switch: a high half of 0x9234 without
            // autoShutdown gives 0x1234.
            value = static_cast<std::uint16_t>(serialHigh & ~kWord7AutoShutdown);
            if (params.autoShutdown)
                value |= kWord7AutoShutdown;
            break;
        case EncoderWord::SeedLow:
            value = wordOf(seedBytes.data(), 0);
            break;
        case EncoderWord::SeedHigh:
            value = wordOf(seedBytes.data(), 1);
            break;
        case EncoderWord::Discrimination:
            // Only serial bits 0-11 are kept: 0x12345678 gives 0x678.
            value = static_cast<std::uint16_t>(serial & kWord10DiscriminationMask);
            break;
        case EncoderWord::ConfigurationA:
            value = configurationWordA(params, serial);
            break;
        case EncoderWord::ConfigurationB:
            value = configurationWordB(params);
            break;
        }
        // Every slot is written, NotUsed and Reserved ones as zero.
        putWord(image, static_cast<int>(w), value);
    }
    return image;
}

EncoderImage buildEncoderImage(const QString& chipName, const EncoderParams& params)
{
    KeyGenerator keys;
    return buildEncoderImage(chipName, params, keys);
}

// Copies min(area size, image size) bytes; a larger area keeps its bytes beyond the image. Returns
// the count copied.
std::size_t rebuildEncoderImage(std::span<std::uint8_t> area, const QString& chipName,
                                const EncoderParams& params, KeyGenerator& keys)
{
    const EncoderImage image = buildEncoderImage(chipName, params, keys);
    const std::size_t count = std::min(area.size(), image.size());
    std::copy_n(image.begin(), count, area.begin());
    return count;
}

// An optional 0x prefix is skipped, and digits are read up to the first character that is no hex
// digit, keeping the low 32 bits. The result is eight upper-case digits without a prefix: "0x00ff"
// gives "00000100", "FFFFFFFF" wraps to "00000000", and an empty text gives "00000001".
QString advanceSerial(const QString& serialText)
{
    qsizetype i = 0;
    if (serialText.size() >= 2 && serialText.at(0) == u'0' &&
        (serialText.at(1) == u'x' || serialText.at(1) == u'X'))
        i = 2;
    std::uint32_t value = 0;
    for (; i < serialText.size(); ++i) {
        const int d = hexDigit(serialText.at(i));
        if (d < 0)
            break;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    ++value;
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace kq
