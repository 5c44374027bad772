#pragma once

#include <array>
#include <cstdint>

namespace kq {

/// A 64-bit KeeLoq key, least significant byte first: key bit m is bit (m % 8) of byte (m / 8).
using KeeloqKey = std::array<std::uint8_t, 8>;

/// The KeeLoq block cipher (528 rounds, non-linear function 0x3A5C742E) run in the decrypting
/// direction, as the encoders' key generation uses it.
std::uint32_t keeloqDecrypt(std::uint32_t block, const KeeloqKey& key);

/// The encrypting direction, the exact inverse of keeloqDecrypt under the same key.
std::uint32_t keeloqEncrypt(std::uint32_t block, const KeeloqKey& key);

} // namespace kq
