// The network client against a local service on a loopback port: checks that find a newer
// version, none, or a broken answer; downloads that complete, verify, fail or are cancelled; the
// release signature every download needs; deadlines and the minimum rate against a service that
// trickles, and the bounded buffer against one that floods. After every download that did not
// complete, the target folder holds nothing at all.

#include "FloodService.h"
#include "LocalUpdateService.h"
#include "TestSigning.h"
#include "settings/AppPaths.h"
#include "support/EventWait.h"
#include "support/TestData.h"
#include "support/TestFiles.h"
#include "update/CUpdate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace kq {
namespace {

using Route = test::LocalUpdateService::Route;
using Outcome = CUpdate::Outcome;

// Builds a route that serves body with every other Route field left at its default. Tests then
// change status, length, pieces, delays or drop point on the returned copy.
Route answer(const QByteArray& body)
{
    Route r;
    r.body = body;
    return r;
}

// Each test gets a temporary download folder from TempFolderTest, a separate settings folder
// trusting a fresh key pair, one local service, and one CUpdate client pointed at it. m_lines and
// m_totals gather every progress report across all downloads of a test and are never cleared, so
// tests read their last entries.
class UpdateClientTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // The settings folder must exist before it becomes the config folder. A fatal failure here
        // ends SetUp and keeps the test body from running against a missing folder.
        ASSERT_TRUE(m_settings.isValid());
        // Points config lookup at m_settings, so the Setting.ini that writeKeySetting puts there
        // is the one CUpdate reads for its trusted keys. TearDown clears it again so no later test
        // sees this folder.
        setConfigFolder(m_settings.path());
        // Every test starts trusting exactly m_key. Cases that test other trust settings rewrite
        // this file.
        test::writeKeySetting(m_settings.path(), m_key.publicKeyBase64());
        // The /svc prefix makes checks arrive at /svc/products/index.php, as the first test's
        // expected request shows.
        m_update.setServiceUrl(m_service.url(QStringLiteral("/svc")));
    }
    void TearDown() override { setConfigFolder(QString()); }

    void serveSigned(const QString& routePath, const Route& route)
    {
        test::serveSigned(m_service, routePath, route, m_key);
    }

    // Connects a slot that stores the result, starts the check, and waits with waitUntil until the
    // slot has run. If the wait runs out, an EXPECT fails and a default CheckResult comes back, so
    // the caller's own expectations fail instead of reading an empty optional.
    CUpdate::CheckResult check(UpdateKind kind, const QString& version)
    {
        std::optional<CUpdate::CheckResult> result;
        QObject::connect(&m_update, &CUpdate::checked, &m_update,
                         [&](const CUpdate::CheckResult& r) { result = r; });
        m_update.checkForUpdate(kind, version);
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        // The slot captures result by reference and result dies on return. Leaving the slot
        // connected would make a later check in the same test write through a dangling reference.
        QObject::disconnect(&m_update, &CUpdate::checked, &m_update, nullptr);
        return result.value_or(CUpdate::CheckResult{});
    }

    // Downloads a path on m_service. Defaults: no checksum, nothing to run mid-transfer.
    CUpdate::DownloadResult download(const QString& routePath, const QByteArray& sha = {},
                                     const std::function<void()>& whileRunning = {})
    {
        return downloadFrom(m_service.url(routePath), sha, whileRunning);
    }

    // The target is always file.upf in the download folder, and the replace flag is false, so an
    // existing file there is not overwritten. whileRunning runs right after the download starts
    // and before any wait, letting a test act while the transfer is open, as the abort test does.
    CUpdate::DownloadResult downloadFrom(const QUrl& url, const QByteArray& sha = {},
                                         const std::function<void()>& whileRunning = {})
    {
        std::optional<CUpdate::DownloadResult> result;
        QObject::connect(&m_update, &CUpdate::downloadFinished, &m_update,
                         [&](const CUpdate::DownloadResult& r) { result = r; });
        // Progress lines and totals are appended across calls and never reset, which is why tests
        // check m_lines.last() and m_totals.last().
        QObject::connect(&m_update, &CUpdate::downloadProgress, &m_update,
                         [&](qint64, qint64 total, const QString& line) {
                             m_lines << line;
                             m_totals << total;
                         });
        m_update.downloadFile(url, path(QStringLiteral("file.upf")), sha, false);
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        // Removes every connection from m_update whose context is m_update, including both slots
        // above, because they capture the local result and this frame's state.
        QObject::disconnect(&m_update, nullptr, &m_update, nullptr);
        return result.value_or(CUpdate::DownloadResult{});
    }

    // Hidden and system entries are listed too, so a leftover temporary or partial file would make
    // the list non-empty.
    QStringList folderEntries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    /// Setting.ini lives apart from the download folder, which must stay empty after a failure.
    QTemporaryDir m_settings;
    // m_update is declared after m_service, so it is destroyed first, while the service it may
    // still be talking to exists.
    test::SigningKey m_key;
    test::LocalUpdateService m_service;
    CUpdate m_update;
    QStringList m_lines;
    QList<qint64> m_totals;
};

TEST_F(UpdateClientTest, CheckFindsANewerVersionAndSendsAnEncodedQuery)
{
    m_service.setRoute(QStringLiteral("/svc/products/index.php"),
                       answer("2.4.0.0#http://127.0.0.1:1/file.exe"));
    const CUpdate::CheckResult r = check(UpdateKind::Firmware, QStringLiteral("2.3 beta&x"));
    EXPECT_EQ(r.outcome, Outcome::Completed);
    EXPECT_EQ(r.checkStatus, 1);
    EXPECT_EQ(r.answer.latestVersion, QStringLiteral("2.4.0.0"));
    EXPECT_EQ(m_update.checkStatus(), 1);
    EXPECT_EQ(m_update.latestVersion(), QStringLiteral("2.4.0.0"));
    EXPECT_EQ(m_update.downloadUrl(), QUrl(QStringLiteral("http://127.0.0.1:1/file.exe")));
    ASSERT_EQ(m_service.requests().size(), 1);
    EXPECT_EQ(m_service.requests()[0],
              QStringLiteral("/svc/products/index.php?product=QD17_FW&version=2.3%20beta%26x&action="));
    // With Accept-Encoding identity the service sends raw bytes, so the size caps count what is
    // actually stored.
    EXPECT_TRUE(m_service.lastHeaders().contains("Accept: */*"));
    EXPECT_TRUE(m_service.lastHeaders().contains("Accept-Encoding: identity"));
}

// checkStatus is 2 for an equal or older version and 0 for every failure. The client must be idle
// after each case, because the loop reuses one client and one route path.
TEST_F(UpdateClientTest, CheckAnswersOtherThanNewer)
{
    struct Case
    {
        const char* name;
        Route route;
        Outcome outcome;
        int status;
    };
    // One MiB of digits before the '#'. Both with and without a Content-Length it is expected to
    // exceed the answer cap and end as TooLarge.
    Route huge = answer(QByteArray(1024 * 1024, '1') + "#https://x.example/f");
    Route hugeNoLength = huge;
    hugeNoLength.sendLength = false;
    Route notFound = answer("2.4#https://x.example/f");
    notFound.status = 404;
    Route dropped = answer("2.4#https://x.example/f");
    // The header promises 100 bytes, but the service closes after 5, so the short body ends as
    // Failed rather than as a bad answer.
    dropped.announcedLength = 100;
    dropped.dropAfter = 5;
    // A 302 pointing to plain http on another host must be refused, not followed.
    Route redirectAway = answer("");
    redirectAway.status = 302;
    redirectAway.location = "http://updates.example/products/index.php";
    const Case cases[] = {
        {"Equal", answer("2.3#https://x.example/f"), Outcome::Completed, 2},
        {"Older", answer("2.2.9#https://x.example/f"), Outcome::Completed, 2},
        {"NoSeparator", answer("2.4.0.0"), Outcome::BadAnswer, 0},
        {"EmptySide", answer("2.4#"), Outcome::BadAnswer, 0},
        {"NotUtf8", answer("2.4#https://x.example/\xff"), Outcome::BadAnswer, 0},
        {"BadChecksum", answer("2.4#https://x.example/f#123"), Outcome::BadAnswer, 0},
        {"Huge", huge, Outcome::TooLarge, 0},
        {"HugeWithoutLength", hugeNoLength, Outcome::TooLarge, 0},
        {"ServerError", notFound, Outcome::Failed, 0},
        {"Dropped", dropped, Outcome::Failed, 0},
        {"RedirectToRemoteHttp", redirectAway, Outcome::Refused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.setRoute(QStringLiteral("/svc/products/index.php"), c.route);
        const CUpdate::CheckResult r = check(UpdateKind::Software, QStringLiteral("2.3.0.0"));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.checkStatus, c.status);
        EXPECT_EQ(m_update.checkStatus(), c.status);
        // A client left busy would make the next iteration's check fail for reasons unrelated to
        // its case.
        EXPECT_FALSE(m_update.busy());
    }
}

// Both a check and a download aimed at plain http on a non-local host end as Refused. The refused
// download leaves the folder empty.
TEST_F(UpdateClientTest, PlainHttpToAnotherHostIsRefusedWithoutARequest)
{
    m_update.setServiceUrl(QUrl(QStringLiteral("http://updates.example/")));
    const CUpdate::CheckResult r = check(UpdateKind::Software, QStringLiteral("1.0"));
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_EQ(r.checkStatus, 0);

    std::optional<CUpdate::DownloadResult> d;
    QObject::connect(&m_update, &CUpdate::downloadFinished, [&](const CUpdate::DownloadResult& x) { d = x; });
    m_update.downloadFile(QUrl(QStringLiteral("http://updates.example/f.upf")), path(QStringLiteral("f.upf")),
                          {}, false);
    ASSERT_TRUE(test::waitUntil([&] { return d.has_value(); }));
    EXPECT_EQ(d->outcome, Outcome::Refused);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(UpdateClientTest, VerifiedDownloadBecomesTheFileWithProgress)
{
    // 200 KiB sent in 16 KiB pieces gives several progress reports. 204800 bytes / 1024 = 200,
    // hence the expected "[200kb/200kb]" in the last line.
    const QByteArray body = test::randomBytes(200 * 1024, 7);
    Route r = answer(body);
    r.pieceSize = 16 * 1024;
    serveSigned(QStringLiteral("/f.upf"), r);
    const CUpdate::DownloadResult d =
        download(QStringLiteral("/f.upf"), QCryptographicHash::hash(body, QCryptographicHash::Sha256));
    EXPECT_EQ(d.outcome, Outcome::Completed) << d.error.toStdString();
    EXPECT_TRUE(d.verified);
    EXPECT_TRUE(d.signatureVerified);
    // The signature is fetched before the file, so a missing or bad signature can stop the
    // download before any file data is asked for.
    EXPECT_EQ(m_service.requests(), (QStringList{QStringLiteral("/f.upf.sig"), QStringLiteral("/f.upf")}));
    EXPECT_EQ(readFile(QStringLiteral("file.upf")), body);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("file.upf")});
    ASSERT_FALSE(m_lines.isEmpty());
    EXPECT_TRUE(m_lines.last().startsWith(QLatin1String("[100%]"))) << m_lines.last().toStdString();
    EXPECT_TRUE(m_lines.last().contains(QLatin1String("[200kb/200kb]"))) << m_lines.last().toStdString();
    EXPECT_EQ(m_totals.last(), body.size());
}

// Without a Content-Length, the reported total is -1 and the progress line has no percentage. With
// no checksum given, verified stays false, while the signature is still checked.
TEST_F(UpdateClientTest, DownloadWithoutLengthReportsAnUnknownTotal)
{
    Route r = answer(test::randomBytes(5000, 3));
    r.sendLength = false;
    serveSigned(QStringLiteral("/f.upf"), r);
    const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"));
    EXPECT_EQ(d.outcome, Outcome::Completed) << d.error.toStdString();
    EXPECT_FALSE(d.verified);
    EXPECT_TRUE(d.signatureVerified);
    EXPECT_EQ(readFile(QStringLiteral("file.upf")).size(), 5000);
    ASSERT_FALSE(m_totals.isEmpty());
    EXPECT_EQ(m_totals.last(), -1);
    EXPECT_FALSE(m_lines.last().contains(QLatin1Char('%')));
}

// Each case sets its own download cap and expects the folder to be empty afterwards, whatever the
// outcome.
TEST_F(UpdateClientTest, FailedDownloadsLeaveNothingBehind)
{
    struct Case
    {
        const char* name;
        Route route;
        QByteArray sha;
        Outcome outcome;
        qint64 cap;
    };
    const QByteArray body = test::randomBytes(64 * 1024, 9);
    Route dropped = answer(body);
    dropped.dropAfter = 20000;
    Route tooLarge = answer(body);
    Route tooLargeNoLength = answer(body);
    tooLargeNoLength.sendLength = false;
    Route lyingLength = answer(body.left(1000));
    // 5LL keeps the product 64-bit: 5 * 1024^3 = 5368709120 would overflow a 32-bit int. Only 1000
    // bytes are sent before the drop, yet the outcome is TooLarge, so the announced length is
    // judged before the short body can end as Failed.
    lyingLength.announcedLength = 5LL * 1024 * 1024 * 1024;
    lyingLength.dropAfter = 1000;
    Route missing = answer("gone");
    missing.status = 404;
    Route redirect = answer("");
    redirect.status = 302;
    redirect.location = "http://files.example/f.upf";
    // A SHA-256 of different data, right in length but never matching body.
    const QByteArray wrongSha = QCryptographicHash::hash("other", QCryptographicHash::Sha256);
    const Case cases[] = {
        {"WrongChecksum", answer(body), wrongSha, Outcome::ChecksumMismatch, CUpdate::kMaxDownloadSize},
        {"DroppedMidBody", dropped, {}, Outcome::Failed, CUpdate::kMaxDownloadSize},
        {"OverTheCap", tooLarge, {}, Outcome::TooLarge, 32 * 1024},
        {"OverTheCapWithoutLength", tooLargeNoLength, {}, Outcome::TooLarge, 32 * 1024},
        {"AnnouncedOverTheCap", lyingLength, {}, Outcome::TooLarge, CUpdate::kMaxDownloadSize},
        {"NotFound", missing, {}, Outcome::Failed, CUpdate::kMaxDownloadSize},
        {"RedirectToRemoteHttp", redirect, {}, Outcome::Refused, CUpdate::kMaxDownloadSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every iteration so a 32 KiB cap from one case does not carry into the next. The
        // answer cap stays at its constant.
        m_update.setLimits(CUpdate::kMaxAnswerSize, c.cap);
        // Replaces both the file route and its .sig route, so each case's body has a matching
        // signature.
        serveSigned(QStringLiteral("/f.upf"), c.route);
        const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"), c.sha);
        EXPECT_EQ(d.outcome, c.outcome) << d.error.toStdString();
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(UpdateClientTest, AbortEndsASlowDownloadAtOnce)
{
    // 64 pieces of 1 KiB, 200 ms apart, take about 12.8 s. The transfer is surely still running
    // when abort is called.
    Route slow = answer(test::randomBytes(64 * 1024, 5));
    slow.pieceSize = 1024;
    slow.pieceDelayMs = 200;
    serveSigned(QStringLiteral("/f.upf"), slow);
    bool reportedInsideAbort = false;
    // Waits for the first progress line so the transfer is under way. A second slot then records
    // what downloadFinished reports during abort(). reportedInsideAbort being true means the
    // Aborted result is emitted synchronously inside abort(), before abort() returns.
    const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"), {}, [&] {
        ASSERT_TRUE(test::waitUntil([&] { return !m_lines.isEmpty(); }));
        std::optional<Outcome> seen;
        QObject::connect(&m_update, &CUpdate::downloadFinished,
                         [&](const CUpdate::DownloadResult& x) { seen = x.outcome; });
        m_update.abort();
        reportedInsideAbort = seen == Outcome::Aborted;
    });
    EXPECT_TRUE(reportedInsideAbort);
    EXPECT_EQ(d.outcome, Outcome::Aborted);
    EXPECT_FALSE(m_update.busy());
    EXPECT_TRUE(folderEntries().isEmpty());
    // The server sees the connection go.
    EXPECT_TRUE(test::waitUntil([&] { return m_service.openConnections() == 0; }, 5000));
}

// With replace false, an existing file ends the download as FileError and keeps its content. With
// replace true, the same download overwrites it.
TEST_F(UpdateClientTest, AnExistingFileIsNotReplacedUnlessAsked)
{
    writeFile(QStringLiteral("file.upf"), "mine");
    serveSigned(QStringLiteral("/f.upf"), answer("new"));
    EXPECT_EQ(download(QStringLiteral("/f.upf")).outcome, Outcome::FileError);
    EXPECT_EQ(readFile(QStringLiteral("file.upf")), QByteArray("mine"));

    std::optional<CUpdate::DownloadResult> d;
    QObject::connect(&m_update, &CUpdate::downloadFinished, [&](const CUpdate::DownloadResult& x) { d = x; });
    m_update.downloadFile(m_service.url(QStringLiteral("/f.upf")), path(QStringLiteral("file.upf")), {},
                          true);
    ASSERT_TRUE(test::waitUntil([&] { return d.has_value(); }));
    EXPECT_EQ(d->outcome, Outcome::Completed);
    EXPECT_EQ(readFile(QStringLiteral("file.upf")), QByteArray("new"));
}

TEST_F(UpdateClientTest, OnlyFilesSignedByATrustedKeyAreKept)
{
    const QByteArray body = test::randomBytes(20000, 11);
    const test::SigningKey stranger;
    QByteArray tampered = body;
    // Flips one bit of one byte, so the file differs from what was signed while its size stays the
    // same.
    tampered[12345] = char(tampered[12345] ^ 0x10);
    struct Case
    {
        const char* name;
        QByteArray served;
        std::optional<QByteArray> signatureFile; ///< nothing: no such file on the service
        Outcome outcome;
        bool fileAsked; ///< the file itself was requested
    };
    // fileAsked is false where the signature file itself is missing, empty, unreadable, too short
    // or too large; the client stops before requesting the file. A well-formed signature that
    // fails to verify (another key, altered file, signature of empty data) is checked only after
    // the file is fetched. A base64 signature with surrounding whitespace is accepted like raw
    // bytes.
    const Case cases[] = {
        {"RawSignature", body, m_key.sign(body), Outcome::Completed, true},
        {"Base64Signature", body, "\r\n " + m_key.sign(body).toBase64() + "\n", Outcome::Completed, true},
        {"NoSignature", body, std::nullopt, Outcome::Unsigned, false},
        {"EmptySignatureFile", body, QByteArray(), Outcome::BadSignature, false},
        {"UnreadableSignature", body, QByteArray(88, '!'), Outcome::BadSignature, false},
        {"ShortSignature", body, m_key.sign(body).left(63).toBase64(), Outcome::BadSignature, false},
        {"HugeSignatureFile", body, QByteArray(100000, 'A'), Outcome::TooLarge, false},
        {"AnotherKey", body, stranger.sign(body), Outcome::BadSignature, true},
        {"TamperedFile", tampered, m_key.sign(body), Outcome::BadSignature, true},
        {"SignatureOfAnEmptyFile", body, m_key.sign(QByteArray()), Outcome::BadSignature, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service per case keeps requests() limited to this case and lets NoSignature have
        // no .sig route at all.
        test::LocalUpdateService service;
        service.setRoute(QStringLiteral("/f.upf"), answer(c.served));
        if (c.signatureFile)
            service.setRoute(QStringLiteral("/f.upf.sig"), answer(*c.signatureFile));
        const CUpdate::DownloadResult d = downloadFrom(service.url(QStringLiteral("/f.upf")));
        EXPECT_EQ(d.outcome, c.outcome) << d.error.toStdString();
        EXPECT_EQ(d.signatureVerified, c.outcome == Outcome::Completed);
        EXPECT_EQ(service.requests().contains(QStringLiteral("/f.upf")), c.fileAsked);
        if (c.outcome == Outcome::Completed) {
            EXPECT_EQ(readFile(QStringLiteral("file.upf")), body);
            // The kept file is removed so the next case starts with an empty folder and cannot hit
            // FileError.
            QFile::remove(path(QStringLiteral("file.upf")));
        }
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(QLatin1Char(' ')).toStdString();
    }
}

// The setting is rewritten for each case. Entries are separated by '|', with spaces around the bar
// allowed, and any one trusted key that signed the file suffices. A single bad entry makes the
// whole setting BadKey, and d.error names that entry.
TEST_F(UpdateClientTest, TheKeySettingDecidesWhichKeysAreTrusted)
{
    const QByteArray body = test::randomBytes(3000, 12);
    serveSigned(QStringLiteral("/f.upf"), answer(body));
    const test::SigningKey other;
    struct Case
    {
        const char* name;
        QString setting;
        Outcome outcome;
        QString badEntry; ///< what a BadKey names
    };
    // 31 of the 32 raw key bytes: valid base64, wrong length.
    const QString shortKey = QString::fromLatin1(m_key.publicKey().left(31).toBase64());
    // What "openssl pkey -pubout -outform DER | base64" gives: the key with its ASN.1 wrapping.
    const QString wrappedKey =
        QString::fromLatin1((QByteArray::fromHex("302a300506032b6570032100") + m_key.publicKey()).toBase64());
    const Case cases[] = {
        {"NoKeyAtAll", QString(), Outcome::NoKey, {}},
        {"OnlyAnotherKey", other.publicKeyBase64(), Outcome::BadSignature, {}},
        {"SecondOfTwoKeys",
         other.publicKeyBase64() + QLatin1String(" | ") + m_key.publicKeyBase64(),
         Outcome::Completed,
         {}},
        {"NotBase64", m_key.publicKeyBase64() + QLatin1String("|not-a-key"), Outcome::BadKey,
         QStringLiteral("not-a-key")},
        {"TooShort", shortKey, Outcome::BadKey, shortKey},
        {"WrappedKey", wrappedKey, Outcome::BadKey, wrappedKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeKeySetting(m_settings.path(), c.setting);
        // Taken before the download, so the NoKey and BadKey cases can show that no request was
        // added.
        const qsizetype asked = m_service.requests().size();
        const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"));
        EXPECT_EQ(d.outcome, c.outcome) << d.error.toStdString();
        if (c.outcome == Outcome::BadKey) {
            EXPECT_EQ(d.error, c.badEntry);
        }
        // A key problem is found before anything is asked of the service.
        if (c.outcome == Outcome::NoKey || c.outcome == Outcome::BadKey) {
            EXPECT_EQ(m_service.requests().size(), asked);
        }
        // A Completed case leaves file.upf; removing it keeps the next case from ending as
        // FileError.
        QFile::remove(path(QStringLiteral("file.upf")));
    }
}

// An empty service URL ends as NoService, and the local service never sees a request.
TEST_F(UpdateClientTest, NoServiceAddressIsToldWithoutARequest)
{
    m_update.setServiceUrl(QUrl());
    const CUpdate::CheckResult r = check(UpdateKind::Software, QStringLiteral("1.0"));
    EXPECT_EQ(r.outcome, Outcome::NoService);
    EXPECT_EQ(r.checkStatus, 0);
    EXPECT_TRUE(m_service.requests().isEmpty());
}

// A service that sends a byte now and then must not hold a check or a download open: the check
// ends at its deadline, the signature's fetch too, the download at the minimum rate, each with its
// own outcome (never the "Operation canceled" of a user's abort).
TEST_F(UpdateClientTest, TricklingServiceEndsAtTheDeadlineOrTheMinimumRate)
{
    // 27 bytes of answer plus 5000 spaces at 1 byte per 20 ms would take about 100 s. Only the 300
    // ms answer deadline can end the check.
    Route trickle = answer("9.9#https://x.example/f.upf" + QByteArray(5000, ' '));
    trickle.pieceSize = 1;
    trickle.pieceDelayMs = 20;
    CUpdate::Timing timing;
    timing.answerDeadlineMs = 300;
    timing.rateWindowMs = 150;
    timing.minBytesPerSecond = 20000;
    m_update.setTiming(timing);

    m_service.setRoute(QStringLiteral("/svc/products/index.php"), trickle);
    QElapsedTimer clock;
    clock.start();
    const CUpdate::CheckResult r = check(UpdateKind::Software, QStringLiteral("1.0"));
    EXPECT_EQ(r.outcome, Outcome::TimedOut) << r.error.toStdString();
    EXPECT_FALSE(r.error.contains(QLatin1String("cancel"), Qt::CaseInsensitive)) << r.error.toStdString();
    // 290 leaves 10 ms of timer slack and shows the check was not ended early.
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_EQ(r.checkStatus, 0);

    const QByteArray body = test::randomBytes(40000, 13);
    Route slowFile = answer(body);
    // 100 bytes per 20 ms is about 5000 bytes a second, below the 20000 minimum, so a 150 ms rate
    // window ends the file as TooSlow. The whole 40000 bytes would need about 8 s.
    slowFile.pieceSize = 100;
    slowFile.pieceDelayMs = 20;
    // The 88 base64 characters plus 900 spaces at 1 byte per 20 ms need about 20 s. The signature
    // fetch is bound by the answer deadline and ends as TimedOut, not by the rate.
    Route slowSignature = answer(m_key.sign(body).toBase64() + QByteArray(900, ' '));
    slowSignature.pieceSize = 1;
    slowSignature.pieceDelayMs = 20;
    struct Case
    {
        const char* name;
        Route file;
        Route signature;
        Outcome outcome;
    };
    const Case cases[] = {
        {"File", slowFile, answer(m_key.sign(body)), Outcome::TooSlow},
        {"Signature", answer(body), slowSignature, Outcome::TimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.setRoute(QStringLiteral("/f.upf"), c.file);
        m_service.setRoute(QStringLiteral("/f.upf.sig"), c.signature);
        clock.restart();
        const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"));
        EXPECT_EQ(d.outcome, c.outcome) << d.error.toStdString();
        EXPECT_FALSE(d.error.contains(QLatin1String("cancel"), Qt::CaseInsensitive)) << d.error.toStdString();
        // At least about one 150 ms rate window must pass before either case ends.
        EXPECT_GE(clock.elapsed(), 140);
        EXPECT_FALSE(m_update.busy());
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(QLatin1Char(' ')).toStdString();
    }
    // Both stopped transfers close their connections on the service side too.
    EXPECT_TRUE(test::waitUntil([&] { return m_service.openConnections() == 0; }, 5000));
}

TEST_F(UpdateClientTest, DownloadAboveTheMinimumRateRunsOverSeveralWindows)
{
    const QByteArray body = test::randomBytes(64 * 1024, 14);
    Route steady = answer(body);
    // 2048 bytes every 10 ms is roughly 200 KB a second, far above 1000 bytes a second. The 32
    // pieces take over 300 ms, so several 100 ms windows pass without the rate check stopping the
    // download.
    steady.pieceSize = 2048;
    steady.pieceDelayMs = 10;
    serveSigned(QStringLiteral("/f.upf"), steady);
    CUpdate::Timing timing;
    timing.rateWindowMs = 100;
    timing.minBytesPerSecond = 1000;
    m_update.setTiming(timing);
    QElapsedTimer clock;
    clock.start();
    const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"));
    EXPECT_EQ(d.outcome, Outcome::Completed) << d.error.toStdString();
    EXPECT_GE(clock.elapsed(), 200) << "the transfer should have spanned windows";
    EXPECT_EQ(readFile(QStringLiteral("file.upf")), body);
}

// A service that sends as fast as the connection goes while this thread is busy elsewhere: what
// piles up is bounded by the read buffer, not by the caps, which act only once the data is read.
TEST_F(UpdateClientTest, FloodWaitsForTheClientInsteadOfFillingMemory)
{
    // The system's socket buffers hold a few MiB (at most 36 MiB on Debian's defaults for
    // loopback); without a bound the service gets rid of hundreds of MiB a second into the
    // client's memory.
    constexpr qint64 kHeldAtMost = 48 * 1024 * 1024;
    // Upper stop for the busy loop. The service is cut off well past kHeldAtMost even if nothing
    // bounds it.
    constexpr qint64 kFlooded = 128 * 1024 * 1024;
    // One pass for a check and one for a download. Each builds its own flood service, slots and
    // outcome.
    for (const bool isDownload : {false, true}) {
        SCOPED_TRACE(isDownload ? "download" : "check");
        test::FloodService flood;
        std::optional<Outcome> outcome;
        QObject::connect(&m_update, &CUpdate::checked, &m_update,
                         [&](const CUpdate::CheckResult& r) { outcome = r.outcome; });
        QObject::connect(&m_update, &CUpdate::downloadFinished, &m_update,
                         [&](const CUpdate::DownloadResult& r) { outcome = r.outcome; });
        if (isDownload) {
            // A well-formed signature lets the client go on to request the file. The 4 MiB cap is
            // the limit expected to end it once data is read.
            flood.setAnswer(QStringLiteral("/f.upf.sig"), m_key.sign("x"));
            m_update.setLimits(CUpdate::kMaxAnswerSize, 4 * 1024 * 1024);
            m_update.downloadFile(flood.url(QStringLiteral("/f.upf")), path(QStringLiteral("file.upf")), {},
                                  false);
        } else {
            m_update.setServiceUrl(flood.url(QStringLiteral("/svc")));
            m_update.checkForUpdate(UpdateKind::Software, QStringLiteral("1.0"));
        }
        // Waits until the flood has started, so the measured phase begins with the connection
        // flowing.
        ASSERT_TRUE(test::waitUntil([&] { return flood.floods() == 1; }));
        // This thread is busy until the service stops getting rid of data (or has sent far too much).
        QElapsedTimer busy;
        busy.start();
        QElapsedTimer quiet;
        quiet.start();
        qint64 last = -1;
        // The thread sleeps without processing events, so the client reads nothing. The loop ends
        // when sent() has not moved for 100 ms, when 128 MiB have gone, or after 10 s.
        while (flood.sent() < kFlooded && busy.elapsed() < 10000) {
            QThread::msleep(5);
            if (flood.sent() != last) {
                last = flood.sent();
                quiet.restart();
            } else if (quiet.elapsed() >= 100) {
                break;
            }
        }
        EXPECT_LT(flood.sent(), kHeldAtMost);
        // Once events run again, the client reads the held data, and the answer or download cap
        // ends it as TooLarge.
        ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, Outcome::TooLarge);
        EXPECT_TRUE(folderEntries().isEmpty());
        // Both slots capture this iteration's outcome. They are removed before it goes out of
        // scope.
        QObject::disconnect(&m_update, nullptr, &m_update, nullptr);
    }
}

} // namespace
} // namespace kq
