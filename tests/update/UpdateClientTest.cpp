// The network client against a local service on a loopback port: checks that find a newer
// version, none, or a broken answer; downloads that complete, verify, fail or are cancelled. After
// every download that did not complete, the target folder holds nothing at all.

#include "LocalUpdateService.h"
#include "support/EventWait.h"
#include "support/TestData.h"
#include "support/TestFiles.h"
#include "update/CUpdate.h"

#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

namespace kq {
namespace {

using Route = test::LocalUpdateService::Route;
using Outcome = CUpdate::Outcome;

Route answer(const QByteArray& body)
{
    Route r;
    r.body = body;
    return r;
}

class UpdateClientTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_update.setServiceUrl(m_service.url(QStringLiteral("/svc")));
    }

    CUpdate::CheckResult check(UpdateKind kind, const QString& version)
    {
        std::optional<CUpdate::CheckResult> result;
        QObject::connect(&m_update, &CUpdate::checked, &m_update, [&](const CUpdate::CheckResult& r) { result = r; });
        m_update.checkForUpdate(kind, version);
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        QObject::disconnect(&m_update, &CUpdate::checked, &m_update, nullptr);
        return result.value_or(CUpdate::CheckResult{});
    }

    CUpdate::DownloadResult download(const QString& routePath, const QByteArray& sha = {},
                                     const std::function<void()>& whileRunning = {})
    {
        std::optional<CUpdate::DownloadResult> result;
        QObject::connect(&m_update, &CUpdate::downloadFinished, &m_update,
                         [&](const CUpdate::DownloadResult& r) { result = r; });
        QObject::connect(&m_update, &CUpdate::downloadProgress, &m_update,
                         [&](qint64, qint64 total, const QString& line) {
                             m_lines << line;
                             m_totals << total;
                         });
        m_update.downloadFile(m_service.url(routePath), path(QStringLiteral("file.upf")), sha, false);
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        QObject::disconnect(&m_update, nullptr, &m_update, nullptr);
        return result.value_or(CUpdate::DownloadResult{});
    }

    QStringList folderEntries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    test::LocalUpdateService m_service;
    CUpdate m_update;
    QStringList m_lines;
    QList<qint64> m_totals;
};

TEST_F(UpdateClientTest, CheckFindsANewerVersionAndSendsAnEncodedQuery)
{
    m_service.setRoute(QStringLiteral("/svc/products/index.php"), answer("2.4.0.0#http://127.0.0.1:1/file.exe"));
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
    EXPECT_TRUE(m_service.lastHeaders().contains("Accept: */*"));
}

TEST_F(UpdateClientTest, CheckAnswersOtherThanNewer)
{
    struct Case
    {
        const char* name;
        Route route;
        Outcome outcome;
        int status;
    };
    Route huge = answer(QByteArray(1024 * 1024, '1') + "#https://x.example/f");
    Route hugeNoLength = huge;
    hugeNoLength.sendLength = false;
    Route notFound = answer("2.4#https://x.example/f");
    notFound.status = 404;
    Route dropped = answer("2.4#https://x.example/f");
    dropped.announcedLength = 100;
    dropped.dropAfter = 5;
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
        EXPECT_FALSE(m_update.busy());
    }
}

TEST_F(UpdateClientTest, PlainHttpToAnotherHostIsRefusedWithoutARequest)
{
    m_update.setServiceUrl(QUrl(QStringLiteral("http://updates.example/")));
    const CUpdate::CheckResult r = check(UpdateKind::Software, QStringLiteral("1.0"));
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_EQ(r.checkStatus, 0);

    std::optional<CUpdate::DownloadResult> d;
    QObject::connect(&m_update, &CUpdate::downloadFinished, [&](const CUpdate::DownloadResult& x) { d = x; });
    m_update.downloadFile(QUrl(QStringLiteral("http://updates.example/f.upf")), path(QStringLiteral("f.upf")), {}, false);
    ASSERT_TRUE(test::waitUntil([&] { return d.has_value(); }));
    EXPECT_EQ(d->outcome, Outcome::Refused);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(UpdateClientTest, VerifiedDownloadBecomesTheFileWithProgress)
{
    const QByteArray body = test::randomBytes(200 * 1024, 7);
    Route r = answer(body);
    r.pieceSize = 16 * 1024;
    m_service.setRoute(QStringLiteral("/f.upf"), r);
    const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"), QCryptographicHash::hash(body, QCryptographicHash::Sha256));
    EXPECT_EQ(d.outcome, Outcome::Completed) << d.error.toStdString();
    EXPECT_TRUE(d.verified);
    EXPECT_EQ(readFile(QStringLiteral("file.upf")), body);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("file.upf")});
    ASSERT_FALSE(m_lines.isEmpty());
    EXPECT_TRUE(m_lines.last().startsWith(QLatin1String("[100%]"))) << m_lines.last().toStdString();
    EXPECT_TRUE(m_lines.last().contains(QLatin1String("[200kb/200kb]"))) << m_lines.last().toStdString();
    EXPECT_EQ(m_totals.last(), body.size());
}

TEST_F(UpdateClientTest, DownloadWithoutLengthReportsAnUnknownTotal)
{
    Route r = answer(test::randomBytes(5000, 3));
    r.sendLength = false;
    m_service.setRoute(QStringLiteral("/f.upf"), r);
    const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"));
    EXPECT_EQ(d.outcome, Outcome::Completed) << d.error.toStdString();
    EXPECT_FALSE(d.verified);
    EXPECT_EQ(readFile(QStringLiteral("file.upf")).size(), 5000);
    ASSERT_FALSE(m_totals.isEmpty());
    EXPECT_EQ(m_totals.last(), -1);
    EXPECT_FALSE(m_lines.last().contains(QLatin1Char('%')));
}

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
    lyingLength.announcedLength = 5LL * 1024 * 1024 * 1024;
    lyingLength.dropAfter = 1000;
    Route missing = answer("gone");
    missing.status = 404;
    Route redirect = answer("");
    redirect.status = 302;
    redirect.location = "http://files.example/f.upf";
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
        m_update.setLimits(CUpdate::kMaxAnswerSize, c.cap);
        m_service.setRoute(QStringLiteral("/f.upf"), c.route);
        const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"), c.sha);
        EXPECT_EQ(d.outcome, c.outcome) << d.error.toStdString();
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(UpdateClientTest, AbortEndsASlowDownloadAtOnce)
{
    Route slow = answer(test::randomBytes(64 * 1024, 5));
    slow.pieceSize = 1024;
    slow.pieceDelayMs = 200;
    m_service.setRoute(QStringLiteral("/f.upf"), slow);
    bool reportedInsideAbort = false;
    const CUpdate::DownloadResult d = download(QStringLiteral("/f.upf"), {}, [&] {
        ASSERT_TRUE(test::waitUntil([&] { return !m_lines.isEmpty(); }));
        std::optional<Outcome> seen;
        QObject::connect(&m_update, &CUpdate::downloadFinished, [&](const CUpdate::DownloadResult& x) { seen = x.outcome; });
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

TEST_F(UpdateClientTest, AnExistingFileIsNotReplacedUnlessAsked)
{
    writeFile(QStringLiteral("file.upf"), "mine");
    m_service.setRoute(QStringLiteral("/f.upf"), answer("new"));
    EXPECT_EQ(download(QStringLiteral("/f.upf")).outcome, Outcome::FileError);
    EXPECT_EQ(readFile(QStringLiteral("file.upf")), QByteArray("mine"));

    std::optional<CUpdate::DownloadResult> d;
    QObject::connect(&m_update, &CUpdate::downloadFinished, [&](const CUpdate::DownloadResult& x) { d = x; });
    m_update.downloadFile(m_service.url(QStringLiteral("/f.upf")), path(QStringLiteral("file.upf")), {}, true);
    ASSERT_TRUE(test::waitUntil([&] { return d.has_value(); }));
    EXPECT_EQ(d->outcome, Outcome::Completed);
    EXPECT_EQ(readFile(QStringLiteral("file.upf")), QByteArray("new"));
}

} // namespace
} // namespace kq
