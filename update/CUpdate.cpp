/*
 * Runs one request at a time through a single QNetworkAccessManager, with m_reply as the running
 * one, so busy() is true exactly while a request is open. A check goes getSmall → onCheckFinished
 * → checked(). A download goes downloadFile → getSmall for the ".sig" file → onSignatureFinished →
 * startFileTransfer. From there onDownloadData streams each piece into the temporary file, the
 * hash and m_data while onRateWindow enforces the minimum rate, then onDownloadFinished verifies
 * and commits. Every download path ends in finishDownload, which emits downloadFinished(). stop()
 * only records the first reason and aborts, and the reply's finished handler reads m_stopReason
 * and m_aborted to report it; Outcome::Failed in m_stopReason means "no reason yet".
 */
#include "update/CUpdate.h"

#include "settings/SaveFile.h"
#include "update/UpdateSignature.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <algorithm>

namespace kq {

// Every warning below is logged under "kq.update" and can be filtered by that name.
Q_LOGGING_CATEGORY(lcUpdate, "kq.update")

namespace {

/// The system's proxy settings, except for this computer: a test service on a loopback port must
/// be reached directly even when a proxy is configured.
class UpdateProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString host = query.peerHostName().toLower();
        QHostAddress address;
        // setAddress fails for host names, so only numeric addresses reach isLoopback().
        if (host == QLatin1String("localhost") || (address.setAddress(host) && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

/// The speed shown by the status line is remembered across downloads for the whole run.
DownloadProgress& progressLine()
{
    // A function-local static: one instance for the process, created on first use, so the speed
    // shown on the status line carries over from one download to the next.
    static DownloadProgress line;
    return line;
}

// Milliseconds as seconds for messages: 30000 → "30", 1500 → "1.5".
QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

CUpdate::CUpdate(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_serviceUrl(updateServiceUrl())
{
    // The manager takes ownership of the factory, so it is never deleted here.
    m_manager->setProxyFactory(new UpdateProxyFactory);
    // Timers of a busy program fire late, never early: a deadline can only be generous.
    m_watchdog.setTimerType(Qt::PreciseTimer);
}

CUpdate::~CUpdate()
{
    // Nobody listens any more: end the request without reporting it.
    blockSignals(true);
    abort();
}

// The answer cap is captured when a check or signature fetch starts; the download cap is read
// again on each piece and when the headers arrive.
void CUpdate::setLimits(qint64 maxAnswer, qint64 maxDownload)
{
    m_maxAnswer = maxAnswer;
    m_maxDownload = maxDownload;
}

QUrl CUpdate::signatureUrl(const QUrl& url)
{
    QUrl sig = url;
    sig.setPath(url.path(QUrl::FullyEncoded) + QLatin1String(kSignatureSuffix), QUrl::StrictMode);
    return sig;
}

// Builds and starts the request shared by checks, signature fetches and downloads, and clears the
// previous request's stop state first.
QNetworkReply* CUpdate::get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "*/*");
    // The bytes as the service stores them: a compressed answer would be unpacked in one piece,
    // before any cap here could look at its size.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("KQ3857V/") + softwareVersion());
    // Every answer comes from the service itself: nothing is taken from or kept in a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // With this policy each redirect waits for redirectAllowed(). The redirected handler below
    // grants it only to addresses updateUrlAllowed() accepts, for at most 5 hops.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);

    // m_stopReason back at Failed means "no reason yet"; stop() and finishIfStopped() depend on
    // that.
    m_aborted = false;
    m_stopReason = Outcome::Failed;
    m_stopError.clear();
    // Each request on a connection of its own: a request that followed another on a kept
    // connection sometimes got no read buffer bound at all (Qt 6.4), and then a flood fills memory.
    // Three requests an update are worth a handshake each.
    m_manager->clearConnectionCache();
    QNetworkReply* reply = m_manager->get(request);
    // Without a bound the network thread takes all a fast service sends and queues it for this
    // thread, whatever the caps below would have said once they saw it.
    reply->setReadBufferSize(kReadBufferSize);
    // m_reply is a QPointer, so it reads as null once the reply object is deleted.
    m_reply = reply;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& to) {
        if (updateUrlAllowed(to)) {
            emit reply->redirectAllowed();
            return;
        }
        qCWarning(lcUpdate) << "redirect refused:" << to.toDisplayString();
        // stop() aborts the reply, and the finished handler then reports Refused with this target
        // address.
        stop(Outcome::Refused, to.toDisplayString());
    });
    return reply;
}

// Adds a size cap and a single-shot deadline on top of get(); the answer is collected in m_answer,
// which is cleared first.
QNetworkReply* CUpdate::getSmall(const QUrl& url, qint64 cap)
{
    m_answer.clear();
    QNetworkReply* reply = get(url);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, cap] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A Content-Length above the cap ends the request before any body is read; a missing
        // length leaves the byte count below to catch it.
        if (length.isValid() && length.toLongLong() > cap)
            stop(Outcome::TooLarge, QString());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, cap] {
        // Reads at most one byte past the cap, so exceeding it is detected without buffering more:
        // with cap 1024 and 1000 bytes held, at most 25 bytes are read.
        m_answer += reply->read(cap + 1 - m_answer.size());
        if (m_answer.size() > cap)
            stop(Outcome::TooLarge, QString());
    });
    // Drops the previous request's timeout handler, so only one handler is ever connected to the
    // shared timer.
    m_watchdog.disconnect();
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        stop(Outcome::TimedOut,
             QStringLiteral("no answer within %1 s").arg(seconds(m_timing.answerDeadlineMs)));
    });
    // The deadline counts from the start of the request; takeReply() stops it once the reply
    // finishes.
    m_watchdog.start(m_timing.answerDeadlineMs);
    return reply;
}

void CUpdate::stop(Outcome outcome, const QString& error)
{
    // The first reason wins: calls while idle, after abort(), or once a reason is recorded change
    // nothing, so the signals that the abort itself causes cannot overwrite the cause.
    if (!m_reply || m_aborted || m_stopReason != Outcome::Failed)
        return;
    m_stopReason = outcome;
    m_stopError = error;
    m_reply->abort();
}

// Clears m_reply so busy() turns false before the result is emitted, while deleteLater() keeps the
// reply readable for the rest of the calling handler. Returns null when no reply is running.
QNetworkReply* CUpdate::takeReply()
{
    m_watchdog.stop();
    QNetworkReply* reply = m_reply;
    if (!reply)
        return nullptr;
    m_reply = nullptr;
    reply->deleteLater();
    return reply;
}

// Ignored while busy, with no signal at all. The two early failures emit checked() synchronously,
// before this call returns.
void CUpdate::checkForUpdate(UpdateKind kind, const QString& version)
{
    if (busy())
        return;
    m_version = version;
    CheckResult result;
    if (m_serviceUrl.isEmpty()) {
        m_checkStatus = 0;
        result.outcome = Outcome::NoService;
        emit checked(result);
        return;
    }
    m_queryUrl = updateQueryUrl(m_serviceUrl, updateProduct(kind), version);
    if (!updateUrlAllowed(m_queryUrl)) {
        m_checkStatus = 0;
        result.outcome = Outcome::Refused;
        result.url = m_queryUrl;
        result.error = m_serviceUrl.toDisplayString();
        emit checked(result);
        return;
    }
    QNetworkReply* reply = getSmall(m_queryUrl, m_maxAnswer);
    connect(reply, &QNetworkReply::finished, this, &CUpdate::onCheckFinished);
}

void CUpdate::onCheckFinished()
{
    QNetworkReply* reply = takeReply();
    if (!reply)
        return;

    CheckResult result;
    result.url = m_queryUrl;
    // Precedence: a recorded stop reason beats abort(), which beats a network error.
    if (m_stopReason != Outcome::Failed) {
        result.outcome = m_stopReason;
        result.error = m_stopError;
    } else if (m_aborted) {
        result.outcome = Outcome::Aborted;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.outcome = Outcome::Failed;
        result.error = reply->errorString();
    } else {
        // Takes what readyRead left behind, under the same one-byte-past-the-cap rule.
        m_answer += reply->read(m_maxAnswer + 1 - m_answer.size());
        AnswerError why = AnswerError::None;
        const std::optional<UpdateAnswer> answer =
            m_answer.size() > m_maxAnswer ? std::nullopt : parseUpdateAnswer(m_answer, m_queryUrl, &why);
        if (m_answer.size() > m_maxAnswer) {
            result.outcome = Outcome::TooLarge;
        } else if (!answer) {
            result.outcome = Outcome::BadAnswer;
        } else {
            result.outcome = Outcome::Completed;
            result.answer = *answer;
            // Only a strictly newer version counts as 1; an equal or older one gives 2.
            result.checkStatus = compareVersions(answer->latestVersion, m_version) == 1 ? 1 : 2;
            // Updated only on success, so a failed check leaves the values of the last good one.
            m_latestVersion = answer->latestVersion;
            m_downloadUrl = answer->downloadUrl;
        }
    }
    if (result.outcome != Outcome::Completed)
        qCWarning(lcUpdate) << "update check failed:" << int(result.outcome) << result.error;
    m_checkStatus = result.checkStatus;
    emit checked(result);
}

// Ignored while busy. The state is reset before the checks, so even an early failure reports this
// path. Each early failure emits downloadFinished() synchronously.
void CUpdate::downloadFile(const QUrl& url, const QString& path, const QByteArray& sha256, bool replace)
{
    if (busy())
        return;
    m_path = path;
    m_fileUrl = url;
    m_replace = replace;
    m_expectedSha = sha256;
    m_signature.clear();
    m_data.clear();
    m_hash.reset();
    m_received = 0;
    m_total = -1;
    if (!updateUrlAllowed(url)) {
        finishDownload(Outcome::Refused, url.toDisplayString());
        return;
    }
    QString badKey;
    // nullopt means an entry is not a key, with badKey naming it; an empty list means none is
    // configured.
    const std::optional<QList<QByteArray>> keys = trustedUpdateKeys(&badKey);
    if (!keys) {
        finishDownload(Outcome::BadKey, badKey);
        return;
    }
    if (keys->isEmpty()) {
        finishDownload(Outcome::NoKey, QString());
        return;
    }
    m_keys = *keys;
    // Existence is checked here and again before commit, because the file may appear during the
    // download.
    if (!replace && QFileInfo::exists(path)) {
        finishDownload(Outcome::FileError, path);
        return;
    }
    // The temporary file is created beside the target when the save file opens.
    m_file = std::make_unique<QSaveFile>(path);
    // Never write into the target itself: a broken download must not leave half a file there.
    m_file->setDirectWriteFallback(false);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString error = m_file->errorString();
        finishDownload(Outcome::FileError, error);
        return;
    }
    // The signature first: an unsigned offer costs no download.
    QNetworkReply* reply = getSmall(signatureUrl(url), kMaxSignatureFileSize);
    connect(reply, &QNetworkReply::finished, this, &CUpdate::onSignatureFinished);
}

void CUpdate::onSignatureFinished()
{
    QNetworkReply* reply = takeReply();
    if (!reply)
        return;
    // Covers the deadline, the size cap, a refused redirect and abort(); each closes the save file
    // through finishDownload.
    if (finishIfStopped())
        return;
    const QNetworkReply::NetworkError error = reply->error();
    // 404 or 410 means the service offers no signature: Unsigned, naming the ".sig" address.
    if (error == QNetworkReply::ContentNotFoundError || error == QNetworkReply::ContentGoneError) {
        finishDownload(Outcome::Unsigned, signatureUrl(m_fileUrl).toDisplayString());
        return;
    }
    if (error != QNetworkReply::NoError) {
        finishDownload(Outcome::Failed, reply->errorString());
        return;
    }
    m_answer += reply->read(kMaxSignatureFileSize + 1 - m_answer.size());
    if (m_answer.size() > kMaxSignatureFileSize) {
        finishDownload(Outcome::TooLarge, QString());
        return;
    }
    const std::optional<QByteArray> signature = parseSignatureFile(m_answer);
    if (!signature) {
        finishDownload(Outcome::BadSignature, QStringLiteral("unreadable signature file"));
        return;
    }
    m_signature = *signature;
    // The save file opened in downloadFile stays open for the transfer.
    startFileTransfer();
}

void CUpdate::startFileTransfer()
{
    // Elapsed time counts from the file transfer alone, not the signature fetch, so the status
    // line's speed is the file's own.
    m_started.start();
    QNetworkReply* reply = get(m_fileUrl);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // -1 when no length is announced; the cap is then enforced only by counting bytes, and the
        // final length check is skipped.
        m_total = length.isValid() ? length.toLongLong() : -1;
        if (m_total > m_maxDownload)
            stop(Outcome::TooLarge, QString());
    });
    connect(reply, &QNetworkReply::readyRead, this, &CUpdate::onDownloadData);
    connect(reply, &QNetworkReply::finished, this, &CUpdate::onDownloadFinished);
    // The first rate window is measured from zero bytes, so a service that never starts sending
    // fails after one window.
    m_windowStart = 0;
    m_watchdog.disconnect();
    // A repeating timer, one tick per window, until takeReply() or abort() stops it.
    m_watchdog.setSingleShot(false);
    connect(&m_watchdog, &QTimer::timeout, this, &CUpdate::onRateWindow);
    m_watchdog.start(m_timing.rateWindowMs);
}

void CUpdate::onRateWindow()
{
    // Data the network has taken but this thread not yet read counts as arrived.
    if (m_reply && !m_aborted && m_stopReason == Outcome::Failed && m_reply->bytesAvailable() > 0)
        onDownloadData();
    // Bytes needed per window: the defaults give 1024 × 30000 / 1000 = 30720. The floor of 1 makes
    // tiny settings still demand progress: a rate of 10 over 50 ms gives 0, and 1 is needed
    // instead.
    const qint64 needed = std::max<qint64>(1, m_timing.minBytesPerSecond * m_timing.rateWindowMs / 1000);
    if (m_received - m_windowStart < needed) {
        stop(Outcome::TooSlow, QStringLiteral("%1 bytes in %2 s, %3 needed")
                                   .arg(m_received - m_windowStart)
                                   .arg(seconds(m_timing.rateWindowMs))
                                   .arg(needed));
        return;
    }
    // The next window starts from the current count, so each window is judged on its own.
    m_windowStart = m_received;
}

void CUpdate::onDownloadData()
{
    if (!m_reply || !m_file)
        return;
    // The read buffer bound limits what one readAll() returns to about kReadBufferSize.
    const QByteArray piece = m_reply->readAll();
    if (piece.isEmpty())
        return;
    m_received += piece.size();
    // The cap is checked before writing, so an oversize piece never reaches the file.
    if (m_received > m_maxDownload) {
        stop(Outcome::TooLarge, QString());
        return;
    }
    if (m_file->write(piece) != piece.size()) {
        stop(Outcome::FileError, m_file->errorString());
        return;
    }
    // The same bytes go to the file, to m_data for the signature check and to the incremental
    // SHA-256.
    m_data += piece;
    m_hash.addData(piece);
    emit downloadProgress(m_received, m_total,
                          progressLine().line(m_received, m_total, m_started.elapsed(), piece.size()));
}

void CUpdate::onDownloadFinished()
{
    if (!m_reply)
        return;
    // The remaining bytes must be drained before takeReply() clears m_reply, since onDownloadData
    // reads from it.
    if (m_stopReason == Outcome::Failed && !m_aborted && m_reply->error() == QNetworkReply::NoError)
        onDownloadData();
    QNetworkReply* reply = takeReply();

    if (finishIfStopped())
        return;
    if (reply->error() != QNetworkReply::NoError) {
        finishDownload(Outcome::Failed, reply->errorString());
        return;
    }
    // Fewer or more bytes than the announced Content-Length both fail.
    if (m_total >= 0 && m_received != m_total) {
        finishDownload(Outcome::Failed,
                       QStringLiteral("%1 of %2 bytes received").arg(m_received).arg(m_total));
        return;
    }
    emit downloadProgress(m_received, m_total,
                          progressLine().line(m_received, m_total, m_started.elapsed(), 0));
    // The checksum is checked before the signature; the error carries the hex of the hash actually
    // received.
    if (!m_expectedSha.isEmpty() && m_hash.result() != m_expectedSha) {
        finishDownload(Outcome::ChecksumMismatch, QString::fromLatin1(m_hash.result().toHex()));
        return;
    }
    if (!verifyUpdateSignature(m_data, m_signature, m_keys)) {
        finishDownload(Outcome::BadSignature, QStringLiteral("signature matches no trusted key"));
        return;
    }
    // Checked again because the target may have appeared since downloadFile().
    if (!m_replace && QFileInfo::exists(m_path)) {
        finishDownload(Outcome::FileError, m_path);
        return;
    }
    // The last piece may still sit in the file's write buffer: its failure shows only here.
    QString error;
    if (!commitSaveFile(*m_file, QDir::toNativeSeparators(m_path), &error)) {
        // Dropped before finishDownload, which would otherwise call cancelWriting() on it.
        m_file.reset();
        finishDownload(Outcome::FileError, error);
        return;
    }
    m_file.reset();
    finishDownload(Outcome::Completed, QString());
}

bool CUpdate::finishIfStopped()
{
    if (m_stopReason != Outcome::Failed) {
        finishDownload(m_stopReason, m_stopError);
        return true;
    }
    if (m_aborted) {
        finishDownload(Outcome::Aborted, QString());
        return true;
    }
    return false;
}

// The single end of every download: discards an uncommitted temporary file, frees the in-memory
// copy and emits downloadFinished() once.
void CUpdate::finishDownload(Outcome outcome, const QString& error)
{
    if (m_file) {
        // The temporary file goes; the target is untouched.
        m_file->cancelWriting();
        m_file.reset();
    }
    m_data = QByteArray();
    DownloadResult result;
    result.outcome = outcome;
    result.path = m_path;
    result.verified = outcome == Outcome::Completed && !m_expectedSha.isEmpty();
    // In this file Completed is reached only after verifyUpdateSignature() passed, so it implies a
    // verified signature.
    result.signatureVerified = outcome == Outcome::Completed;
    result.error = error;
    if (outcome != Outcome::Completed)
        qCWarning(lcUpdate) << "download failed:" << int(outcome) << error;
    emit downloadFinished(result);
}

// When idle this only stops the timer. Otherwise the reply's finished handler reports Aborted;
// m_aborted stays set until the next get().
void CUpdate::abort()
{
    m_watchdog.stop();
    if (!m_reply)
        return;
    m_aborted = true;
    m_reply->abort();
}

} // namespace kq
