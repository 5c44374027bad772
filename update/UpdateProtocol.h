#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace kq {

/// Where the update service lives unless Setting.ini says otherwise ([Update] Url). Empty: the
/// project runs no service yet, and a check without [Update] Url says so instead of asking a domain
/// nobody here controls.
inline constexpr char kDefaultUpdateUrl[] = "";

/// The longest file name (in UTF-8 bytes) the common Linux file systems accept.
inline constexpr int kMaxFileNameBytes = 255;
/// What a download's name leaves free of kMaxFileNameBytes: the temporary file beside the target
/// adds ".XXXXXX" to the name, and a name already taken gets " (n)".
inline constexpr int kDownloadNameReserve = 16;

/// What the update check asks about.
enum class UpdateKind
{
    Software,
    Firmware,
};

/// The service's answer: "version#url", optionally "#sha256" (64 hexadecimal digits).
struct UpdateAnswer
{
    QString latestVersion;
    /// As the answer wrote it (resolved against the query's address when relative).
    QUrl downloadUrl;
    /// The SHA-256 of the file (32 bytes), empty when the answer carried none.
    QByteArray sha256;
};

/// Why an answer was not taken.
enum class AnswerError
{
    None,
    NotUtf8,
    TooFewFields,
    BadChecksum,
    BadUrl,
};

/// 1 when a is the newer version, -1 when b is, 0 when they are the same. Fields are split at "."
/// (trimmed, empty ones dropped) and each counts as the number its digits form ("rc3" is 3). The
/// first differing pair decides; when one text has more fields, its first extra field alone
/// decides: at least 1 makes it newer, else the two are equal ("2.3" equals "2.3.0.0").
int compareVersions(const QString& a, const QString& b);

/// Reads the service's answer. Blanks around the text and before each field are dropped, the text
/// is split at "#", empty fields are dropped; two fields are needed, a third is the checksum.
/// queryUrl resolves a relative download address.
std::optional<UpdateAnswer> parseUpdateAnswer(const QByteArray& body, const QUrl& queryUrl, AnswerError* why);

/// The product the service knows each kind by.
QString updateProduct(UpdateKind kind);

/// The query to the service: "<base path>/products/index.php?product=..&version=..&action=..".
/// Every value is percent-encoded as a whole, so a version text that came from the programmer can
/// add no query item, fragment or path of its own.
QUrl updateQueryUrl(const QUrl& base, const QString& product, const QString& version,
                    const QString& action = QString());

/// Whether the program may fetch from url: https to any host, plain http only to this computer
/// (localhost, 127.0.0.0/8, ::1), which is where a test service runs.
bool updateUrlAllowed(const QUrl& url);

/// The service's base address: [Update] Url of Setting.ini, or kDefaultUpdateUrl; empty when
/// neither names one.
QUrl updateServiceUrl();

/// A file name that is safe to create in a folder: no path separators, control or format
/// characters, unpaired surrogates, characters some file systems refuse, no leading dots (so never
/// "." or ".."), no trailing dots or blanks, at most maxBytes bytes in UTF-8 (a longer name loses
/// whole characters, as the user sees them, before its short extension); fallback when nothing is
/// left.
QString sanitizeFileName(const QString& name, const QString& fallback = QStringLiteral("download"),
                         int maxBytes = kMaxFileNameBytes);

/// The file name a download gets: the last segment of the decoded path of url, sanitised, short
/// enough for kDownloadNameReserve more bytes.
QString downloadFileName(const QUrl& url);

/// This program's version, as the service compares it.
QString softwareVersion();

} // namespace kq
