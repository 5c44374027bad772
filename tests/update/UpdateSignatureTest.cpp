// The release signature without a network: keys as the setting writes them, signature files as a
// release carries them, and the Ed25519 check itself against keys made by the test.

#include "TestSigning.h"
#include "settings/AppPaths.h"
#include "support/TestData.h"
#include "update/UpdateSignature.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kq {
namespace {

TEST(UpdateSignatureTest, AcceptsOnlyASignatureOfTheseBytesByAGivenKey)
{
    const test::SigningKey key;
    const test::SigningKey other;
    const QByteArray data = test::randomBytes(5000, 21);
    const QByteArray signature = key.sign(data);
    EXPECT_TRUE(verifyUpdateSignature(data, signature, {key.publicKey()}));
    EXPECT_TRUE(verifyUpdateSignature(data, signature, {other.publicKey(), key.publicKey()}));
    EXPECT_FALSE(verifyUpdateSignature(data, signature, {other.publicKey()}));
    EXPECT_FALSE(verifyUpdateSignature(data, signature, {}));

    QByteArray changed = data;
    changed[4999] = char(changed[4999] ^ 1);
    EXPECT_FALSE(verifyUpdateSignature(changed, signature, {key.publicKey()}));
    EXPECT_FALSE(verifyUpdateSignature(data + '\0', signature, {key.publicKey()}));
    QByteArray flipped = signature;
    flipped[40] = char(flipped[40] ^ 0x80);
    EXPECT_FALSE(verifyUpdateSignature(data, flipped, {key.publicKey()}));
    EXPECT_FALSE(verifyUpdateSignature(data, signature.left(63), {key.publicKey()}));
    EXPECT_FALSE(verifyUpdateSignature(data, signature + 'x', {key.publicKey()}));
    EXPECT_FALSE(verifyUpdateSignature(data, signature, {key.publicKey().left(31)}));
    // An all-zero key and signature are refused rather than matching anything.
    EXPECT_FALSE(verifyUpdateSignature(data, QByteArray(64, '\0'), {QByteArray(32, '\0')}));
    EXPECT_TRUE(verifyUpdateSignature(QByteArray(), key.sign(QByteArray()), {key.publicKey()}));
}

// Made as the README tells a release maker: openssl genpkey -algorithm ed25519, the public key by
// "openssl pkey -pubout -outform DER | tail -c 32 | base64", the signature by
// "openssl pkeyutl -sign -rawin" of a file holding "hello firmware\n".
TEST(UpdateSignatureTest, SignatureMadeByTheOpensslCommandVerifies)
{
    const std::optional<QByteArray> key =
        parseUpdateKey(QStringLiteral("ZXHkX+vcIyIG0kD5209p4fq1GpYW/+hif7kPM6azNiA="));
    ASSERT_TRUE(key.has_value());
    const std::optional<QByteArray> signature = parseSignatureFile(
        "DGQzauEgLbz0FyhLEGQRl5lSpt9SOewYaWuH/YujG0Uui/OyFl6TOYMGGAFU4O8awGPibM/m0Po71dlo+rVxCQ==\n");
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(verifyUpdateSignature("hello firmware\n", *signature, {*key}));
    EXPECT_FALSE(verifyUpdateSignature("hello firmware", *signature, {*key}));
}

TEST(UpdateSignatureTest, SignatureFileIsRawOrBase64)
{
    const QByteArray sig = test::randomBytes(64, 22);
    struct Case
    {
        const char* name;
        QByteArray body;
        bool ok;
    };
    const Case cases[] = {
        {"Raw", sig, true},
        {"Base64", sig.toBase64(), true},
        {"Base64WithLineEnds", " \r\n" + sig.toBase64() + "\r\n", true},
        {"Empty", QByteArray(), false},
        {"RawTooShort", sig.left(63), false},
        {"RawTooLong", sig + 'x', false},
        {"Base64TooShort", sig.left(63).toBase64(), false},
        {"Base64BrokenInside", sig.toBase64().insert(40, "!"), false},
        {"Hex", sig.toHex(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> parsed = parseSignatureFile(c.body);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*parsed, sig);
        }
    }
}

TEST(UpdateSignatureTest, KeysComeFromTheSettingAndABadEntryIsNamed)
{
    // The project has no release key yet; when it has, the built-in list is what every user trusts.
    for (const QByteArray& key : builtInUpdateKeys())
        EXPECT_EQ(key.size(), kUpdateKeySize);

    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    setConfigFolder(settings.path());
    const test::SigningKey a;
    const test::SigningKey b;

    test::writeKeySetting(settings.path(), QString());
    EXPECT_EQ(trustedUpdateKeys(), builtInUpdateKeys());

    test::writeKeySetting(settings.path(), a.publicKeyBase64() + QLatin1String(" |") + b.publicKeyBase64() +
                                               QLatin1String("||") + a.publicKeyBase64());
    const QList<QByteArray> both = builtInUpdateKeys() + QList<QByteArray>{a.publicKey(), b.publicKey()};
    EXPECT_EQ(trustedUpdateKeys(), both);

    QString bad;
    test::writeKeySetting(settings.path(),
                          a.publicKeyBase64() + QStringLiteral("|\u00e9") + b.publicKeyBase64());
    EXPECT_FALSE(trustedUpdateKeys(&bad).has_value());
    EXPECT_EQ(bad, QStringLiteral("\u00e9") + b.publicKeyBase64());
    setConfigFolder(QString());

    EXPECT_EQ(parseUpdateKey(QLatin1String("  ") + a.publicKeyBase64() + QLatin1String(" ")), a.publicKey());
    EXPECT_FALSE(parseUpdateKey(QString()).has_value());
    EXPECT_FALSE(parseUpdateKey(QString::fromLatin1(a.publicKey().toHex())).has_value());
    EXPECT_FALSE(parseUpdateKey(QString::fromLatin1((a.publicKey() + 'x').toBase64())).has_value());
}

} // namespace
} // namespace kq
