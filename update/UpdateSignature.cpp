#include "update/UpdateSignature.h"

#include "settings/SettingsStore.h"

#include <QLoggingCategory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace kq {
namespace {

Q_LOGGING_CATEGORY(lcSignature, "kq.update.signature")

/// The project's release keys, base64 of the 32 raw bytes, one entry per key in use. Empty: the
/// project has no release key yet, so only keys the user adds through [Update] PublicKeys are
/// trusted. When there is one, its public half goes here (README, "Signing a release").
constexpr std::array<const char*, 0> kReleaseKeys{};

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool verifyWith(const QByteArray& data, const QByteArray& signature, const QByteArray& key)
{
    if (key.size() != kUpdateKeySize || signature.size() != kUpdateSignatureSize)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
        size_t(key.size())));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 signs the message itself in one pass: no digest is named.
    const bool ok =
        pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size())) == 1;
    // A failed check leaves its reason in the thread's error queue; nobody else should read it.
    ERR_clear_error();
    return ok;
}

} // namespace

const QList<QByteArray>& builtInUpdateKeys()
{
    static const QList<QByteArray> keys = [] {
        QList<QByteArray> list;
        for (const char* text : kReleaseKeys) {
            const std::optional<QByteArray> key = parseUpdateKey(QString::fromLatin1(text));
            Q_ASSERT(key);
            if (key)
                list << *key;
        }
        return list;
    }();
    return keys;
}

std::optional<QByteArray> parseUpdateKey(const QString& text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns a character beyond Latin-1 into "?", which base64 refuses.
    if (!decoded || decoded.decoded.size() != kUpdateKeySize)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QList<QByteArray>> trustedUpdateKeys(QString* badEntry)
{
    QList<QByteArray> keys = builtInUpdateKeys();
    const QString setting = readSetting(QStringLiteral("Update"), QStringLiteral("PublicKeys"));
    for (const QString& entry : splitSetting(setting, false)) {
        const std::optional<QByteArray> key = parseUpdateKey(entry);
        if (!key) {
            qCWarning(lcSignature) << "[Update] PublicKeys: not a base64 Ed25519 public key:" << entry;
            if (badEntry)
                *badEntry = entry;
            return std::nullopt;
        }
        if (!keys.contains(*key))
            keys << *key;
    }
    return keys;
}

std::optional<QByteArray> parseSignatureFile(const QByteArray& body)
{
    if (body.size() == kUpdateSignatureSize)
        return body;
    const auto decoded =
        QByteArray::fromBase64Encoding(body.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kUpdateSignatureSize)
        return std::nullopt;
    return decoded.decoded;
}

bool verifyUpdateSignature(const QByteArray& data, const QByteArray& signature, const QList<QByteArray>& keys)
{
    for (const QByteArray& key : keys) {
        if (verifyWith(data, signature, key))
            return true;
    }
    return false;
}

} // namespace kq
