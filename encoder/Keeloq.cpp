#include "encoder/Keeloq.h"

namespace kq {
namespace {

constexpr std::uint32_t kNonLinearFunction = 0x3A5C742E;
constexpr int kRounds = 528;

constexpr std::uint32_t bitOf(std::uint32_t value, int bit)
{
    return (value >> bit) & 1u;
}

constexpr std::uint32_t keyBit(const KeeloqKey& key, int bit)
{
    return (key[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1u;
}

// The five taps select one bit of the 32-bit constant: a is the most significant index bit.
constexpr std::uint32_t nlf(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                            std::uint32_t e)
{
    return bitOf(kNonLinearFunction, static_cast<int>(a << 4 | b << 3 | c << 2 | d << 1 | e));
}

} // namespace

std::uint32_t keeloqDecrypt(std::uint32_t block, const KeeloqKey& key)
{
    std::uint32_t y = block;
    for (int r = 0; r < kRounds; ++r) {
        // Key bits run backwards from bit 15 (the bit the last encryption round used), wrapping
        // from 0 to 63; adding 64 * 9 keeps the operand of % positive for every round.
        const int k = (15 - r + 64 * 9) % 64;
        const std::uint32_t in = bitOf(y, 31) ^ bitOf(y, 15) ^ keyBit(key, k) ^
                                 nlf(bitOf(y, 30), bitOf(y, 25), bitOf(y, 19), bitOf(y, 8), bitOf(y, 0));
        y = (y << 1) | in;
    }
    return y;
}

std::uint32_t keeloqEncrypt(std::uint32_t block, const KeeloqKey& key)
{
    std::uint32_t y = block;
    for (int r = 0; r < kRounds; ++r) {
        const std::uint32_t in = bitOf(y, 0) ^ bitOf(y, 16) ^ keyBit(key, r % 64) ^
                                 nlf(bitOf(y, 31), bitOf(y, 26), bitOf(y, 20), bitOf(y, 9), bitOf(y, 1));
        y = (y >> 1) | (in << 31);
    }
    return y;
}

} // namespace kq
