#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace kq {

/// CRC-32 as zlib, gzip and PNG compute it (reflected polynomial 0xEDB88320, initial and final
/// XOR 0xFFFFFFFF), through ISA-L (carry-less multiplication where the processor has it). To go on
/// over more bytes, pass the result so far as previous.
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

/// SHA-256 over bytes given in pieces, through OpenSSL's libcrypto (on the processor's SHA
/// instructions where it has them). Throws std::runtime_error when libcrypto cannot start or feed
/// the hash, so no made-up digest is ever shown.
class Sha256
{
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    ~Sha256();

    void add(const std::uint8_t* data, std::size_t size);
    /// The 32 bytes of the digest so far; more bytes may be added afterwards.
    QByteArray result() const;

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> m_ctx;
};

/// Accumulates the three checksums over bytes given in pieces.
class ImageDigester
{
public:
    void add(const std::uint8_t* data, std::size_t size);
    ImageDigest result() const;

private:
    std::uint64_t m_sum = 0;
    std::uint32_t m_crc = 0;
    Sha256 m_sha;
};

/// Asked between blocks with the bytes done of the total; returning false stops the work.
using DigestProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// The checksums of size bytes, worked through in blocks of 1 MiB so each block is summed, checked
/// and hashed while it is in the cache; progress is asked after each. Empty when progress stopped it.
std::optional<ImageDigest> digestBytes(const std::uint8_t* data, std::size_t size,
                                       const DigestProgress& progress = {});

} // namespace kq
