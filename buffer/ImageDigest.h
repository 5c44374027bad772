#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kq {

/// CRC-32 as zlib, gzip and PNG compute it (reflected polynomial 0xEDB88320, initial and final
/// XOR 0xFFFFFFFF). To go on over more bytes, pass the result so far as previous.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous = 0);

/// The checksums the user can ask for: the status bar's 32-bit byte sum, CRC-32 and SHA-256.
struct ImageDigest
{
    std::uint32_t sum32 = 0;
    std::uint32_t crc32 = 0;
    /// 32 bytes.
    QByteArray sha256;

    /// Three labelled lines without a final line end, as the command line prints them and the
    /// dialog copies them: "sum32: 0x000001DD", "crc32: 0xCBF43926", "sha256: 15e2...".
    QString text() const;
};

/// Accumulates the three checksums over bytes given in pieces. SHA-256 runs on the processor's
/// SHA instructions where it has them (about ten times Qt's speed), else through QCryptographicHash.
class ImageDigester
{
public:
    void add(const std::uint8_t* data, std::size_t size);
    ImageDigest result() const;

    /// Whether SHA-256 runs on the processor's SHA instructions (else through QCryptographicHash).
    static bool hasShaInstructions();

private:
    /// SHA-256 on the SHA instructions of x86 processors: the whole blocks go straight through,
    /// a partial block waits in m_pending.
    struct FastSha256
    {
        std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::uint8_t pending[64] = {};
        std::size_t pendingSize = 0;
        std::uint64_t total = 0;

        void add(const std::uint8_t* data, std::size_t size);
        QByteArray result() const;
    };

    std::uint64_t m_sum = 0;
    std::uint32_t m_crc = 0;
    bool m_fast = hasShaInstructions();
    FastSha256 m_fastSha;
    QCryptographicHash m_sha{QCryptographicHash::Sha256};
};

/// Asked between blocks with the bytes done of the total; returning false stops the work.
using DigestProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// The checksums of size bytes, worked through in blocks of 1 MiB so each block is summed, checked
/// and hashed while it is in the cache; progress is asked after each. Empty when progress stopped it.
std::optional<ImageDigest> digestBytes(const std::uint8_t* data, std::size_t size, const DigestProgress& progress = {});

} // namespace kq
