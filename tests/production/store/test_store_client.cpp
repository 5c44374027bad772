// The store on its own thread: answers on the owner's thread, in order, and nothing queued lost
// when the client goes.

#include "StoreFixture.h"

#include "app/StoreClient.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QThread>

namespace kq::test {
namespace {

OperationRecord line(int i)
{
    OperationRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.station = QStringLiteral("client");
    r.result = QStringLiteral("pass");
    r.text = QString::number(i);
    return r;
}

using StoreClientTest = StoreTest;

TEST_P(StoreClientTest, AnswersOnTheOwnersThreadInOrder)
{
    StoreClient client(m_uri);
    QThread* const owner = QThread::currentThread();
    std::vector<QString> order;
    bool wrongThread = false;
    client.open([&](bool ok, QString error) {
        wrongThread |= QThread::currentThread() != owner;
        EXPECT_TRUE(ok) << error.toStdString();
        order.push_back(QStringLiteral("open"));
    });
    SerialRequest request;
    request.sequence = QStringLiteral("seq");
    request.station = QStringLiteral("client");
    std::optional<SerialReservation> reserved;
    client.reserveSerial(request, [&](std::optional<SerialReservation> r, QString error) {
        wrongThread |= QThread::currentThread() != owner;
        EXPECT_TRUE(r) << error.toStdString();
        reserved = r;
        order.push_back(QStringLiteral("reserve"));
    });
    client.appendLog(line(1), [&](bool ok, QString) {
        wrongThread |= QThread::currentThread() != owner;
        EXPECT_TRUE(ok);
        order.push_back(QStringLiteral("append"));
    });
    std::optional<std::vector<OperationRecord>> log;
    client.readLog(std::nullopt, [&](std::optional<std::vector<OperationRecord>> records, QString) {
        wrongThread |= QThread::currentThread() != owner;
        log = std::move(records);
        order.push_back(QStringLiteral("read"));
    });
    ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }));
    EXPECT_FALSE(wrongThread);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("open"), QStringLiteral("reserve"),
                                           QStringLiteral("append"), QStringLiteral("read")}));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->size(), 1u);

    bool finished = false;
    client.finishSerial(reserved->id, SerialState::Confirmed, QString(), line(2),
                        [&](bool ok, QString error) {
                            EXPECT_TRUE(ok) << error.toStdString();
                            finished = true;
                        });
    int abandoned = -2;
    client.abandonStaleReservations(QStringLiteral("client"), [&](int count, QString) { abandoned = count; });
    ASSERT_TRUE(waitUntil([&] { return finished && abandoned != -2; }));
    EXPECT_EQ(abandoned, 0);
}

TEST_P(StoreClientTest, DestructorRunsWhatIsQueuedAndDropsTheAnswers)
{
    constexpr int kLines = 40;
    bool answered = false;
    {
        StoreClient client(m_uri);
        for (int i = 0; i < kLines; ++i)
            client.appendLog(line(i), [&](bool, QString) { answered = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    auto store = openStore();
    ASSERT_TRUE(store);
    QString error;
    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), std::size_t(kLines));
    for (int i = 0; i < kLines; ++i)
        EXPECT_EQ((*log)[i].text, QString::number(i));
}

TEST(StoreClient, ReportsAStoreThatCannotBeOpened)
{
    StoreClient client(QStringLiteral("sqlite:/no/such/folder/x.db"));
    std::optional<QString> openError;
    std::optional<QString> appendError;
    client.open([&](bool ok, QString error) {
        EXPECT_FALSE(ok);
        openError = error;
    });
    client.appendLog(line(0), [&](bool ok, QString error) {
        EXPECT_FALSE(ok);
        appendError = error;
    });
    ASSERT_TRUE(waitUntil([&] { return openError && appendError; }));
    EXPECT_TRUE(openError->contains(QStringLiteral("does not exist"))) << openError->toStdString();
    EXPECT_EQ(*appendError, *openError);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreClientTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

} // namespace
} // namespace kq::test
