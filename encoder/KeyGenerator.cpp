/*
 * Derives the 64-bit crypt key from serial, seed and manufacturer code in one of four ways, and
 * KeyGenerator keeps the last result. Only the low 28 bits of the serial take part. Normal and
 * Secure Decrypt each build the key from two 32-bit KeeLoq decryptions under the manufacturer
 * code, the first giving bytes 0-3 and the second bytes 4-7; Simple returns the code itself and
 * Secure XOR combines it bytewise with the seed.
 */
#include "encoder/KeyGenerator.h"

namespace kq {
namespace {

// Serial bits 28-31 carry button codes in the transmission, so they never enter a key.
constexpr std::uint32_t kSerialKeyMask = 0x0FFFFFFF;
// The fixed tags that tell the two halves of a Normal key apart.
constexpr std::uint32_t kNormalLowTag = 0x20000000;
constexpr std::uint32_t kNormalHighTag = 0x60000000;

std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

CryptKey fromHalves(std::uint32_t low, std::uint32_t high)
{
    CryptKey key{};
    for (std::size_t i = 0; i < 4; ++i) {
        key[i] = static_cast<std::uint8_t>(low >> (8 * i));
        key[i + 4] = static_cast<std::uint8_t>(high >> (8 * i));
    }
    return key;
}

} // namespace

CryptKey deriveCryptKey(int type, const SerialBytes& serial, const CryptKey& seed, const CryptKey& manu,
                        const CryptKey& previousKey)
{
    // E.g. serial bytes 78 56 34 F2 read as 0xF2345678 and mask to 0x02345678.
    const std::uint32_t serial28 = littleEndian32(serial.data()) & kSerialKeyMask;
    switch (type) {
    case static_cast<int>(KeygenType::Simple):
        return manu;
    case static_cast<int>(KeygenType::Normal):
        return fromHalves(keeloqDecrypt(kNormalLowTag | serial28, manu),
                          keeloqDecrypt(kNormalHighTag | serial28, manu));
    case static_cast<int>(KeygenType::SecureXor): {
        CryptKey key{};
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(manu[i] ^ seed[i]);
        return key;
    }
    case static_cast<int>(KeygenType::SecureDecrypt):
        // Only seed bytes 0-3 enter here; the seed's upper four bytes take no part in this method.
        return fromHalves(keeloqDecrypt(littleEndian32(seed.data()), manu), keeloqDecrypt(serial28, manu));
    default:
        return previousKey;
    }
}

CryptKey KeyGenerator::derive(int type, const SerialBytes& serial, const CryptKey& seed, const CryptKey& manu)
{
    m_lastKey = deriveCryptKey(type, serial, seed, manu, m_lastKey);
    return m_lastKey;
}

} // namespace kq
