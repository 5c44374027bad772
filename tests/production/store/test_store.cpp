// The production store on SQLite and on PostgreSQL: schema and migrations, serial reservations
// under concurrency, stale reservations, the operation log, and a full disk.

#include "StoreFixture.h"

#include "production/OperationRecord.h"
#include "production/StoreLocation.h"

#include <QFileInfo>
#include <QTimeZone>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <atomic>
#include <set>
#include <thread>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kq::test {

namespace {

// Shared counter that makes names unique within the process: each PostgreSQL test database and
// each raw connection takes the next value, so no two tests in one run reuse a name.
std::atomic<int> g_databaseCount{0};

// Builds a complete log line with fixed values except time, text and result; serial and id are
// left at their defaults, so the store fills in the serial from the reservation when one is
// finished.
OperationRecord record(const QString& text, const QString& result = QStringLiteral("pass"))
{
    OperationRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.station = QStringLiteral("bench-1");
    r.programmer = QStringLiteral("simulated");
    r.firmware = QStringLiteral("1.0");
    r.chip = QStringLiteral("24 EEPROM ATMEL AT24C02");
    // Sixty-four characters is the length of a hex-encoded SHA-256 digest.
    r.imageSha256 = QString(64, u'a');
    r.steps = QStringLiteral("WRITE|VERIFY");
    r.result = result;
    r.text = text;
    r.modelledMs = 120;
    r.realMs = 35;
    r.project = QStringLiteral("serial-24c02.kqproj");
    return r;
}

// A reservation request whose value is 1000 plus the index, so index 0 yields "1000" and index 1
// yields "1001"; the tests below check values against this mapping.
SerialRequest request(const QString& sequence = QStringLiteral("seq"))
{
    SerialRequest r;
    r.sequence = sequence;
    r.station = QStringLiteral("bench-1");
    r.valueText = [](std::uint64_t index) { return QString::number(1000 + index); };
    return r;
}

} // namespace

// Supplies the suffix for each parameterised test's name, giving names such as
// Store/StoreTest.ReservesConfirmsAndFailsSerials/Sqlite.
std::string backendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

void StoreTest::SetUp()
{
    // SQLite only needs a path inside this test's temporary directory; the file itself is made
    // when the store first opens it.
    if (GetParam() == Backend::Sqlite) {
        ASSERT_TRUE(m_dir.isValid());
        m_uri = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("store.db"));
        return;
    }
    // Binds the shared server to `server`, or skips the test when no PostgreSQL server is
    // available.
    KQ_PG_SERVER_OR_SKIP(server);
    // Adding the process id keeps names apart when several test processes share one server, and
    // the counter keeps them apart within a process.
    const QString name = QStringLiteral("store_%1_%2").arg(::getpid()).arg(g_databaseCount++);
    QString error;
    ASSERT_TRUE(server->createDatabase(name, &error)) << error.toStdString();
    m_uri = server->uri(name);
    // Recorded only once the database exists, so TearDown drops only a database this test created.
    m_pgServer = server;
    m_pgDatabase = name;
}

void StoreTest::TearDown()
{
    // The raw connection is closed and unregistered before the drop, because PostgreSQL refuses to
    // drop a database while a session is still connected to it; passing false avoids reopening it
    // just to close it.
    if (!m_rawName.isEmpty()) {
        QSqlDatabase::database(m_rawName, false).close();
        QSqlDatabase::removeDatabase(m_rawName);
    }
    if (m_pgServer)
        m_pgServer->dropDatabase(m_pgDatabase);
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
// returning void; callers ASSERT on the returned pointer themselves.
std::unique_ptr<ProductionStore> StoreTest::openStore()
{
    QString error;
    std::unique_ptr<ProductionStore> store = ProductionStore::open(m_uri, &error);
    EXPECT_TRUE(store) << error.toStdString();
    return store;
}

QSqlDatabase StoreTest::raw()
{
    // Created lazily on first use and reused for the rest of the test, so TearDown has at most one
    // connection to remove.
    if (m_rawName.isEmpty()) {
        // Qt keeps connection names in a process-wide registry, so each test needs a name that no
        // other test in the process has used.
        m_rawName = QStringLiteral("raw-%1").arg(g_databaseCount++);
        // Dereferenced without a check, because SetUp built m_uri from a valid location.
        const StoreLocation loc = *parseStoreUri(m_uri, nullptr);
        QSqlDatabase db = QSqlDatabase::addDatabase(
            loc.kind == StoreLocation::Kind::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
            m_rawName);
        if (loc.kind == StoreLocation::Kind::Sqlite) {
            db.setDatabaseName(loc.sqlitePath);
        } else {
            db.setHostName(loc.host);
            db.setPort(loc.port);
            db.setDatabaseName(loc.database);
            db.setUserName(loc.user);
        }
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    // Fetching by name returns the registered connection and opens it again if it has been closed.
    return QSqlDatabase::database(m_rawName);
}

void StoreTest::execRaw(const QStringList& statements)
{
    QSqlDatabase db = raw();
    for (const QString& sql : statements) {
        // Each statement runs in a fresh query; a failure is reported with the statement and
        // driver error, and the loop goes on to the remaining statements.
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }
}

TEST_P(StoreTest, CreatesTheSchemaAndRefusesANewerOne)
{
    {
        auto store = openStore();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->schemaVersion(), ProductionStore::kSchemaVersion);
    }
    { // opening again changes nothing
        auto store = openStore();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->schemaVersion(), ProductionStore::kSchemaVersion);
    }
    // Sets the stored version one above the one the code knows, so the next open must refuse the
    // database rather than touch it.
    execRaw(
        {QStringLiteral("UPDATE schema_version SET version = %1").arg(ProductionStore::kSchemaVersion + 1)});
    QString error;
    EXPECT_FALSE(ProductionStore::open(m_uri, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("newer"))) << error.toStdString();
    // The refusal must also name the store the way the location displays itself, so an operator
    // can tell which database is meant.
    EXPECT_TRUE(error.contains(parseStoreUri(m_uri, nullptr)->displayText())) << error.toStdString();
}

// A database that version 1 of the schema wrote (as that version created it) is brought to the
// current version on open, its lines kept.
TEST_P(StoreTest, MigratesAVersionOneDatabase)
{
    const bool pg = GetParam() == Backend::Postgres;
    // Each backend needs its own auto-increment key syntax, so the version 1 tables are written
    // out by hand with the right one.
    const QString id =
        pg ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    execRaw({
        QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (1)"),
        QStringLiteral("CREATE TABLE sequences (name TEXT PRIMARY KEY, next_index BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE serials (id %1, sequence TEXT NOT NULL, idx BIGINT NOT NULL, "
                       "value TEXT NOT NULL, state TEXT NOT NULL, station TEXT NOT NULL, host TEXT NOT NULL, "
                       "pid BIGINT NOT NULL, process_start TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', "
                       "reserved_at TEXT NOT NULL, finished_at TEXT, UNIQUE (sequence, idx))")
            .arg(id),
        QStringLiteral("CREATE INDEX serials_open ON serials (state, station, host)"),
        QStringLiteral(
            "CREATE TABLE log (id %1, time TEXT NOT NULL, station TEXT NOT NULL, "
            "programmer TEXT NOT NULL, firmware TEXT NOT NULL, chip TEXT NOT NULL, "
            "image_sha256 TEXT NOT NULL, steps TEXT NOT NULL, result TEXT NOT NULL, "
            "text TEXT NOT NULL, modelled_ms BIGINT NOT NULL, real_ms BIGINT NOT NULL, serial TEXT)")
            .arg(id),
        QStringLiteral("INSERT INTO sequences (name, next_index) VALUES ('seq', 1)"),
        QStringLiteral("INSERT INTO serials (sequence, idx, value, state, station, host, pid, process_start, "
                       "reserved_at, finished_at) VALUES ('seq', 0, '1000', 'confirmed', 'old', 'h', 1, '', "
                       "'2026-01-02T03:04:05.000Z', '2026-01-02T03:04:06.000Z')"),
        QStringLiteral(
            "INSERT INTO log (time, station, programmer, firmware, chip, image_sha256, steps, result, "
            "text, modelled_ms, real_ms, serial) VALUES ('2026-01-02T03:04:06.000Z', 'old', 'simulated', "
            "'1.0', 'c', '', 'WRITE', 'pass', 'ok', 1, 2, '1000')"),
    });
    auto store = openStore();
    ASSERT_TRUE(store);
    // Opening brought the database from version 1 to version 2, and the log line written before
    // the migration must survive it.
    EXPECT_EQ(store->schemaVersion(), 2);
    QString error;
    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(log) << error.toStdString();
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ((*log)[0].station, QStringLiteral("old"));
    // Version 1 had no project column, so the migrated line reads back with an empty project.
    EXPECT_EQ((*log)[0].project, QString());
    EXPECT_EQ((*log)[0].serial, QStringLiteral("1000"));
    EXPECT_TRUE(store->appendLog(record(QStringLiteral("new")), &error)) << error.toStdString();
    // The old sequence goes on where it stood.
    const auto next = store->reserveSerial(request(), &error);
    ASSERT_TRUE(next) << error.toStdString();
    // The version 1 sequence stored next_index 1, so the next reservation continues at index 1
    // rather than starting again at 0.
    EXPECT_EQ(next->index, 1u);
}

TEST_P(StoreTest, ReservesConfirmsAndFailsSerials)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    QString error;
    // A sequence that has never been used reports 0 and is not treated as an error.
    EXPECT_EQ(store->nextIndex(QStringLiteral("seq"), &error), 0u);
    const auto first = store->reserveSerial(request(), &error);
    const auto second = store->reserveSerial(request(), &error);
    ASSERT_TRUE(first && second) << error.toStdString();
    EXPECT_EQ(first->index, 0u);
    EXPECT_EQ(first->value, QStringLiteral("1000"));
    EXPECT_EQ(second->index, 1u);
    EXPECT_EQ(second->value, QStringLiteral("1001"));

    EXPECT_TRUE(store->finishSerial(first->id, SerialState::Confirmed, QString(),
                                    record(QStringLiteral("ok")), &error))
        << error.toStdString();
    EXPECT_TRUE(store->finishSerial(second->id, SerialState::Failed, QStringLiteral("verify failed"),
                                    record(QStringLiteral("Verify error"), QStringLiteral("fail")), &error))
        << error.toStdString();
    // A finished reservation stays as it ended, and logs nothing more.
    EXPECT_FALSE(store->finishSerial(first->id, SerialState::Failed, QStringLiteral("again"),
                                     record(QStringLiteral("x"), QStringLiteral("fail")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("1000")) && error.contains(QStringLiteral("confirmed")))
        << error.toStdString();
    // No row can have this id, since only two rows exist, so finishing it must fail.
    EXPECT_FALSE(
        store->finishSerial(first->id + 1000, SerialState::Confirmed, QString(), record(QString()), &error));
    // Reserved is not an end state, so a reservation cannot be finished into it.
    EXPECT_FALSE(
        store->finishSerial(second->id, SerialState::Reserved, QString(), record(QString()), &error));

    const auto serials = store->readSerials(QStringLiteral("seq"), &error);
    ASSERT_TRUE(serials);
    ASSERT_EQ(serials->size(), 2u);
    // Rows are expected back in index order: row 0 is index 0, confirmed without a reason, and row
    // 1 is index 1, failed with the reason given.
    EXPECT_EQ((*serials)[0].state, SerialState::Confirmed);
    EXPECT_EQ((*serials)[0].reason, QString());
    EXPECT_TRUE((*serials)[0].finished.isValid());
    EXPECT_EQ((*serials)[1].state, SerialState::Failed);
    EXPECT_EQ((*serials)[1].reason, QStringLiteral("verify failed"));
    EXPECT_EQ((*serials)[1].station, QStringLiteral("bench-1"));

    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 2u);
    // The log line takes the reservation's value when the caller gave none.
    EXPECT_EQ((*log)[0].serial, QStringLiteral("1000"));
    EXPECT_EQ((*log)[1].serial, QStringLiteral("1001"));
    EXPECT_EQ((*log)[1].result, QStringLiteral("fail"));
    // Two reservations were made, so the next index is 2, whether each one ended confirmed or
    // failed.
    EXPECT_EQ(store->nextIndex(QStringLiteral("seq"), &error), 2u);
}

TEST_P(StoreTest, NeverHandsAnIndexOutTwiceAndStopsAtTheLimit)
{
    QString error;
    {
        // First session: index 0 ends failed, index 1 stays reserved, and sequence "other" starts
        // at its own index 0; the second session then checks that none of these indexes is handed
        // out again.
        auto store = openStore();
        ASSERT_TRUE(store);
        const auto a = store->reserveSerial(request(), &error);
        ASSERT_TRUE(a);
        ASSERT_TRUE(store->finishSerial(a->id, SerialState::Failed, QStringLiteral("x"),
                                        record(QString(), QStringLiteral("fail")), &error));
        ASSERT_TRUE(store->reserveSerial(request(), &error)); // left reserved
        // Sequences are independent.
        const auto other = store->reserveSerial(request(QStringLiteral("other")), &error);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->index, 0u);
    }
    auto store = openStore();
    ASSERT_TRUE(store);
    SerialRequest limited = request();
    // With a limit of 4, only indexes 0 to 3 exist, so after 2 and 3 the sequence is used up.
    limited.limit = 4;
    EXPECT_EQ(store->reserveSerial(limited, &error)->index, 2u);
    EXPECT_EQ(store->reserveSerial(limited, &error)->index, 3u);
    // Asked twice, to show that a refusal does not advance the sequence and that the second
    // request is refused the same way.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(store->reserveSerial(limited, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("used up"))) << error.toStdString();
    }
    // A refused reservation takes no index: a longer list goes on at the next one.
    EXPECT_EQ(store->nextIndex(QStringLiteral("seq"), &error), 4u);
    limited.limit = 5;
    EXPECT_EQ(store->reserveSerial(limited, &error)->index, 4u);
    // Six rows: indexes 0 to 4 of "seq" plus index 0 of "other"; an empty sequence name reads
    // every sequence.
    EXPECT_EQ(store->readSerials(QString(), &error)->size(), 6u);
}

// Stations reserving at once, each with a connection of its own, share one run of indexes:
// every index once, none skipped.
TEST_P(StoreTest, ConcurrentStationsGetDistinctGapFreeIndexes)
{
    ASSERT_TRUE(openStore()); // the schema, so the threads measure reservations only
    constexpr int kThreads = 6;
    constexpr int kEach = 25;
    std::vector<std::vector<std::uint64_t>> got(kThreads);
    std::vector<QString> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own slot of got and errors, so no lock is needed; joining
        // the threads makes the results visible to the checks below.
        threads.emplace_back([&, t] {
            QString error;
            // A separate store per thread gives each simulated station its own database
            // connection, as separate stations would have.
            auto store = ProductionStore::open(m_uri, &error);
            if (!store) {
                errors[t] = error;
                return;
            }
            SerialRequest r = request();
            r.station = QStringLiteral("station-%1").arg(t);
            for (int i = 0; i < kEach; ++i) {
                const auto reservation = store->reserveSerial(r, &error);
                if (!reservation) {
                    errors[t] = error;
                    return;
                }
                got[t].push_back(reservation->index);
                if (!store->finishSerial(reservation->id, SerialState::Confirmed, QString(),
                                         record(QStringLiteral("ok")), &error)) {
                    errors[t] = error;
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::uint64_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(errors[t].isEmpty()) << errors[t].toStdString();
        all.insert(got[t].begin(), got[t].end());
    }
    // 150 distinct indexes whose largest is 149 must be exactly 0 to 149, so this pair of checks
    // proves there are no duplicates and no gaps.
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    if (!all.empty()) {
        EXPECT_EQ(*all.rbegin(), std::uint64_t(kThreads * kEach - 1));
    }
    QString error;
    auto store = openStore();
    ASSERT_TRUE(store);
    // Every reservation was confirmed with a log line, so the log holds one line per reservation.
    EXPECT_EQ(store->readLog(std::nullopt, &error)->size(), std::size_t(kThreads * kEach));
}

TEST_P(StoreTest, AbandonsOnlyReservationsWhoseProcessIsGone)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    QString error;
    // The child exits at once and is reaped, so the pid later written into the "dead" row belongs
    // to a process that has ended.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    const auto dead = store->reserveSerial(request(), &error);   // its process ended
    const auto reused = store->reserveSerial(request(), &error); // its pid now names another process
    const auto alive = store->reserveSerial(request(), &error);  // this process
    SerialRequest elsewhere = request();
    elsewhere.station = QStringLiteral("bench-2");
    const auto otherStation = store->reserveSerial(elsewhere, &error);
    const auto otherHost = store->reserveSerial(request(), &error);
    ASSERT_TRUE(dead && reused && alive && otherStation && otherHost) << error.toStdString();
    // Rewritten behind the store's back: "dead" gets the reaped pid, "reused" keeps this pid but a
    // different process start, and the other-host and other-station rows get the dead pid, so only
    // the host or station differs from the "dead" case.
    execRaw({
        QStringLiteral("UPDATE serials SET pid = %1 WHERE id = %2").arg(child).arg(dead->id),
        QStringLiteral("UPDATE serials SET process_start = '1' WHERE id = %1").arg(reused->id),
        QStringLiteral("UPDATE serials SET pid = %1, host = 'another-host' WHERE id = %2")
            .arg(child)
            .arg(otherHost->id),
        QStringLiteral("UPDATE serials SET pid = %1 WHERE id = %2").arg(child).arg(otherStation->id),
    });

    // Only "dead" and "reused" are abandoned: the live process's row is kept, and rows of another
    // station or another host are not judged here. The second call finds nothing left to abandon.
    EXPECT_EQ(store->abandonStaleReservations(QStringLiteral("bench-1"), &error), 2) << error.toStdString();
    EXPECT_EQ(store->abandonStaleReservations(QStringLiteral("bench-1"), &error), 0);
    const auto serials = store->readSerials(QStringLiteral("seq"), &error);
    ASSERT_TRUE(serials);
    std::vector<SerialState> states;
    for (const SerialRecord& s : *serials)
        states.push_back(s.state);
    EXPECT_EQ(states,
              (std::vector<SerialState>{SerialState::Abandoned, SerialState::Abandoned, SerialState::Reserved,
                                        SerialState::Reserved, SerialState::Reserved}));
    // An abandoned row carries a reason explaining why it was abandoned.
    EXPECT_FALSE((*serials)[0].reason.isEmpty());

    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(log);
    // Each abandonment writes one log line with result "abandoned", for the station that asked,
    // carrying the abandoned value.
    ASSERT_EQ(log->size(), 2u);
    for (const OperationRecord& line : *log) {
        EXPECT_EQ(line.result, QStringLiteral("abandoned"));
        EXPECT_EQ(line.station, QStringLiteral("bench-1"));
    }
    EXPECT_EQ((*log)[0].serial, dead->value);
    EXPECT_EQ((*log)[1].serial, reused->value);
    // The live reservation still ends normally.
    EXPECT_TRUE(store->finishSerial(alive->id, SerialState::Confirmed, QString(), record(QString()), &error));
}

TEST_P(StoreTest, LogRoundTripsAndReadsFromATime)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    // The 250 ms part checks that times keep millisecond precision through the store.
    const QDateTime t0 = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 250), Qt::UTC);
    std::vector<OperationRecord> written;
    // Commas, quotes, a newline, non-ASCII characters and text shaped like SQL must all read back
    // exactly as written.
    const QStringList texts = {QStringLiteral("plain"), QStringLiteral("a, \"quoted\"\nline"),
                               QStringLiteral("\u4E2D\u6587 '); DROP TABLE log; --")};
    for (int i = 0; i < texts.size(); ++i) {
        OperationRecord r = record(texts[i], i == 1 ? QStringLiteral("fail") : QStringLiteral("pass"));
        // One minute apart, so the written order 0, 1, 2 is also time order.
        r.time = t0.addSecs(60 * i);
        if (i == 2)
            r.serial = QStringLiteral("00:11:22:33:44:55");
        r.station = QStringLiteral("st\u00E4tion %1").arg(i);
        written.push_back(r);
    }
    QString error;
    // Written out of time order: the log reads in time order.
    for (int i : {2, 0, 1})
        ASSERT_TRUE(store->appendLog(written[i], &error)) << error.toStdString();

    const auto all = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(all) << error.toStdString();
    ASSERT_EQ(all->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        OperationRecord got = (*all)[i];
        EXPECT_GT(got.id, 0);
        got.id = 0;
        // Ids come from the store, so they are checked to be positive and then zeroed before the
        // whole record is compared with what was written.
        EXPECT_EQ(got, written[i]) << i;
    }
    const auto since = store->readLog(t0.addSecs(60), &error);
    ASSERT_TRUE(since);
    ASSERT_EQ(since->size(), 2u);
    EXPECT_EQ((*since)[0].text, texts[1]);
    EXPECT_EQ(store->readLog(t0.addSecs(3600), &error)->size(), 0u);
}

TEST_P(StoreTest, RefusesAStoreItCannotOpen)
{
    QString error;
    if (GetParam() == Backend::Sqlite) {
        // A path under a directory that does not exist cannot be created, and the error must say
        // so.
        EXPECT_FALSE(ProductionStore::open(
            QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("no/such/x.db")), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("does not exist"))) << error.toStdString();
        // Made in the empty database before the store ever opens it, so the store finds a foreign
        // table named serials and no version table of its own.
        execRaw({QStringLiteral("CREATE TABLE serials (x INTEGER)")});
    } else {
        const StoreLocation loc = *parseStoreUri(m_uri, nullptr);
        QString missing = m_uri;
        // Swaps the database segment of the URI, which appears as "/<database>?", for a name that
        // does not exist on the server.
        missing.replace(QStringLiteral("/") + loc.database + u'?', QStringLiteral("/no_such_db?"));
        EXPECT_FALSE(ProductionStore::open(missing, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("no_such_db"))) << error.toStdString();
        execRaw({QStringLiteral("CREATE TABLE serials (x INTEGER)")});
    }
    // A database another program uses is left alone.
    EXPECT_FALSE(ProductionStore::open(m_uri, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("another program"))) << error.toStdString();
}

// Runs every StoreTest case on both backends; the PostgreSQL cases skip when no server is
// available.
INSTANTIATE_TEST_SUITE_P(Store, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendName);

TEST(StorePostgres, ReachesTheServerOverTcpToo)
{
    KQ_PG_SERVER_OR_SKIP(server);
    QString error;
    ASSERT_TRUE(server->createDatabase(QStringLiteral("tcp_test"), &error)) << error.toStdString();
    // Uses the server's TCP address instead of the address SetUp uses, so the same store code is
    // exercised over TCP.
    auto store = ProductionStore::open(server->tcpUri(QStringLiteral("tcp_test")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_TRUE(store->reserveSerial(request(), &error)) << error.toStdString();
}

// A full disk on the SQLite store: a child process whose files may not grow past a limit
// (RLIMIT_FSIZE, SIGXFSZ ignored, so a write fails instead of killing it) programs parts until
// the store refuses. It must say so, and the database must hold exactly what was confirmed.
TEST(StoreFullDisk, RefusesCleanlyAndKeepsTheDatabaseConsistent)
{
    // Set only in the process that the parent below starts; it holds the database path and sends
    // this run down the child's branch.
    const QByteArray childPath = qgetenv("KQ_STORE_FULL_DISK_CHILD");
    if (!childPath.isEmpty()) {
        // The child's part: run by the parent below.
        QString error;
        auto store =
            ProductionStore::open(QStringLiteral("sqlite:") + QString::fromLocal8Bit(childPath), &error);
        if (!store)
            ::_exit(3);
        ::signal(SIGXFSZ, SIG_IGN);
        // One MiB, both soft and hard; SIGXFSZ is ignored first, so a write past the limit fails
        // with an error instead of killing the process. The store was opened before the limit was
        // set.
        const rlimit limit{1024 * 1024, 1024 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(4);
        // 500 characters per line over up to 10000 parts is far more than the limit allows, so the
        // store must refuse at some point.
        const QString bulk(500, u'x');
        for (int part = 0; part < 10000; ++part) {
            const auto reservation = store->reserveSerial(request(), &error);
            if (reservation) {
                OperationRecord line = record(bulk);
                if (store->finishSerial(reservation->id, SerialState::Confirmed, QString(), line, &error))
                    continue;
            }
            // Exit 0 only when the refusal names the store; 3, 4, 5 and 6 tell the parent which
            // step went wrong, and 6 means the store never refused.
            const bool named = error.contains(QStringLiteral("sqlite:"));
            fprintf(stderr, "store refused: %s\n", qPrintable(error));
            ::_exit(named ? 0 : 5);
        }
        ::_exit(6);
    }

    QTemporaryDir dir;
    // The parent creates the schema first, so the child only reserves and finishes under the
    // limit.
    const QString db = dir.filePath(QStringLiteral("full.db"));
    {
        QString error;
        ASSERT_TRUE(ProductionStore::open(QStringLiteral("sqlite:") + db, &error)) << error.toStdString();
    }
    // Everything the child needs is made before the fork: after it only exec.
    std::vector<std::string> environment;
    // The whole environment and its pointers are built before the fork; envp points into
    // environment's strings, which are not changed after the pointers are taken.
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back("KQ_STORE_FULL_DISK_CHILD=" + db.toStdString());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Writable arrays because execve takes non-const char pointers; the filter runs only this test
    // in the child, where the variable selects the child's branch.
    char program[] = "test_store";
    char filter[] = "--gtest_filter=StoreFullDisk.*";
    char* argv[] = {program, filter, nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must exit normally, not be killed by a signal, and only exit code 0 means it
    // refused with an error naming the store.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's store did not refuse with a clear error";

    QString error;
    // Reopened in the parent, which has no file size limit, to inspect what the child left behind.
    auto store = ProductionStore::open(QStringLiteral("sqlite:") + db, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const auto serials = store->readSerials(QString(), &error);
    const auto log = store->readLog(std::nullopt, &error);
    ASSERT_TRUE(serials && log);
    std::size_t confirmed = 0;
    for (const SerialRecord& s : *serials)
        confirmed += s.state == SerialState::Confirmed;
    // More than ten confirmed parts shows that real work was done before the limit was reached.
    EXPECT_GT(confirmed, 10u);
    // Confirmed parts must be an unbroken run at the start with a log line each, plus at most one
    // reserved row, and the sequence must have advanced exactly once per row.
    EXPECT_EQ(log->size(), confirmed); // every confirmed part has its line, and no line more
    for (std::size_t i = 0; i < confirmed; ++i)
        EXPECT_EQ((*serials)[i].state, SerialState::Confirmed) << i;
    // At most the part that met the full disk is left reserved, for the next start to settle.
    EXPECT_LE(serials->size(), confirmed + 1);
    EXPECT_EQ(store->nextIndex(QStringLiteral("seq"), &error), serials->size());
    // And the store works again once there is room.
    EXPECT_TRUE(store->reserveSerial(request(), &error)) << error.toStdString();
    // A separate plain connection runs SQLite's integrity check, which returns a single row
    // reading "ok" when the file is sound.
    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("full-check"));
    check.setDatabaseName(db);
    ASSERT_TRUE(check.open());
    {
        QSqlQuery query(check);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("ok"));
    }
    // The handle is released before the connection is removed, because Qt warns when a connection
    // that is still in use is removed.
    check.close();
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("full-check"));
}

} // namespace kq::test
