/*
 * Makes an Ed25519 key through OpenSSL's EVP interface, gives its raw public key as bytes or
 * Base64, and signs data with it. serveSigned sets a route together with a ".sig" route whose body
 * is the signature of that route's body. writeKeySetting writes the update public keys into
 * Setting.ini. OpenSSL failures are reported as non-fatal gtest failures, and the test goes on.
 */
#include "TestSigning.h"

#include "support/TestFiles.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace kq::test {

SigningKey::SigningKey()
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EXPECT_TRUE(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &m_key) == 1);
    EVP_PKEY_CTX_free(ctx);
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(m_key);
}

QByteArray SigningKey::publicKey() const
{
    // An Ed25519 public key is 32 bytes. size goes in as the buffer size and comes back as the
    // length written, and the array is trimmed to it.
    QByteArray raw(32, '\0');
    size_t size = size_t(raw.size());
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char*>(raw.data()), &size), 1);
    raw.resize(qsizetype(size));
    return raw;
}

QString SigningKey::publicKeyBase64() const
{
    return QString::fromLatin1(publicKey().toBase64());
}

QByteArray SigningKey::sign(const QByteArray& data) const
{
    // An Ed25519 signature is 64 bytes. Ed25519 is signed in one EVP_DigestSign call with no
    // separate digest, hence the null digest type.
    QByteArray signature(64, '\0');
    size_t size = size_t(signature.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_TRUE(ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key) == 1 &&
                EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                               reinterpret_cast<const unsigned char*>(data.constData()),
                               size_t(data.size())) == 1);
    EVP_MD_CTX_free(ctx);
    signature.resize(qsizetype(size));
    return signature;
}

void serveSigned(LocalUpdateService& service, const QString& path, const LocalUpdateService::Route& route,
                 const SigningKey& key)
{
    service.setRoute(path, route);
    LocalUpdateService::Route signature;
    // Signs the route's whole body, before any dropAfter cut. The ".sig" route keeps the defaults,
    // so it is sent with status 200.
    signature.body = key.sign(route.body);
    service.setRoute(path + QLatin1String(".sig"), signature);
}

void writeKeySetting(const QString& folder, const QString& keys)
{
    // Empty keys give an empty file with no [Update] section.
    const QByteArray text = keys.isEmpty() ? QByteArray() : "[Update]\nPublicKeys=" + keys.toUtf8() + "\n";
    ASSERT_TRUE(writeFile(folder + QLatin1String("/Setting.ini"), text));
}

} // namespace kq::test
