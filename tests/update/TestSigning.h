#pragma once

#include "LocalUpdateService.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace kq::test {

/// An Ed25519 key pair made afresh for each test, as a release key would sign files.
class SigningKey
{
public:
    SigningKey();
    ~SigningKey();

    /// The 32 raw bytes of the public key.
    QByteArray publicKey() const;
    /// As [Update] PublicKeys takes it.
    QString publicKeyBase64() const;
    /// The 64-byte signature of data.
    QByteArray sign(const QByteArray& data) const;

private:
    EVP_PKEY* m_key = nullptr;
};

/// Serves route at path and, at path + ".sig", key's signature of its body (raw bytes).
void serveSigned(LocalUpdateService& service, const QString& path, const LocalUpdateService::Route& route,
                 const SigningKey& key);

/// Writes Setting.ini in folder with [Update] PublicKeys set to keys (nothing when empty).
void writeKeySetting(const QString& folder, const QString& keys);

} // namespace kq::test
