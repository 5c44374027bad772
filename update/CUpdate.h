#pragma once

#include "update/DownloadProgress.h"
#include "update/UpdateProtocol.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QNetworkReply>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QSaveFile;

namespace kq {

/// Asks the update service for the newest version and downloads files, asynchronously on the
/// thread that owns it: every result arrives as a signal, nothing ever blocks, and abort() ends a
/// request at once. Only addresses that updateUrlAllowed() accepts are fetched, redirects included.
/// A download is written to a temporary file beside the target and becomes the target only when
/// it is complete and, when a checksum was given, verified; otherwise nothing is left behind.
/// Nothing downloaded is ever opened or run.
class CUpdate : public QObject
{
    Q_OBJECT

public:
    /// Largest answer the service may give to a check.
    static constexpr qint64 kMaxAnswerSize = 64 * 1024;
    /// Largest file a download may bring.
    static constexpr qint64 kMaxDownloadSize = 256 * 1024 * 1024;
    /// A transfer that stalls this long fails.
    static constexpr int kTransferTimeoutMs = 30000;

    enum class Outcome
    {
        Completed,
        Aborted,
        Failed,        ///< network or server error
        Refused,       ///< an address (or a redirect to one) that updateUrlAllowed() refuses
        BadAnswer,     ///< the check's answer could not be read
        TooLarge,      ///< answer or file over the size cap
        ChecksumMismatch,
        FileError,     ///< the file could not be written
    };

    /// What a check found; checkStatus is 1 for a newer version, 2 for none, 0 on any error.
    struct CheckResult
    {
        Outcome outcome = Outcome::Failed;
        int checkStatus = 0;
        UpdateAnswer answer;
        QUrl url; ///< the address asked (or refused)
        QString error;
    };

    struct DownloadResult
    {
        Outcome outcome = Outcome::Failed;
        QString path; ///< the file made (Completed) or the one that was not
        bool verified = false; ///< a checksum was given and matched
        QString error;
    };

    explicit CUpdate(QObject* parent = nullptr);
    ~CUpdate() override;

    /// The service's base address; updateServiceUrl() unless set.
    void setServiceUrl(const QUrl& url) { m_serviceUrl = url; }
    QUrl serviceUrl() const { return m_serviceUrl; }
    /// Lowers the size caps (tests).
    void setLimits(qint64 maxAnswer, qint64 maxDownload);

    /// Asks whether a version newer than version exists; ends with checked().
    void checkForUpdate(UpdateKind kind, const QString& version);
    /// Fetches url into path; sha256 (32 bytes) is checked when not empty. replace: an existing
    /// file at path is replaced (the user agreed), otherwise it fails with FileError. Ends with
    /// downloadFinished().
    void downloadFile(const QUrl& url, const QString& path, const QByteArray& sha256, bool replace);
    /// Ends the running request at once; its signal reports Aborted. Nothing when idle.
    void abort();
    bool busy() const { return m_reply != nullptr; }

    /// The last check: -1 before any answer, 0 error, 1 newer version, 2 no newer version.
    int checkStatus() const { return m_checkStatus; }
    const QString& latestVersion() const { return m_latestVersion; }
    const QUrl& downloadUrl() const { return m_downloadUrl; }

signals:
    void checked(const CheckResult& result);
    /// total is -1 when the server announced no length; line is the status line to show.
    void downloadProgress(qint64 received, qint64 total, const QString& line);
    void downloadFinished(const DownloadResult& result);

private:
    QNetworkReply* get(const QUrl& url);
    void onCheckFinished();
    void onDownloadData();
    void onDownloadFinished();
    void finishDownload(Outcome outcome, const QString& error);

    QNetworkAccessManager* m_manager = nullptr;
    QUrl m_serviceUrl;
    qint64 m_maxAnswer = kMaxAnswerSize;
    qint64 m_maxDownload = kMaxDownloadSize;
    QPointer<QNetworkReply> m_reply;
    bool m_aborted = false;
    Outcome m_stopReason = Outcome::Failed;
    QString m_stopError;
    QByteArray m_answer;
    QString m_version;
    QUrl m_queryUrl;

    std::unique_ptr<QSaveFile> m_file;
    QString m_path;
    bool m_replace = false;
    QByteArray m_expectedSha;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    qint64 m_total = -1;
    QElapsedTimer m_started;

    int m_checkStatus = -1;
    QString m_latestVersion;
    QUrl m_downloadUrl;
};

} // namespace kq
