#include "encoder/Keeloq.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kq {
namespace {

KeeloqKey keyFromNumber(std::uint64_t value)
{
    KeeloqKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return key;
}

// Published test vectors: key 0x5CEC6701B79FD949 with two plaintext/ciphertext pairs, from
// R. Enderlein, S. Vaudenay, P. Sepehrdad, "KeeLoq", EPFL semester project 2010, as reproduced
// in the README of the public C implementation github.com/hadipourh/KeeLoq.
struct Vector
{
    std::uint64_t key;
    std::uint32_t plaintext;
    std::uint32_t ciphertext;
};

constexpr Vector kPublishedVectors[] = {
    {0x5CEC6701B79FD949, 0xF741E2DB, 0xE44F4CDF},
    {0x5CEC6701B79FD949, 0x0CA69B92, 0xA6AC0EA2},
};

TEST(Keeloq, DecryptsPublishedVectors)
{
    for (const Vector& v : kPublishedVectors) {
        SCOPED_TRACE(::testing::Message() << std::hex << v.ciphertext);
        EXPECT_EQ(keeloqDecrypt(v.ciphertext, keyFromNumber(v.key)), v.plaintext);
        EXPECT_EQ(keeloqEncrypt(v.plaintext, keyFromNumber(v.key)), v.ciphertext);
    }
}

TEST(Keeloq, EncryptAndDecryptAreInverse)
{
    // A cheap generator gives keys and blocks with bits set all over, including key bits 48-63
    // that only the wrap-around of the decrypting key schedule reaches first.
    std::uint64_t state = 0x9E3779B97F4A7C15;
    for (int i = 0; i < 50; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const KeeloqKey key = keyFromNumber(state);
        const auto block = static_cast<std::uint32_t>(state >> 17);
        EXPECT_EQ(keeloqDecrypt(keeloqEncrypt(block, key), key), block);
        EXPECT_EQ(keeloqEncrypt(keeloqDecrypt(block, key), key), block);
    }
}

TEST(Keeloq, EveryKeyBitMatters)
{
    const KeeloqKey base = keyFromNumber(0x5CEC6701B79FD949);
    const std::uint32_t reference = keeloqDecrypt(0x12345678, base);
    for (int bit = 0; bit < 64; ++bit) {
        KeeloqKey flipped = base;
        flipped[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_NE(keeloqDecrypt(0x12345678, flipped), reference) << "key bit " << bit;
    }
}

} // namespace
} // namespace kq
