/*
 * Computes the 32-bit byte sum, CRC-32 and SHA-256 of an image from bytes given in pieces. Sha256
 * wraps an OpenSSL EVP context and ImageDigester feeds each piece to all three checksums.
 * digestBytes walks a whole buffer through one digester in 1 MiB blocks and asks progress between
 * blocks.
 */
#include "buffer/ImageDigest.h"

#include "buffer/BufferChecksum.h"

#include <isa-l/crc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace kq {
namespace {

constexpr std::size_t kBlock = std::size_t(1) << 20;

[[noreturn]] void shaFailed(const char* what)
{
    throw std::runtime_error(std::string("SHA-256: OpenSSL could not ") + what);
}

} // namespace

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
{
    // A null context from EVP_MD_CTX_new means allocation failed, so it is reported as bad_alloc.
    if (!m_ctx)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
        shaFailed("start the hash");
}

Sha256::Sha256(const Sha256& other) : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
{
    if (!m_ctx)
        throw std::bad_alloc();
    // The hash state is duplicated, so the copy and the original go on independently.
    if (EVP_MD_CTX_copy_ex(m_ctx.get(), other.m_ctx.get()) != 1)
        shaFailed("copy the hash");
}

Sha256& Sha256::operator=(const Sha256& other)
{
    // Self-assignment is skipped; otherwise the existing context takes over other's state.
    if (this != &other && EVP_MD_CTX_copy_ex(m_ctx.get(), other.m_ctx.get()) != 1)
        shaFailed("copy the hash");
    return *this;
}

Sha256::~Sha256() = default;

void Sha256::add(const std::uint8_t* data, std::size_t size)
{
    // An empty piece is skipped without calling OpenSSL.
    if (size > 0 && EVP_DigestUpdate(m_ctx.get(), data, size) != 1)
        shaFailed("hash the bytes");
}

QByteArray Sha256::result() const
{
    // The final step ends a context, so it runs on a copy: this one can take more bytes.
    Sha256 copy(*this);
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    // SHA-256 must yield 32 bytes; the buffer is sized for any digest, then cut to 32.
    if (EVP_DigestFinal_ex(copy.m_ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
        size != 32)
        shaFailed("finish the hash");
    out.truncate(32);
    return out;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous)
{
    return crc32_gzip_refl(previous, data, size);
}

QString ImageDigest::text() const
{
    return QStringLiteral("sum32: 0x%1\ncrc32: 0x%2\nsha256: %3")
        .arg(QString::number(sum32, 16).toUpper().rightJustified(8, QLatin1Char('0')),
             QString::number(crc32, 16).toUpper().rightJustified(8, QLatin1Char('0')),
             QString::fromLatin1(sha256.toHex()));
}

void ImageDigester::add(const std::uint8_t* data, std::size_t size)
{
    // The sum is kept in 64 bits; result() keeps only the low 32 bits.
    m_sum += byteSum(data, size);
    m_crc = crc32(data, size, m_crc);
    m_sha.add(data, size);
}

ImageDigest ImageDigester::result() const
{
    ImageDigest d;
    d.sum32 = std::uint32_t(m_sum);
    d.crc32 = m_crc;
    // Sha256::result finishes a copy, so result() may be called midway and adding can go on.
    d.sha256 = m_sha.result();
    return d;
}

std::optional<ImageDigest> digestBytes(const std::uint8_t* data, std::size_t size,
                                       const DigestProgress& progress)
{
    ImageDigester digester;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kBlock, size - done);
        digester.add(data + done, n);
        done += n;
        // progress sees the bytes done after each block, and false abandons the digest. Empty
        // input skips the loop, never calls progress and returns the checksums of zero bytes.
        if (progress && !progress(done, size))
            return std::nullopt;
    }
    return digester.result();
}

} // namespace kq
