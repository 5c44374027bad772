#include "update/CUpdate.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

namespace kq {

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
        if (host == QLatin1String("localhost") || (address.setAddress(host) && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

/// The speed shown by the status line is remembered across downloads for the whole run.
DownloadProgress& progressLine()
{
    static DownloadProgress line;
    return line;
}

} // namespace

CUpdate::CUpdate(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_serviceUrl(updateServiceUrl())
{
    m_manager->setProxyFactory(new UpdateProxyFactory);
}

CUpdate::~CUpdate()
{
    // Nobody listens any more: end the request without reporting it.
    blockSignals(true);
    abort();
}

void CUpdate::setLimits(qint64 maxAnswer, qint64 maxDownload)
{
    m_maxAnswer = maxAnswer;
    m_maxDownload = maxDownload;
}

QNetworkReply* CUpdate::get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "*/*");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("KQ3857V/") + softwareVersion());
    // Every answer comes from the service itself: nothing is taken from or kept in a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(kTransferTimeoutMs);

    m_aborted = false;
    m_stopReason = Outcome::Failed;
    m_stopError.clear();
    QNetworkReply* reply = m_manager->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& to) {
        if (updateUrlAllowed(to)) {
            emit reply->redirectAllowed();
            return;
        }
        qCWarning(lcUpdate) << "redirect refused:" << to.toDisplayString();
        m_stopReason = Outcome::Refused;
        m_stopError = to.toDisplayString();
        reply->abort();
    });
    return reply;
}

void CUpdate::checkForUpdate(UpdateKind kind, const QString& version)
{
    if (busy())
        return;
    m_version = version;
    m_queryUrl = updateQueryUrl(m_serviceUrl, updateProduct(kind), version);
    m_answer.clear();
    if (!updateUrlAllowed(m_queryUrl)) {
        m_checkStatus = 0;
        CheckResult result;
        result.outcome = Outcome::Refused;
        result.url = m_queryUrl;
        result.error = m_serviceUrl.toDisplayString();
        emit checked(result);
        return;
    }
    QNetworkReply* reply = get(m_queryUrl);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxAnswer) {
            m_stopReason = Outcome::TooLarge;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        m_answer += reply->read(m_maxAnswer + 1 - m_answer.size());
        if (m_answer.size() > m_maxAnswer) {
            m_stopReason = Outcome::TooLarge;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &CUpdate::onCheckFinished);
}

void CUpdate::onCheckFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();

    CheckResult result;
    result.url = m_queryUrl;
    if (m_stopReason != Outcome::Failed) {
        result.outcome = m_stopReason;
        result.error = m_stopError;
    } else if (m_aborted) {
        result.outcome = Outcome::Aborted;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.outcome = Outcome::Failed;
        result.error = reply->errorString();
    } else {
        m_answer += reply->readAll();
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
            result.checkStatus = compareVersions(answer->latestVersion, m_version) == 1 ? 1 : 2;
            m_latestVersion = answer->latestVersion;
            m_downloadUrl = answer->downloadUrl;
        }
    }
    if (result.outcome != Outcome::Completed)
        qCWarning(lcUpdate) << "update check failed:" << int(result.outcome) << result.error;
    m_checkStatus = result.checkStatus;
    emit checked(result);
}

void CUpdate::downloadFile(const QUrl& url, const QString& path, const QByteArray& sha256, bool replace)
{
    if (busy())
        return;
    m_path = path;
    m_replace = replace;
    m_expectedSha = sha256;
    m_hash.reset();
    m_received = 0;
    m_total = -1;
    if (!updateUrlAllowed(url)) {
        finishDownload(Outcome::Refused, url.toDisplayString());
        return;
    }
    if (!replace && QFileInfo::exists(path)) {
        finishDownload(Outcome::FileError, path);
        return;
    }
    m_file = std::make_unique<QSaveFile>(path);
    // Never write into the target itself: a broken download must not leave half a file there.
    m_file->setDirectWriteFallback(false);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString error = m_file->errorString();
        finishDownload(Outcome::FileError, error);
        return;
    }
    m_started.start();
    QNetworkReply* reply = get(url);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        m_total = length.isValid() ? length.toLongLong() : -1;
        if (m_total > m_maxDownload) {
            m_stopReason = Outcome::TooLarge;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, &CUpdate::onDownloadData);
    connect(reply, &QNetworkReply::finished, this, &CUpdate::onDownloadFinished);
}

void CUpdate::onDownloadData()
{
    if (!m_reply || !m_file)
        return;
    const QByteArray piece = m_reply->readAll();
    if (piece.isEmpty())
        return;
    m_received += piece.size();
    if (m_received > m_maxDownload) {
        m_stopReason = Outcome::TooLarge;
        m_reply->abort();
        return;
    }
    if (m_file->write(piece) != piece.size()) {
        m_stopReason = Outcome::FileError;
        m_stopError = m_file->errorString();
        m_reply->abort();
        return;
    }
    m_hash.addData(piece);
    emit downloadProgress(m_received, m_total, progressLine().line(m_received, m_total, m_started.elapsed(), piece.size()));
}

void CUpdate::onDownloadFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    if (m_stopReason == Outcome::Failed && !m_aborted && reply->error() == QNetworkReply::NoError)
        onDownloadData();
    m_reply = nullptr;
    reply->deleteLater();

    if (m_stopReason != Outcome::Failed) {
        finishDownload(m_stopReason, m_stopError);
        return;
    }
    if (m_aborted) {
        finishDownload(Outcome::Aborted, QString());
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        finishDownload(Outcome::Failed, reply->errorString());
        return;
    }
    if (m_total >= 0 && m_received != m_total) {
        finishDownload(Outcome::Failed, QStringLiteral("%1 of %2 bytes received").arg(m_received).arg(m_total));
        return;
    }
    emit downloadProgress(m_received, m_total, progressLine().line(m_received, m_total, m_started.elapsed(), 0));
    if (!m_expectedSha.isEmpty() && m_hash.result() != m_expectedSha) {
        finishDownload(Outcome::ChecksumMismatch, QString::fromLatin1(m_hash.result().toHex()));
        return;
    }
    if (!m_replace && QFileInfo::exists(m_path)) {
        finishDownload(Outcome::FileError, m_path);
        return;
    }
    if (!m_file->commit()) {
        const QString error = m_file->errorString();
        m_file.reset();
        finishDownload(Outcome::FileError, error);
        return;
    }
    m_file.reset();
    finishDownload(Outcome::Completed, QString());
}

void CUpdate::finishDownload(Outcome outcome, const QString& error)
{
    if (m_file) {
        // The temporary file goes; the target is untouched.
        m_file->cancelWriting();
        m_file.reset();
    }
    DownloadResult result;
    result.outcome = outcome;
    result.path = m_path;
    result.verified = outcome == Outcome::Completed && !m_expectedSha.isEmpty();
    result.error = error;
    if (outcome != Outcome::Completed)
        qCWarning(lcUpdate) << "download failed:" << int(outcome) << error;
    emit downloadFinished(result);
}

void CUpdate::abort()
{
    if (!m_reply)
        return;
    m_aborted = true;
    m_reply->abort();
}

} // namespace kq
