#pragma once

#include "encoder/Keeloq.h"

#include <array>
#include <cstdint>

namespace kq {

/// The key-generation methods, numbered as in the "Keygen Type:" list.
enum class KeygenType : int
{
    Simple = 0,
    Normal = 1,
    SecureXor = 2,
    SecureDecrypt = 3,
};

/// The 64-bit crypt key programmed into an encoder, least significant byte first.
using CryptKey = KeeloqKey;
/// A 32-bit serial number, least significant byte first.
using SerialBytes = std::array<std::uint8_t, 4>;

/// Derives the crypt key with method type (a KeygenType value) from the serial number, the seed
/// and the manufacturer code. A type outside 0-3 (only a hand-edited settings file holds one)
/// derives nothing and returns previousKey, so the key last derived stays in force.
CryptKey deriveCryptKey(int type, const SerialBytes& serial, const CryptKey& seed, const CryptKey& manu,
                        const CryptKey& previousKey);

/// Keeps the last derived crypt key between derivations, for the rule that an unknown method
/// reuses it. One generator belongs to whoever builds encoder images (the main window), so that
/// rule holds across every image it builds; a new generator starts from an all-zero key.
class KeyGenerator
{
public:
    /// deriveCryptKey with the last derived key; the result becomes the last derived key.
    CryptKey derive(int type, const SerialBytes& serial, const CryptKey& seed, const CryptKey& manu);

    const CryptKey& lastKey() const { return m_lastKey; }

private:
    CryptKey m_lastKey{};
};

} // namespace kq
