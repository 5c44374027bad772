/*
 * Tests the text helpers for chip lists: the name filter of matchChipName and the three capacity
 * formatters.
 */
#include "catalogue/ChipText.h"

#include <gtest/gtest.h>

using namespace kq;

// The filter ignores case and is anchored at the name's first character, but it only needs to
// cover a prefix of the name. '*' skips ahead until the next literal run fits, '?' needs one
// existing character, and an empty filter or a single star matches everything.
TEST(MatchChipName, WildcardRules)
{
    const struct
    {
        const char* filter;
        const char* name;
        bool match;
    } cases[] = {
        {"", "W25Q64", true},
        {"*", "W25Q64", true},
        {"**", "W25Q64", true},
        {"w25q", "W25Q64FV", true},
        {"W25Q", "w25q80", true},
        {"25Q", "W25Q64", false},
        {"*25Q", "W25Q64", true},
        {"*Q64", "W25Q64", true},
        {"*Q64", "W25Q64FV", true},
        {"W25Q6?", "W25Q64", true},
        {"W25Q6?", "W25Q64FV", true},
        {"W25Q6?", "W25Q6", false},
        {"W25Q64FV", "W25Q64", false}, // the name ends before the filter
        {"W25Q64*", "W25Q64", true},   // a final star may stay
        {"W25Q64**", "W25Q64", false}, // but only one
        {"?25", "W25Q64", true},
        {"*5Q*4", "W25Q64", true},
        {"*X", "W25Q64", false},
        {"MX*6433", "MX25L6433F", true},
        {"*25L", "A25B25L", true}, // a star skips until the whole literal run fits
        // No going back to a star: "AB" fits first at 0, then "D" fails after "?", although a
        // full glob would match at 4.
        {"*AB?D", "ABXEABYD", false},
        {"*AB?D", "ABYD", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchChipName(QString::fromUtf8(c.filter), QString::fromUtf8(c.name)), c.match)
            << c.filter << " vs " << c.name;
    }
}

// formatCapacityShort rounds down to the largest whole unit, so 1536 gives 1KB and 0xFFFFFFFF
// gives 4095MB. formatSize uses the largest unit that divides exactly and otherwise falls back:
// 1049600 = 1025 × 1024 gives 1025KB, while 1536 is no multiple of 1024 and stays 1536B.
TEST(ChipSizes, ShortCapacityAndExactSizeTexts)
{
    const struct
    {
        std::uint32_t bytes;
        const char* shortText;
        const char* sizeText;
    } cases[] = {
        {0, "0B", "0B"},
        {1000, "1000B", "1000B"},
        {1023, "1023B", "1023B"},
        {1024, "1KB", "1KB"},
        {1536, "1KB", "1536B"},
        {2048, "2KB", "2KB"},
        {1048575, "1023KB", "1048575B"},
        {131072, "128KB", "128KB"},
        {1048576, "1MB", "1MB"},
        {1049600, "1MB", "1025KB"},
        {3145728, "3MB", "3MB"},
        {1572864, "1MB", "1536KB"},
        {4194304, "4MB", "4MB"},
        {0xFFFFFFFF, "4095MB", "4294967295B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCapacityShort(c.bytes), QString::fromUtf8(c.shortText)) << c.bytes;
        EXPECT_EQ(formatSize(c.bytes), QString::fromUtf8(c.sizeText)) << c.bytes;
    }
    // The OTP part, "+" and then the formatSize text, is added only when the flag is set and the
    // OTP size is nonzero.
    EXPECT_EQ(formatCapacityWithOtp(131072, 256, true), QStringLiteral("128KB+256B"));
    EXPECT_EQ(formatCapacityWithOtp(131072, 256, false), QStringLiteral("128KB"));
    EXPECT_EQ(formatCapacityWithOtp(131072, 0, true), QStringLiteral("128KB"));
    EXPECT_EQ(formatCapacityWithOtp(65536, 512, true), QStringLiteral("64KB+512B"));
}
