/*
 * Holds the update protocol's plain functions: comparing versions, parsing the service's
 * '#'-separated answer, building the query address, deciding which addresses may be fetched,
 * reading the service address from settings and turning a downloaded path into a file name that
 * fits a byte budget. Everything works on values alone, with readSetting as the only outside
 * input.
 */
#include "update/UpdateProtocol.h"

#include "settings/SettingsStore.h"

#include <QHostAddress>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBoundaryFinder>

#ifndef KQ_VERSION
#error "KQ_VERSION must name the version of this build"
#endif

namespace kq {
namespace {

/// The digits of a version field without leading zeros: numbers of any length compare by it.
QString fieldDigits(const QString& field)
{
    // Keeps only the digits and drops leading zeros: "007b" → "7", "rc1" → "1", and "0" → "",
    // which compares equal to any other all-zero field.
    QString digits;
    for (QChar c : field) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && !(digits.isEmpty() && c == QLatin1Char('0')))
            digits += c;
    }
    return digits;
}

// More digits means larger, and equal lengths compare character by character: "10" against "9"
// gives 1.
int compareDigits(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() > b.size() ? 1 : -1;
    const int c = a.compare(b);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

QStringList versionFields(const QString& version)
{
    QStringList fields;
    // Empty and blank fields vanish: "1..2" → ["1", "2"], " 2 . 3 " → ["2", "3"].
    for (const QString& f : version.split(QLatin1Char('.'))) {
        const QString t = f.trimmed();
        if (!t.isEmpty())
            fields << t;
    }
    return fields;
}

// The empty string counts as hex; the caller checks the length of 64 first.
bool isHex(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

/// The bytes of c in UTF-8; a surrogate pair counts its 4 on the high half.
int utf8Bytes(QChar c)
{
    // Counted per UTF-16 unit: a high surrogate counts 4 and a low one 0, so a pair adds up to its
    // 4 UTF-8 bytes.
    const char16_t u = c.unicode();
    if (u < 0x80)
        return 1;
    if (u < 0x800)
        return 2;
    if (c.isHighSurrogate())
        return 4;
    return c.isLowSurrogate() ? 0 : 3;
}

/// The first characters of text, cut at a boundary between characters as the user sees them (a
/// letter stays with its accents, a surrogate pair stays whole), whose UTF-8 form fits maxBytes.
/// text holds no unpaired surrogate.
QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    // toNextBoundary() returns -1 at the end, which ends the loop. Bytes are added one cluster at
    // a time, so "e" plus a combining accent (3 bytes) is kept whole or not at all.
    for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
        for (qsizetype i = kept; i < next; ++i)
            bytes += utf8Bytes(text.at(i));
        if (bytes > maxBytes)
            break;
        kept = next;
    }
    // Empty when even the first cluster does not fit.
    return text.left(kept);
}

bool isNameEnd(QChar c)
{
    return c == QLatin1Char('.') || c.isSpace();
}

QString leftTrimmed(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i);
}

} // namespace

// Returns -1, 0 or 1. "2.10" against "2.9" gives 1; "2.3" against "2.3.0" gives 0, since the extra
// field has no digits; "2.3.1" against "2.3" gives 1.
int compareVersions(const QString& a, const QString& b)
{
    const QStringList fa = versionFields(a);
    const QStringList fb = versionFields(b);
    const qsizetype common = std::min(fa.size(), fb.size());
    for (qsizetype i = 0; i < common; ++i) {
        // The first differing field decides the result.
        if (const int c = compareDigits(fieldDigits(fa[i]), fieldDigits(fb[i])))
            return c;
    }
    if (fa.size() == fb.size())
        return 0;
    // Only the first extra field counts: 2.3.0.1 is the same release as 2.3.
    const bool aLonger = fa.size() > fb.size();
    const QString extra = fieldDigits(aLonger ? fa[common] : fb[common]);
    if (extra.isEmpty())
        return 0;
    return aLonger ? 1 : -1;
}

std::optional<UpdateAnswer> parseUpdateAnswer(const QByteArray& body, const QUrl& queryUrl, AnswerError* why)
{
    auto fail = [why](AnswerError e) {
        if (why)
            *why = e;
        return std::nullopt;
    };
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    // Any invalid UTF-8 sequence rejects the whole answer.
    if (decoder.hasError())
        return fail(AnswerError::NotUtf8);

    QStringList fields;
    for (const QString& f : text.trimmed().split(QLatin1Char('#'))) {
        const QString t = leftTrimmed(f).trimmed();
        // Empty fields are dropped, so "2.1##url" still reads as two fields.
        if (!t.isEmpty())
            fields << t;
    }
    if (fields.size() < 2)
        return fail(AnswerError::TooFewFields);

    UpdateAnswer answer;
    answer.latestVersion = fields[0];
    const QUrl url(fields[1], QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return fail(AnswerError::BadUrl);
    answer.downloadUrl = url.isRelative() ? queryUrl.resolved(url) : url;
    if (fields.size() >= 3) {
        // Exactly 64 hex digits, giving 32 bytes.
        if (fields[2].size() != 64 || !isHex(fields[2]))
            return fail(AnswerError::BadChecksum);
        answer.sha256 = QByteArray::fromHex(fields[2].toLatin1());
    }
    // why is reset to None on success, so a caller may reuse one variable.
    if (why)
        *why = AnswerError::None;
    return answer;
}

QString updateProduct(UpdateKind kind)
{
    return kind == UpdateKind::Firmware ? QStringLiteral("QD17_FW") : QStringLiteral("QD17");
}

QUrl updateQueryUrl(const QUrl& base, const QString& product, const QString& version, const QString& action)
{
    QUrl url = base;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String("/products/index.php"));
    // Every value is encoded here as a whole: QUrlQuery would leave "+" as it is (a server reads
    // it as a blank) and drop the "=" of the empty action.
    auto encoded = [](const QString& value) { return QUrl::toPercentEncoding(value); };
    // "action=" is always present, even when the action is empty.
    const QByteArray query =
        "product=" + encoded(product) + "&version=" + encoded(version) + "&action=" + encoded(action);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

// Allows https to any host, plain http only to localhost or a loopback literal, and refuses every
// other scheme and any address without a host.
bool updateUrlAllowed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QUrl updateServiceUrl()
{
    // An empty or missing [Update] Url falls back to kDefaultUpdateUrl.
    const QString configured = readSetting(QStringLiteral("Update"), QStringLiteral("Url"));
    return QUrl(configured.isEmpty() ? QString::fromLatin1(kDefaultUpdateUrl) : configured, QUrl::StrictMode);
}

// Replaces control and format characters, lone surrogates and characters in kRefused with '_',
// trims dots and blanks from both ends and cuts to maxBytes of UTF-8. Returns fallback for a name
// that ends up empty or all underscores.
QString sanitizeFileName(const QString& name, const QString& fallback, int maxBytes)
{
    static const QString kRefused = QStringLiteral("/\\:*?\"<>|");
    QString safe;
    safe.reserve(name.size());
    // By code point: a character beyond the BMP has a category of its own, and a surrogate
    // without its partner has no UTF-8 form at all.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A valid surrogate pair is judged as one code point and kept or replaced as a whole.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            const QChar low = name.at(++i);
            const auto category = QChar::category(QChar::surrogateToUcs4(c, low));
            if (category == QChar::Other_Control || category == QChar::Other_Format) {
                safe += QLatin1Char('_');
            } else {
                safe += c;
                safe += low;
            }
            continue;
        }
        const auto category = c.category();
        if (c.isSurrogate() || kRefused.contains(c) || category == QChar::Other_Control ||
            category == QChar::Other_Format)
            safe += QLatin1Char('_');
        else
            safe += c;
    }
    // Leading and trailing dots and blanks go: " ..setup.exe. " → "setup.exe".
    qsizetype first = 0;
    while (first < safe.size() && isNameEnd(safe.at(first)))
        ++first;
    safe = safe.mid(first);
    while (!safe.isEmpty() && isNameEnd(safe.back()))
        safe.chop(1);
    qsizetype bytes = 0;
    for (QChar c : std::as_const(safe))
        bytes += utf8Bytes(c);
    if (bytes > maxBytes) {
        // Keep a short extension: it tells the user (and the desktop) what the file is.
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        // An extension is kept only after a non-initial dot and with at most 10 characters, dot
        // included: "a.tar.gz" keeps ".gz".
        QString ext = dot > 0 && safe.size() - dot <= 10 ? safe.mid(dot) : QString();
        qsizetype extBytes = 0;
        for (QChar c : std::as_const(ext))
            extBytes += utf8Bytes(c);
        // An extension that would take more than half the budget is dropped.
        if (extBytes * 2 > maxBytes) {
            ext.clear();
            extBytes = 0;
        }
        // With maxBytes 10, "abcdefghijkl.bin" (16 bytes) keeps ".bin" (4 bytes) and cuts the stem
        // to 6: "abcdef.bin".
        safe = cutToUtf8Bytes(safe.left(safe.size() - ext.size()), maxBytes - extBytes);
        while (!safe.isEmpty() && isNameEnd(safe.back()))
            safe.chop(1);
        // When the stem cuts to nothing, the extension is not added alone, so the fallback applies
        // below.
        if (!safe.isEmpty())
            safe += ext;
    }
    if (safe.isEmpty() || safe.count(QLatin1Char('_')) == safe.size())
        return fallback;
    return safe;
}

QString downloadFileName(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    // Takes the last path segment, or the whole path when there is no slash (lastIndexOf gives
    // -1). kDownloadNameReserve bytes are held back from the name budget.
    return sanitizeFileName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), QStringLiteral("download"),
                            kMaxFileNameBytes - kDownloadNameReserve);
}

QString softwareVersion()
{
    // KQ_VERSION is fixed at compile time; the #error above stops a build without it.
    return QStringLiteral(KQ_VERSION);
}

} // namespace kq
