#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kq {

/// Size of an Ed25519 public key and of a signature, raw.
inline constexpr int kUpdateKeySize = 32;
inline constexpr int kUpdateSignatureSize = 64;
/// What the signature's address adds to the path of the file's.
inline constexpr char kSignatureSuffix[] = ".sig";

/// The release keys built into the program (32 raw bytes each).
const QList<QByteArray>& builtInUpdateKeys();

/// The keys a download's signature is checked against: the built-in ones, then those of
/// [Update] PublicKeys in Setting.ini (base64 of the 32 raw bytes, separated by "|"). An entry
/// that is not such a key gives std::nullopt with the entry in badEntry: a key the user meant to
/// add is never dropped quietly.
std::optional<QList<QByteArray>> trustedUpdateKeys(QString* badEntry = nullptr);

/// A key as [Update] PublicKeys writes it: base64 of the 32 raw bytes; std::nullopt otherwise.
std::optional<QByteArray> parseUpdateKey(const QString& text);

/// A signature file's bytes: the 64 raw bytes of the signature, or their base64 with blanks and
/// line ends around it; std::nullopt otherwise.
std::optional<QByteArray> parseSignatureFile(const QByteArray& body);

/// Whether signature is an Ed25519 signature of data by one of keys.
bool verifyUpdateSignature(const QByteArray& data, const QByteArray& signature,
                           const QList<QByteArray>& keys);

} // namespace kq
