/*
 * Checks buildEncoderImage, which returns a 24-byte image of twelve 16-bit words stored low byte
 * first, against hand-computed words for each HCS model. It also checks the helpers the image
 * rests on: hexTextToBytes for the hex fields, advanceSerial for the next serial, deriveCryptKey
 * and KeyGenerator for the crypt key, and rebuildEncoderImage for copying an image into an area
 * the caller supplies. wordsOf turns an image back into words so that expectations read as words,
 * makeParams fills an EncoderParams in one call, and low32 reads one half of a key as a number so
 * it can be fed to keeloqEncrypt.
 */
#include "encoder/EncoderImage.h"

#include "encoder/Keeloq.h"
#include "encoder/KeyGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kq {
namespace {

using Words = std::array<std::uint16_t, 12>;

// Pairs byte 2w (low) with byte 2w+1 (high) to make word w. For example, bytes CD 53 at 22 and 23
// become word 11 = 0x53CD. It reads exactly the first 24 bytes.
Words wordsOf(const EncoderImage& image)
{
    Words words{};
    for (std::size_t w = 0; w < words.size(); ++w)
        words[w] = static_cast<std::uint16_t>(image[2 * w] | image[2 * w + 1] << 8);
    return words;
}

// Reads four key bytes from first onwards as a little-endian 32-bit value. A first of 0 gives the
// low half of the 8-byte key and a first of 4 gives the high half.
std::uint32_t low32(const CryptKey& key, std::size_t first)
{
    return static_cast<std::uint32_t>(key[first]) | static_cast<std::uint32_t>(key[first + 1]) << 8 |
           static_cast<std::uint32_t>(key[first + 2]) << 16 |
           static_cast<std::uint32_t>(key[first + 3]) << 24;
}

// Fills the nine fields the image reads. autoIncrease keeps its default, since changing it does
// not rebuild the image (see fieldRebuildsImage).
EncoderParams makeParams(const char* manu, int keygen, const char* seed, const char* serial, const char* sync,
                         int baud, int trip, bool autoShutdown, bool minFourTx)
{
    EncoderParams p;
    p.manuCode = QString::fromLatin1(manu);
    p.keygenType = keygen;
    p.seed = QString::fromLatin1(seed);
    p.serial = QString::fromLatin1(serial);
    p.sync = QString::fromLatin1(sync);
    p.baudRate = baud;
    p.tripPoint = trip;
    p.autoShutdown = autoShutdown;
    p.minFourTx = minFourTx;
    return p;
}

// words is the whole expected image; {} stands for twelve zero words.
struct ImageCase
{
    const char* label;
    const char* chip;
    EncoderParams params;
    Words words;
};

// Only the HCS200/201 cases fill word 10, with the serial's low twelve bits (0xF123 gives 0x0123).
// HCS300 overwrites serial bit 31 in word 7 with the auto shutdown switch, so FFFFFFFF with the
// switch off gives 0x7FFF. HCS200 keeps that bit, giving 0x8765.
TEST(EncoderImage, LayoutPerModel)
{
    // Worked numbers for the first case. The manufacturer code 0123456789ABCDEF lands in words
    // 0-3, low word first (0xCDEF up to 0x0123). Serial 0000ABCD fills words 6 and 7, with auto
    // shutdown adding 0x8000 to word 7. Seed 11223344 goes in words 8 and 9 and the sync in word
    // 4. Word 11 = 0x53CD, made of the serial's low ten bits 0x3CD, trip 1 as 0x1000 and baud 2 as
    // 0x4000. Baud 3 gives 0x6000 in the HCS300 case; baud 4 gives nothing.
    const ImageCase cases[] = {
        {"HCS301 Simple key low byte first, auto shutdown in word 7, word A",
         "HCS301",
         makeParams("0123456789ABCDEF", 0, "11223344", "0000ABCD", "1234", 2, 1, true, true),
         {0xCDEF, 0x89AB, 0x4567, 0x0123, 0x1234, 0, 0xABCD, 0x8000, 0x3344, 0x1122, 0, 0x53CD}},
        {"HCS300 serial bit 31 replaced by auto shutdown off, baud 3",
         "HCS300",
         makeParams("0", 0, "0", "FFFFFFFF", "0", 3, 0, false, false),
         {0, 0, 0, 0, 0, 0, 0xFFFF, 0x7FFF, 0, 0, 0, 0x63FF}},
        {"HCS300 baud index outside 0-3 sets no baud bits",
         "HCS300",
         makeParams("0", 0, "0", "000003FF", "0", 4, 0, false, false),
         {0, 0, 0, 0, 0, 0, 0x03FF, 0, 0, 0, 0, 0x03FF}},
        {"HCS201 discrimination word 10, word B, auto shutdown ignored",
         "HCS201",
         makeParams("FEDCBA9876543210", 0, "89ABCDEF", "00000FFF", "00FF", 1, 3, true, true),
         {0x3210, 0x7654, 0xBA98, 0xFEDC, 0x00FF, 0, 0x0FFF, 0, 0xCDEF, 0x89AB, 0x0FFF, 0x0170}},
        {"HCS200 keeps serial bit 31, trip 2 sets bit 4 only",
         "HCS200",
         makeParams("0", 0, "0", "8765F123", "0", 0, 2, false, false),
         {0, 0, 0, 0, 0, 0, 0xF123, 0x8765, 0, 0, 0x0123, 0x0010}},
        {"HCS101 has no key and no seed words",
         "HCS101",
         makeParams("0123456789ABCDEF", 0, "11223344", "12345678", "BEEF", 1, 1, true, false),
         {0, 0, 0, 0, 0xBEEF, 0, 0x5678, 0x1234, 0, 0, 0, 0x0120}},
        {"SecureXor with a zero seed keys with the manufacturer code",
         "HCS301",
         makeParams("0123456789ABCDEF", 2, "00000000", "0", "0", 0, 0, false, false),
         {0xCDEF, 0x89AB, 0x4567, 0x0123, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"SecureXor with an 8-digit seed leaves the high half alone",
         "HCS301",
         makeParams("0123456789ABCDEF", 2, "FFFFFFFF", "0", "0", 0, 0, false, false),
         {0x3210, 0x7654, 0x4567, 0x0123, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0, 0}},
        {"empty manufacturer code with Simple gives a zero key",
         "HCS301",
         makeParams("", 0, "0", "0", "0", 0, 0, false, false),
         {}},
        {"unreadable texts count as zero",
         "HCS201",
         makeParams("0123456789ABCDEF0", 0, "12G4", "0x12", "-1", 0, 0, false, false),
         {}},
        {"names are exact: lower case is no model",
         "hcs301",
         makeParams("0123456789ABCDEF", 0, "1", "1", "1", 1, 1, true, true),
         {}},
        {"a chip that is no known model gets zeros",
         "HCS362",
         makeParams("0123456789ABCDEF", 0, "1", "1", "1", 1, 1, true, true),
         {}},
    };
    // The chip name is passed exactly as given. So the lower-case name and HCS362 reach the
    // unknown-model path and expect twelve zero words.
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.label);
        // In the SecureXor cases the key is the manufacturer code with the seed XORed into its low
        // half. Seed FFFFFFFF turns 0x89ABCDEF into 0x76543210, giving words 0x3210 and 0x7654.
        // The high words 0x4567 and 0x0123 stay as they were.
        EXPECT_EQ(wordsOf(buildEncoderImage(QString::fromLatin1(c.chip), c.params)), c.words);
    }
}

// Bytes 22 and 23 are word 11, low byte first. 0xCD is the serial's low byte. 0x53 carries bits
// 8-9 of the serial together with baud 2 and trip 1. Byte 0 is zero because the manufacturer code
// is "0".
TEST(EncoderImage, ConfigurationWordsLiveInBytes22And23LowByteFirst)
{
    const EncoderImage image = buildEncoderImage(QStringLiteral("HCS301"),
                                                 makeParams("0", 0, "0", "0000ABCD", "0", 2, 1, true, false));
    EXPECT_EQ(image[22], 0xCD);
    EXPECT_EQ(image[23], 0x53);
    EXPECT_EQ(image[0], 0x00);
}

TEST(EncoderImage, NormalKeyIgnoresSerialBits28To31)
{
    // Keygen type 1 (Normal). The two serials differ only in their top four bits, so the 8 key
    // bytes must match. Word 7 still differs because it holds the serial's high half.
    const auto a =
        buildEncoderImage(QStringLiteral("HCS301"),
                          makeParams("0123456789ABCDEF", 1, "0", "12345678", "0", 0, 0, false, false));
    const auto b =
        buildEncoderImage(QStringLiteral("HCS301"),
                          makeParams("0123456789ABCDEF", 1, "0", "F2345678", "0", 0, 0, false, false));
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin()));
    EXPECT_NE(wordsOf(a)[7], wordsOf(b)[7]);
}

// The derived halves are checked through the encrypting direction, so the expectations state the
// inputs each half was decrypted from rather than repeating the derivation.
TEST(KeyGeneration, DecryptingMethodsUseTheirTagsAndHalves)
{
    // Stored low byte first, so this key is the number 0x0123456789ABCDEF.
    const CryptKey manu{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    const CryptKey seed{0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
    const SerialBytes serial{0x78, 0x56, 0x34, 0xF2}; // 0xF2345678: top four bits must vanish

    // Encrypting each Normal half with the manufacturer key gives back the serial's low 28 bits
    // under a top nibble. That nibble is 2 for the low half (0x22345678) and 6 for the high half
    // (0x62345678).
    const CryptKey normal = deriveCryptKey(static_cast<int>(KeygenType::Normal), serial, seed, manu, {});
    EXPECT_EQ(keeloqEncrypt(low32(normal, 0), manu), 0x22345678u);
    EXPECT_EQ(keeloqEncrypt(low32(normal, 4), manu), 0x62345678u);

    // In SecureDecrypt the low half comes from the seed 0x11223344. The high half comes from the
    // serial's low 28 bits with a zero top nibble (0x02345678).
    const CryptKey secure =
        deriveCryptKey(static_cast<int>(KeygenType::SecureDecrypt), serial, seed, manu, {});
    EXPECT_EQ(keeloqEncrypt(low32(secure, 0), manu), 0x11223344u);
    EXPECT_EQ(keeloqEncrypt(low32(secure, 4), manu), 0x02345678u);
}

TEST(KeyGeneration, UnknownMethodKeepsTheLastDerivedKey)
{
    const CryptKey manuA{1, 2, 3, 4, 5, 6, 7, 8};
    const CryptKey manuB{9, 9, 9, 9, 9, 9, 9, 9};
    KeyGenerator keys;
    // A new generator returns a zero key for type 7, which names no method.
    EXPECT_EQ(keys.derive(7, {}, {}, manuA), CryptKey{}) << "a new generator starts from zero";
    keys.derive(static_cast<int>(KeygenType::Simple), {}, {}, manuA);
    // After a Simple derivation from manuA, the unknown types 4 and -1 return manuA, even though
    // manuB is passed.
    EXPECT_EQ(keys.derive(4, {}, {}, manuB), manuA);
    EXPECT_EQ(keys.derive(-1, {}, {}, manuB), manuA);

    // The same rule across image builds, whatever model the previous build was for.
    KeyGenerator imageKeys;
    // The HCS101 build derives a Simple key from 0123456789ABCDEF, even though HCS101 images carry
    // no key words. The HCS300 build with unknown type 9 then reuses that key instead of its own
    // FFFFFFFFFFFFFFFF.
    buildEncoderImage(QStringLiteral("HCS101"),
                      makeParams("0123456789ABCDEF", 0, "0", "0", "0", 0, 0, false, false), imageKeys);
    const auto image =
        buildEncoderImage(QStringLiteral("HCS300"),
                          makeParams("FFFFFFFFFFFFFFFF", 9, "0", "0", "0", 0, 0, false, false), imageKeys);
    // Words 0 and 3 are the low and high words of the key carried over from the earlier build.
    EXPECT_EQ(wordsOf(image)[0], 0xCDEF);
    EXPECT_EQ(wordsOf(image)[3], 0x0123);
}

TEST(EncoderImage, HexTextToBytes)
{
    using Bytes = std::vector<std::uint8_t>;
    // Texts of up to 16 hex digits, in either case, are read as one number. Its low n bytes come
    // out low byte first, so "123456" with n=2 gives 0x56,0x34 and drops 0x12. Any other
    // character, including a 0x prefix or a space, gives n zero bytes, and so do 17 or more
    // digits. n=0 gives an empty result.
    const struct
    {
        const char* text;
        int n;
        Bytes bytes;
    } cases[] = {
        {"", 8, Bytes(8, 0)},
        {"0123456789ABCDEF", 8, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"0123456789abcdef", 8, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"00000000000000001", 8, Bytes(8, 0)}, // 17 characters, even with a small value
        {"12G4", 4, Bytes(4, 0)},
        {"0x12", 2, {0, 0}}, // the prefix is the entry box's business, not a digit
        {" 12", 2, {0, 0}},
        {"123456", 2, {0x56, 0x34}},
        {"ABCDEF0123", 4, {0x23, 0x01, 0xEF, 0xCD}},
        {"F", 1, {0x0F}},
        {"FF", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hexTextToBytes(QString::fromLatin1(c.text), c.n), c.bytes);
    }
}

// advanceSerial reads an optional 0x or 0X prefix and then the leading hex digits, stopping at the
// first other character. It adds one, keeps the low 32 bits and writes eight upper-case digits.
// For example, "12zz" reads 0x12 and gives 00000013, "" and "zz" read 0 and give 00000001,
// FFFFFFFF wraps to 00000000, and 0x123456789 + 1 keeps 2345678A.
TEST(EncoderImage, AdvanceSerial)
{
    const struct
    {
        const char* text;
        const char* next;
    } cases[] = {
        {"FFFFFFFF", "00000000"}, {"1a", "0000001B"},   {"0x1a", "0000001B"}, {"0X0F", "00000010"},
        {"", "00000001"},         {"12zz", "00000013"}, {"zz", "00000001"},   {"123456789", "2345678A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(advanceSerial(QString::fromLatin1(c.text)), QString::fromLatin1(c.next));
    }
}

TEST(EncoderImage, AdvancedSerialRebuildsDiscriminationAndKey)
{
    // Keygen type 1 (Normal) makes the key depend on the serial, so advancing the serial has to
    // change the first eight bytes.
    EncoderParams p = makeParams("0123456789ABCDEF", 1, "0", "000003FF", "0", 0, 0, false, false);
    const auto before = buildEncoderImage(QStringLiteral("HCS301"), p);
    p.serial = advanceSerial(p.serial);
    const auto after = buildEncoderImage(QStringLiteral("HCS301"), p);
    // 0x3FF + 1 = 0x400. Word 6 shows it, and the serial's low ten bits folded into word 11 become
    // 0.
    EXPECT_EQ(wordsOf(after)[6], 0x0400);
    EXPECT_EQ(wordsOf(after)[11] & 0x03FF, 0);
    EXPECT_FALSE(std::equal(before.begin(), before.begin() + 8, after.begin()));
}

TEST(EncoderImage, RebuildCopiesOnlyTheImageAndNeverOverruns)
{
    const EncoderParams p =
        makeParams("0123456789ABCDEF", 0, "11223344", "0000ABCD", "1234", 2, 1, true, false);
    const EncoderImage image = buildEncoderImage(QStringLiteral("HCS301"), p);
    KeyGenerator keys;

    // The 0xAA fill makes any byte written past the 24-byte image show up in the tail check.
    std::vector<std::uint8_t> area(32, 0xAA);
    // rebuildEncoderImage returns the number of bytes copied: the smaller of the area's size and
    // 24.
    EXPECT_EQ(rebuildEncoderImage(area, QStringLiteral("HCS301"), p, keys), 24u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), area.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(area.begin() + 24, area.end()), std::vector<std::uint8_t>(8, 0xAA));

    // A short area sits inside a larger block whose tail must stay untouched.
    std::vector<std::uint8_t> block(16, 0x55);
    // A 10-byte view into a 16-byte block takes only the image's first 10 bytes; the block's last
    // 6 bytes keep 0x55.
    EXPECT_EQ(rebuildEncoderImage(std::span(block).first(10), QStringLiteral("HCS301"), p, keys), 10u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 10, block.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 10, block.end()), std::vector<std::uint8_t>(6, 0x55));

    // An empty area gets nothing and returns 0.
    EXPECT_EQ(rebuildEncoderImage({}, QStringLiteral("HCS301"), p, keys), 0u);
}

} // namespace
} // namespace kq
