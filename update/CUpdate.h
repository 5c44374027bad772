#pragma once

#include "update/DownloadProgress.h"
#include "update/UpdateProtocol.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QSaveFile;

namespace kq {

/// Asks the update service for the newest version and downloads files, asynchronously on the
/// thread that owns it: every result arrives as a signal, nothing ever blocks, and abort() ends a
/// request at once. Only addresses that updateUrlAllowed() accepts are fetched, redirects included.
/// A download is taken only with an Ed25519 signature, at its address plus ".sig", by one of
/// trustedUpdateKeys(): the signature is fetched first, the file then goes to a temporary file
/// beside the target and becomes the target only when it is complete, signed and, when a checksum
/// was given, matches it; otherwise nothing is left behind. No request outlives its time: a check
/// (and a signature's fetch) has a deadline, a download a minimum rate. Nothing downloaded is ever
/// opened or run.
class CUpdate : public QObject
{
    Q_OBJECT

public:
    /// Largest answer the service may give to a check.
    static constexpr qint64 kMaxAnswerSize = 64 * 1024;
    /// Largest file a download may bring.
    static constexpr qint64 kMaxDownloadSize = 256 * 1024 * 1024;
    /// Largest signature file (64 bytes, or their base64 with some blanks).
    static constexpr qint64 kMaxSignatureFileSize = 1024;
    /// The most that arrives ahead of this program's reading: the network stops taking data from
    /// a service that sends faster, so a flood costs no more memory than this.
    static constexpr qint64 kReadBufferSize = 256 * 1024;

    /// How long requests may take.
    struct Timing
    {
        /// A check, or a signature's fetch, that has not ended by then fails.
        int answerDeadlineMs = 30000;
        /// A download fails when any window of rateWindowMs, its start included, brings less than
        /// minBytesPerSecond on average: a stalled or trickling service never holds it open.
        qint64 minBytesPerSecond = 1024;
        int rateWindowMs = 30000;
    };

    enum class Outcome
    {
        Completed,
        Aborted,
        Failed,    ///< network or server error
        Refused,   ///< an address (or a redirect to one) that updateUrlAllowed() refuses
        BadAnswer, ///< the check's answer could not be read
        TooLarge,  ///< answer, signature or file over the size cap
        ChecksumMismatch,
        FileError,    ///< the file could not be written
        NoService,    ///< no service address is set
        TimedOut,     ///< the check or the signature's fetch ran past its deadline
        TooSlow,      ///< the download fell below the minimum rate
        NoKey,        ///< no key to check a signature with
        BadKey,       ///< [Update] PublicKeys holds an entry that is not a key (error: the entry)
        Unsigned,     ///< the service has no signature for the file
        BadSignature, ///< the signature is unreadable or matches no trusted key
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
        QString path;                   ///< the file made (Completed) or the one that was not
        bool verified = false;          ///< a checksum was given and matched
        bool signatureVerified = false; ///< signed by a trusted key (every completed download)
        QString error;
    };

    explicit CUpdate(QObject* parent = nullptr);
    ~CUpdate() override;

    /// The service's base address; updateServiceUrl() unless set.
    void setServiceUrl(const QUrl& url) { m_serviceUrl = url; }
    QUrl serviceUrl() const { return m_serviceUrl; }
    /// Lowers the size caps (tests).
    void setLimits(qint64 maxAnswer, qint64 maxDownload);
    /// Applies to the requests started from now on.
    void setTiming(const Timing& timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }

    /// Asks whether a version newer than version exists; ends with checked().
    void checkForUpdate(UpdateKind kind, const QString& version);
    /// Fetches url into path, with its signature; sha256 (32 bytes) is checked when not empty.
    /// replace: an existing file at path is replaced (the user agreed), otherwise it fails with
    /// FileError. Ends with downloadFinished().
    void downloadFile(const QUrl& url, const QString& path, const QByteArray& sha256, bool replace);
    /// Ends the running request at once; its signal reports Aborted. Nothing when idle.
    void abort();
    bool busy() const { return m_reply != nullptr; }

    /// The last check: -1 before any answer, 0 error, 1 newer version, 2 no newer version.
    int checkStatus() const { return m_checkStatus; }
    const QString& latestVersion() const { return m_latestVersion; }
    const QUrl& downloadUrl() const { return m_downloadUrl; }

    /// Where the signature of the file at url is: the same address with ".sig" after its path.
    static QUrl signatureUrl(const QUrl& url);

signals:
    void checked(const CheckResult& result);
    /// total is -1 when the server announced no length; line is the status line to show.
    void downloadProgress(qint64 received, qint64 total, const QString& line);
    void downloadFinished(const DownloadResult& result);

private:
    QNetworkReply* get(const QUrl& url);
    /// A request whose whole answer (at most cap bytes) is read into m_answer before its end.
    QNetworkReply* getSmall(const QUrl& url, qint64 cap);
    /// Ends the running request with outcome unless something ended it already.
    void stop(Outcome outcome, const QString& error);
    /// The finished reply, no longer the running one.
    QNetworkReply* takeReply();
    void onCheckFinished();
    void onSignatureFinished();
    void startFileTransfer();
    void onRateWindow();
    void onDownloadData();
    void onDownloadFinished();
    /// A download stopped by one of its limits or by abort() ends here with that outcome: true when
    /// it did.
    bool finishIfStopped();
    void finishDownload(Outcome outcome, const QString& error);

    QNetworkAccessManager* m_manager = nullptr;
    QUrl m_serviceUrl;
    qint64 m_maxAnswer = kMaxAnswerSize;
    qint64 m_maxDownload = kMaxDownloadSize;
    Timing m_timing;
    QPointer<QNetworkReply> m_reply;
    QTimer m_watchdog;
    bool m_aborted = false;
    Outcome m_stopReason = Outcome::Failed;
    QString m_stopError;
    QByteArray m_answer;
    QString m_version;
    QUrl m_queryUrl;

    std::unique_ptr<QSaveFile> m_file;
    QString m_path;
    QUrl m_fileUrl;
    bool m_replace = false;
    QByteArray m_expectedSha;
    QList<QByteArray> m_keys;
    QByteArray m_signature;
    /// The file as it arrived: the signature covers all of it, checked before it is kept.
    QByteArray m_data;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    qint64 m_windowStart = 0;
    qint64 m_total = -1;
    QElapsedTimer m_started;

    int m_checkStatus = -1;
    QString m_latestVersion;
    QUrl m_downloadUrl;
};

} // namespace kq
