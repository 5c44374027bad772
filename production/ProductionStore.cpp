/*
 * Keeps the production store: the serial sequences, the serial reservations and the operation log,
 * in an SQLite file or a PostgreSQL database reached through Qt SQL. open checks the driver and
 * the location, opens a connection with its own name, switches SQLite to WAL and brings the tables
 * to the program's schema version in one transaction. Every write then goes through
 * Impl::transaction, which reruns a whole body after a lock or serialization conflict. Reserving a
 * serial, finishing it together with its log line, and abandoning reservations left by processes
 * that ended each commit all or nothing.
 */
#include "production/ProductionStore.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QVariant>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace kq {

// Failed statements are logged here as warnings, and transaction retries as info.
Q_LOGGING_CATEGORY(lcStore, "kq.production.store")

namespace {

// Times are stored as fixed-width ISO 8601 UTC text: it sorts as time does in either database.
QString timeText(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    // The fixed pattern always gives three millisecond digits and the Z suffix, so every stored
    // time has the same length and ORDER BY time and WHERE time >= compare in time order.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

QDateTime timeFromText(const QString& text)
{
    // Empty text, as from a NULL finished_at, gives an invalid QDateTime, which readSerials uses
    // for a reservation not yet finished.
    if (text.isEmpty())
        return QDateTime();
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.toUTC();
}

// The inverse of serialStateName over the four states. Text matching none of them gives nullopt,
// which readSerials turns into Failed.
std::optional<SerialState> stateFromName(const QString& name)
{
    for (SerialState state :
         {SerialState::Reserved, SerialState::Confirmed, SerialState::Failed, SerialState::Abandoned}) {
        if (serialStateName(state) == name)
            return state;
    }
    return std::nullopt;
}

// The start time of a process in clock ticks since boot (/proc/PID/stat, field 22): with the pid
// it names one process, even after the pid has been handed to another. Empty where unknown.
QString processStartTime(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    // Where /proc/PID/stat cannot be read, the start time stays empty, and processGone then relies
    // on the kill check alone.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray stat = file.readAll();
    // The command name (field 2) may hold spaces and ')': the fields after it follow the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return QString();
    // close + 2 skips the ')' and the space after it. Example: for "123 (a b) S 1 ...", the split
    // starts at "S", so fields[0] is field 3.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

// A reservation's process counts as gone when its pid is not positive, when no process has that
// pid, or when the pid now belongs to a process with another start time.
bool processGone(qint64 pid, const QString& startTime)
{
    if (pid <= 0)
        return true;
    // Signal 0 only tests whether the process exists. Any other errno, such as a refusal for
    // another user's process, means the pid is taken, so the check goes on to the start time.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    // Alive, or at least the pid is taken: by the same process only if it started when it did.
    const QString now = processStartTime(pid);
    // An empty start time on either side counts as alive, so a reservation is abandoned only on
    // proof, not because a /proc entry could not be read.
    return !startTime.isEmpty() && !now.isEmpty() && now != startTime;
}

// A null QString binds as SQL NULL: the text columns hold '' for "none".
QVariant text(const QString& value)
{
    // An empty but non-null string passes through unchanged. The log's serial column is bound
    // without this helper, so that an absent serial stays NULL.
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

const QString& ownStartTime()
{
    // Computed once, on the first call, and reused for every reservation this process makes.
    static const QString start = processStartTime(::getpid());
    return start;
}

// Retries of a transaction that met another station's lock (SQLite busy past its timeout) or
// a PostgreSQL serialization failure or deadlock.
constexpr int kAttempts = 8;
// Given to SQLite as QSQLITE_BUSY_TIMEOUT, so each statement waits up to 30 s on a locked
// database. Only then does it fail as busy and leave the decision to transaction's retry.
constexpr int kSqliteBusyTimeoutMs = 30000;
// The advisory lock PostgreSQL stations take while one of them creates or migrates the tables.
constexpr qint64 kMigrationLock = 0x6b7133383537LL; // "kq3857"

// One schema step. migrate applies the steps in list order, so their versions must ascend.
struct Migration
{
    // The schema version a database has once every statement of this step has run.
    int version;
    // Statements for SQLite and for PostgreSQL; %ID% is the auto-numbered key column.
    std::vector<const char*> statements;
};

// Version 1 held the sequences, the serials and the log; version 2 added the log's project
// column and its time index. A database is brought from its version to the newest one step by
// step, each in the transaction of the open.
const std::vector<Migration>& migrations()
{
    // One statement list serves both databases. Only %ID% differs, and migrate replaces it with
    // BIGSERIAL PRIMARY KEY or INTEGER PRIMARY KEY AUTOINCREMENT.
    static const std::vector<Migration> all = {
        {1,
         {"CREATE TABLE sequences (name TEXT PRIMARY KEY, next_index BIGINT NOT NULL)",
          "CREATE TABLE serials (id %ID%, sequence TEXT NOT NULL, idx BIGINT NOT NULL, "
          "value TEXT NOT NULL, state TEXT NOT NULL, station TEXT NOT NULL, host TEXT NOT NULL, "
          "pid BIGINT NOT NULL, process_start TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', "
          "reserved_at TEXT NOT NULL, finished_at TEXT, UNIQUE (sequence, idx))",
          "CREATE INDEX serials_open ON serials (state, station, host)",
          "CREATE TABLE log (id %ID%, time TEXT NOT NULL, station TEXT NOT NULL, "
          "programmer TEXT NOT NULL, firmware TEXT NOT NULL, chip TEXT NOT NULL, "
          "image_sha256 TEXT NOT NULL, steps TEXT NOT NULL, result TEXT NOT NULL, "
          "text TEXT NOT NULL, modelled_ms BIGINT NOT NULL, real_ms BIGINT NOT NULL, serial TEXT)"}},
        {2,
         {"ALTER TABLE log ADD COLUMN project TEXT NOT NULL DEFAULT ''",
          "CREATE INDEX log_time ON log (time)"}},
    };
    return all;
}

// Numbers the connections so each store opened in this process gets its own Qt connection name. Qt
// keeps one connection per name, so a repeated name would take away a connection another store
// still uses.
QAtomicInteger<quint64> g_connectionCount;

} // namespace

QString serialStateName(SerialState state)
{
    switch (state) {
    case SerialState::Reserved:
        return QStringLiteral("reserved");
    case SerialState::Confirmed:
        return QStringLiteral("confirmed");
    case SerialState::Failed:
        return QStringLiteral("failed");
    case SerialState::Abandoned:
        return QStringLiteral("abandoned");
    }
    // Reached only for a value outside the four enumerators. That empty name matches no row's
    // state.
    return QString();
}

QString defaultStationName()
{
    const QString host = QSysInfo::machineHostName();
    // An empty host name falls back to the fixed name station, so the default is never empty.
    return host.isEmpty() ? QStringLiteral("station") : host;
}

// Everything behind a ProductionStore: the connection, where it points, which SQL dialect to use
// and the schema version migrate reached.
struct ProductionStore::Impl
{
    StoreLocation location;
    // Unique per store (see g_connectionCount). The destructor removes the connection by this
    // name.
    QString connectionName;
    QSqlDatabase db;
    // Set by migrate to the version the tables reached, and returned by schemaVersion.
    int version = 0;
    // Chooses the dialect wherever SQLite and PostgreSQL differ: the transaction start, the error
    // codes, the schema lookup and the key column type.
    bool postgres = false;

    // Why the last statement failed, naming the store (never its password).
    QString failure(const QString& what, const QSqlError& sqlError) const
    {
        // libpq's messages run over several lines: one line reads better in a status bar or log.
        QString message = sqlError.databaseText().simplified();
        if (message.isEmpty())
            message = sqlError.text().simplified();
        // A file that may not grow (a full disk, a size limit) fails SQLite's write as an I/O error.
        if (!postgres && (message.contains(QLatin1String("disk I/O error")) ||
                          message.contains(QLatin1String("disk is full"))))
            message += QStringLiteral(" (is the disk full?)");
        return QStringLiteral("store %1: %2: %3").arg(location.displayText(), what, message);
    }

    bool retryable(const QSqlError& sqlError) const
    {
        // A body that refuses without a database error leaves an empty code, which matches none of
        // these. A used-up serial list or a missing reservation therefore fails at once instead of
        // being retried.
        const QString code = sqlError.nativeErrorCode();
        // SQLSTATE 40001 is serialization_failure and 40P01 is deadlock_detected. Both mean the
        // same transaction may succeed when run again.
        if (postgres)
            return code == QLatin1String("40001") || code == QLatin1String("40P01");
        return code == QLatin1String("5") || code == QLatin1String("6"); // SQLITE_BUSY, SQLITE_LOCKED
    }

    bool exec(QSqlQuery& query, const QString& what, QString* error)
    {
        if (query.exec())
            return true;
        // Kept so transaction can decide afterwards whether the failure is worth a retry.
        lastError = query.lastError();
        *error = failure(what, lastError);
        qCWarning(lcStore).noquote() << *error;
        return false;
    }
    bool execText(const QString& sql, const QString& what, QString* error)
    {
        QSqlQuery query(db);
        if (query.exec(sql))
            return true;
        lastError = query.lastError();
        *error = failure(what, lastError);
        qCWarning(lcStore).noquote() << *error;
        return false;
    }

    // SQLite takes the write lock at the start (IMMEDIATE): two stations never both read the next
    // index and then both fail to write it.
    bool begin(QString* error)
    {
        return execText(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"),
                        QStringLiteral("could not start a transaction"), error);
    }
    bool commit(QString* error)
    {
        // A failed COMMIT is rolled back here, so the connection is not left inside the
        // transaction when transaction decides whether to retry.
        if (execText(QStringLiteral("COMMIT"), QStringLiteral("could not store the change"), error))
            return true;
        rollback();
        return false;
    }
    void rollback()
    {
        QSqlQuery query(db);
        // Its result is ignored: it also runs after failures where no transaction was started.
        query.exec(QStringLiteral("ROLLBACK"));
    }

    // Runs body in one transaction, again when it met a lock it may wait out; body returns false
    // with error set (and lastError when the database refused) to roll back.
    bool transaction(const std::function<bool(QString*)>& body, QString* error)
    {
        // Up to kAttempts runs, with pauses of 20, 40, ... 140 ms between them, about 560 ms of
        // sleeping in all. A body may run more than once, so it must reset anything it
        // accumulates.
        for (int attempt = 1;; ++attempt) {
            // Cleared at each attempt, so the retry decision rests only on what this attempt's
            // statements reported.
            lastError = QSqlError();
            // Short-circuit order: body runs only after BEGIN succeeded, and COMMIT only after
            // body returned true.
            if (begin(error) && body(error) && commit(error))
                return true;
            rollback();
            // Once the attempts are used up, *error keeps the message of the last attempt.
            if (attempt >= kAttempts || !retryable(lastError))
                return false;
            qCInfo(lcStore) << "retrying a transaction after" << lastError.nativeErrorCode();
            QThread::msleep(20 * attempt);
        }
    }

    bool insertLog(const OperationRecord& record, QString* error)
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral(
            "INSERT INTO log (time, station, programmer, firmware, chip, image_sha256, steps, result, "
            "text, modelled_ms, real_ms, serial, project) VALUES (:time, :station, :programmer, "
            ":firmware, :chip, :sha, :steps, :result, :text, :modelled, :real, :serial, :project)"));
        // A record without a valid time gets the moment of insertion, so every row has a time for
        // readLog's ordering and its since filter.
        const QDateTime time = record.time.isValid() ? record.time : QDateTime::currentDateTimeUtc();
        query.bindValue(QStringLiteral(":time"), timeText(time));
        query.bindValue(QStringLiteral(":station"), text(record.station));
        query.bindValue(QStringLiteral(":programmer"), text(record.programmer));
        query.bindValue(QStringLiteral(":firmware"), text(record.firmware));
        query.bindValue(QStringLiteral(":chip"), text(record.chip));
        query.bindValue(QStringLiteral(":sha"), text(record.imageSha256));
        query.bindValue(QStringLiteral(":steps"), text(record.steps));
        query.bindValue(QStringLiteral(":result"), text(record.result));
        query.bindValue(QStringLiteral(":text"), text(record.text));
        query.bindValue(QStringLiteral(":modelled"), QVariant::fromValue<qint64>(record.modelledMs));
        query.bindValue(QStringLiteral(":real"), QVariant::fromValue<qint64>(record.realMs));
        // A typed null QString binds as SQL NULL. This keeps an absent serial apart from an empty
        // one, and readLog turns it back into nullopt.
        query.bindValue(QStringLiteral(":serial"),
                        record.serial ? QVariant(*record.serial) : QVariant(QMetaType(QMetaType::QString)));
        query.bindValue(QStringLiteral(":project"), text(record.project));
        return exec(query, QStringLiteral("could not append to the operation log"), error);
    }

    // Reports through *exists whether the table is in the current schema (PostgreSQL) or in the
    // file (SQLite). Returns false only when the lookup itself failed.
    bool tableExists(const QString& table, bool* exists, QString* error)
    {
        QSqlQuery query(db);
        query.prepare(
            postgres ? QStringLiteral("SELECT 1 FROM information_schema.tables WHERE "
                                      "table_schema = current_schema() AND table_name = :name")
                     : QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :name"));
        query.bindValue(QStringLiteral(":name"), table);
        if (!exec(query, QStringLiteral("could not read the schema"), error))
            return false;
        *exists = query.next();
        return true;
    }

    // The whole check and upgrade is one transaction, so a station opening a fresh store either
    // sees no tables or the finished schema.
    bool migrate(QString* error)
    {
        return transaction(
            [this](QString* err) {
                // pg_advisory_xact_lock is held until COMMIT or ROLLBACK. A second PostgreSQL
                // station waits here, then finds the version the first one stored.
                if (postgres) {
                    QSqlQuery lock(db);
                    lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(:key)"));
                    lock.bindValue(QStringLiteral(":key"), QVariant::fromValue<qint64>(kMigrationLock));
                    if (!exec(lock, QStringLiteral("could not lock the schema"), err))
                        return false;
                }
                bool exists = false;
                if (!tableExists(QStringLiteral("schema_version"), &exists, err))
                    return false;
                int current = 0;
                if (exists) {
                    QSqlQuery query(db);
                    query.prepare(QStringLiteral("SELECT version FROM schema_version"));
                    if (!exec(query, QStringLiteral("could not read the schema version"), err))
                        return false;
                    // schema_version gets exactly one row when it is created, and later it is only
                    // updated. No row here means that row is gone.
                    if (!query.next()) {
                        *err = QStringLiteral("store %1: the schema version table is empty")
                                   .arg(location.displayText());
                        return false;
                    }
                    current = query.value(0).toInt();
                } else {
                    // No version table but a serials table means the tables were not made by these
                    // migrations, so nothing is created over them.
                    bool other = false;
                    if (!tableExists(QStringLiteral("serials"), &other, err))
                        return false;
                    if (other) {
                        *err = QStringLiteral("store %1: the database holds tables of another program")
                                   .arg(location.displayText());
                        return false;
                    }
                    // Starting at version 0 lets the loop below run every step from version 1 on.
                    if (!execText(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
                                  QStringLiteral("could not create the tables"), err) ||
                        !execText(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"),
                                  QStringLiteral("could not create the tables"), err))
                        return false;
                }
                // A store brought to a newer schema by a newer program is refused rather than used
                // with tables this build does not know.
                if (current > kSchemaVersion) {
                    *err = QStringLiteral("store %1 has schema version %2, newer than this program's (%3): "
                                          "use a newer version of the program")
                               .arg(location.displayText())
                               .arg(current)
                               .arg(kSchemaVersion);
                    return false;
                }
                const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                            : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
                for (const Migration& step : migrations()) {
                    // Example: with current 1, step 1 is skipped and step 2 runs. Steps above
                    // kSchemaVersion are not applied.
                    if (step.version <= current || step.version > kSchemaVersion)
                        continue;
                    for (const char* statement : step.statements) {
                        const QString sql =
                            QString::fromLatin1(statement).replace(QStringLiteral("%ID%"), id);
                        if (!execText(sql,
                                      QStringLiteral("could not migrate the tables to version %1")
                                          .arg(step.version),
                                      err))
                            return false;
                    }
                    // current advances one whole step at a time. A failed statement returns false,
                    // and the whole transaction is rolled back.
                    current = step.version;
                }
                QSqlQuery update(db);
                update.prepare(QStringLiteral("UPDATE schema_version SET version = :version"));
                update.bindValue(QStringLiteral(":version"), current);
                if (!exec(update, QStringLiteral("could not store the schema version"), err))
                    return false;
                // Only reached after every step and the version update succeeded.
                version = current;
                return true;
            },
            error);
    }

    // The last refusal from the database, read by transaction's retry check. exec and execText set
    // it, and transaction clears it before each attempt.
    QSqlError lastError;
};

ProductionStore::ProductionStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The name is copied and the handle closed and released before removeDatabase, because Qt expects
// no QSqlDatabase to refer to a connection when it is removed.
ProductionStore::~ProductionStore()
{
    const QString name = m_impl->connectionName;
    m_impl->db.close();
    m_impl->db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

// Returns nullptr with *error set by parseStoreUri when the URI does not parse.
std::unique_ptr<ProductionStore> ProductionStore::open(const QString& uri, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const std::optional<StoreLocation> location = parseStoreUri(uri, error);
    if (!location)
        return nullptr;
    return open(*location, error);
}

// Every failure returns nullptr with *error set. A store is returned only after the connection
// opened and migrate succeeded.
std::unique_ptr<ProductionStore> ProductionStore::open(const StoreLocation& location, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    auto impl = std::make_unique<Impl>();
    impl->location = location;
    impl->postgres = location.kind == StoreLocation::Kind::Postgres;
    const QString driver = impl->postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    // Checked first, so a missing plugin is reported with the package to install rather than as a
    // failure to open.
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = QStringLiteral("store %1: the Qt SQL driver %2 is not installed (package %3)")
                     .arg(location.displayText(), driver,
                          impl->postgres ? QStringLiteral("libqt6sql6-psql")
                                         : QStringLiteral("libqt6sql6-sqlite"));
        return nullptr;
    }
    if (!impl->postgres) {
        const QFileInfo file(location.sqlitePath);
        // The default store lives in the settings folder, which is this program's to create.
        const std::optional<StoreLocation> defaultLocation = parseStoreUri(defaultStoreUri(), nullptr);
        // Only the default location's folder is created. For any other path the folder must
        // already exist.
        if (defaultLocation &&
            QFileInfo(defaultLocation->sqlitePath).absoluteFilePath() == file.absoluteFilePath())
            QDir().mkpath(file.absolutePath());
        if (!file.absoluteDir().exists()) {
            *error = QStringLiteral("store %1: the folder %2 does not exist")
                         .arg(location.displayText(), QDir::toNativeSeparators(file.absolutePath()));
            return nullptr;
        }
        if (file.isDir()) {
            *error =
                QStringLiteral("store %1: that is a folder, not a database file").arg(location.displayText());
            return nullptr;
        }
    }

    // fetchAndAddRelaxed returns the count before the increment, so the first connection is
    // kq-store-0, the next kq-store-1, and so on.
    impl->connectionName = QStringLiteral("kq-store-%1").arg(g_connectionCount.fetchAndAddRelaxed(1));
    impl->db = QSqlDatabase::addDatabase(driver, impl->connectionName);
    // From here on the destructor removes the connection, whatever fails.
    std::unique_ptr<ProductionStore> store(new ProductionStore(std::move(impl)));
    Impl& d = *store->m_impl;
    if (d.postgres) {
        // An empty host or a port of 0 is left unset, so the driver's defaults apply.
        if (!location.host.isEmpty())
            d.db.setHostName(location.host);
        if (location.port > 0)
            d.db.setPort(location.port);
        d.db.setDatabaseName(location.database);
        d.db.setUserName(location.user);
        d.db.setPassword(location.password);
        d.db.setConnectOptions(location.options);
    } else {
        d.db.setDatabaseName(location.sqlitePath);
        d.db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs));
    }
    // Returning here destroys store, whose destructor removes the connection just added.
    if (!d.db.open()) {
        *error = d.failure(QStringLiteral("could not open the database"), d.db.lastError());
        return nullptr;
    }
    if (!d.postgres) {
        // Several stations' processes share the file: WAL lets them read while one writes.
        // Switching a new file to WAL needs it to itself: stations opening it at the same moment
        // wait for each other.
        QSqlQuery pragma(d.db);
        // Only a busy or locked result is retried, up to kAttempts times with the same growing
        // pause as transaction. Any other error fails the open.
        for (int attempt = 1; !pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")); ++attempt) {
            if (attempt >= kAttempts || !d.retryable(pragma.lastError())) {
                *error = d.failure(QStringLiteral("could not open the database"), pragma.lastError());
                return nullptr;
            }
            QThread::msleep(20 * attempt);
        }
    }
    // On failure migrate has set *error, and the store is destroyed with the connection.
    if (!d.migrate(error))
        return nullptr;
    return store;
}

int ProductionStore::schemaVersion() const
{
    return m_impl->version;
}

const StoreLocation& ProductionStore::location() const
{
    return m_impl->location;
}

// Hands out the next index of a sequence and records it as reserved by this station, host and
// process, all in one transaction. finishSerial or abandonStaleReservations closes the reservation
// later.
std::optional<SerialReservation> ProductionStore::reserveSerial(const SerialRequest& request, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Impl& d = *m_impl;
    if (request.sequence.isEmpty()) {
        *error = QStringLiteral("store %1: the serial sequence has no name").arg(d.location.displayText());
        return std::nullopt;
    }
    SerialReservation reservation;
    reservation.sequence = request.sequence;
    const bool ok = d.transaction(
        [&](QString* err) {
            // The row lock (PostgreSQL) or the write lock (SQLite) makes this the one station that
            // takes this index.
            QSqlQuery next(d.db);
            // Upsert: a new sequence is inserted with next_index 1 and returns 0, and later calls
            // raise next_index and return the old value. Example: three calls on a new sequence
            // return 0, 1 and 2 and leave next_index at 3.
            next.prepare(QStringLiteral(
                "INSERT INTO sequences (name, next_index) VALUES (:name, 1) ON CONFLICT (name) "
                "DO UPDATE SET next_index = sequences.next_index + 1 RETURNING next_index - 1"));
            next.bindValue(QStringLiteral(":name"), text(request.sequence));
            if (!d.exec(next, QStringLiteral("could not reserve a serial"), err))
                return false;
            if (!next.next()) {
                *err = d.failure(QStringLiteral("could not reserve a serial"), next.lastError());
                return false;
            }
            const qint64 index = next.value(0).toLongLong();
            // finish releases the result set before the next statement runs on the same
            // connection.
            next.finish();
            // Indexes start at 0, so a limit of 100 allows 0 to 99. The refusal rolls the
            // increment back, so next_index stays at the limit and every later call is refused
            // too, without a retry.
            if (request.limit && static_cast<std::uint64_t>(index) >= *request.limit) {
                *err = QStringLiteral("the serial list is used up: all %1 values of '%2' are handed out")
                           .arg(*request.limit)
                           .arg(request.sequence);
                return false;
            }
            reservation.index = static_cast<std::uint64_t>(index);
            // Without a valueText function the value is the decimal index.
            reservation.value =
                request.valueText ? request.valueText(reservation.index) : QString::number(reservation.index);

            QSqlQuery insert(d.db);
            insert.prepare(QStringLiteral(
                "INSERT INTO serials (sequence, idx, value, state, station, host, pid, process_start, "
                "reserved_at) VALUES (:sequence, :idx, :value, 'reserved', :station, :host, :pid, :start, "
                ":time) RETURNING id"));
            insert.bindValue(QStringLiteral(":sequence"), text(request.sequence));
            insert.bindValue(QStringLiteral(":idx"), QVariant::fromValue<qint64>(index));
            insert.bindValue(QStringLiteral(":value"), text(reservation.value));
            insert.bindValue(QStringLiteral(":station"), text(request.station));
            // The host, the pid and the process start time are what abandonStaleReservations later
            // uses to tell whether the reserving process is still running.
            insert.bindValue(QStringLiteral(":host"), text(QSysInfo::machineHostName()));
            insert.bindValue(QStringLiteral(":pid"), QVariant::fromValue<qint64>(::getpid()));
            insert.bindValue(QStringLiteral(":start"), text(ownStartTime()));
            insert.bindValue(QStringLiteral(":time"), timeText(QDateTime::currentDateTimeUtc()));
            if (!d.exec(insert, QStringLiteral("could not reserve a serial"), err))
                return false;
            if (!insert.next()) {
                *err = d.failure(QStringLiteral("could not reserve a serial"), insert.lastError());
                return false;
            }
            // This row id is the reservationId that finishSerial takes.
            reservation.id = insert.value(0).toLongLong();
            insert.finish();
            return true;
        },
        error);
    if (!ok)
        return std::nullopt;
    return reservation;
}

// Closes one reservation and appends its log line in the same transaction, so a serial is never
// marked confirmed, failed or abandoned without its log entry.
bool ProductionStore::finishSerial(std::int64_t reservationId, SerialState state, const QString& reason,
                                   const OperationRecord& record, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Impl& d = *m_impl;
    // Reserved is refused because finishing must move a reservation out of the open state.
    if (state == SerialState::Reserved) {
        *error = QStringLiteral("store %1: a reservation ends confirmed, failed or abandoned")
                     .arg(d.location.displayText());
        return false;
    }
    return d.transaction(
        [&](QString* err) {
            QSqlQuery current(d.db);
            current.prepare(QStringLiteral("SELECT state, value FROM serials WHERE id = :id"));
            current.bindValue(QStringLiteral(":id"), QVariant::fromValue<qint64>(reservationId));
            if (!d.exec(current, QStringLiteral("could not read the reservation"), err))
                return false;
            if (!current.next()) {
                *err = QStringLiteral("store %1: there is no serial reservation %2")
                           .arg(d.location.displayText())
                           .arg(reservationId);
                return false;
            }
            // The state read here only feeds the error message. The conditional UPDATE below is
            // what decides.
            const QString was = current.value(0).toString();
            const QString value = current.value(1).toString();
            current.finish();
            // Only an open reservation ends, and only once: the WHERE makes that hold even
            // against another connection finishing it at the same moment.
            QSqlQuery update(d.db);
            update.prepare(QStringLiteral("UPDATE serials SET state = :state, reason = :reason, "
                                          "finished_at = :time WHERE id = :id AND state = 'reserved'"));
            update.bindValue(QStringLiteral(":state"), serialStateName(state));
            // A confirmed serial always gets an empty reason, whatever reason is passed.
            update.bindValue(QStringLiteral(":reason"),
                             text(state == SerialState::Confirmed ? QString() : reason));
            update.bindValue(QStringLiteral(":time"), timeText(QDateTime::currentDateTimeUtc()));
            update.bindValue(QStringLiteral(":id"), QVariant::fromValue<qint64>(reservationId));
            if (!d.exec(update, QStringLiteral("could not finish the serial"), err))
                return false;
            // No row changed: the reservation had already ended, or another connection ended it in
            // between.
            if (update.numRowsAffected() != 1) {
                *err = QStringLiteral("store %1: the serial %2 is not reserved any more (it is %3)")
                           .arg(d.location.displayText(), value, was);
                return false;
            }
            OperationRecord line = record;
            // The log gets the stored serial value when the caller's record carries none.
            if (!line.serial)
                line.serial = value;
            return d.insertLog(line, err);
        },
        error);
}

// Marks abandoned each open reservation of this station on this host whose process is gone,
// logging each one. Returns how many it changed, or -1 when the transaction failed.
int ProductionStore::abandonStaleReservations(const QString& station, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Impl& d = *m_impl;
    int count = 0;
    const bool ok = d.transaction(
        [&](QString* err) {
            // Reset because transaction may run this body again after a retry.
            count = 0;
            struct Open
            {
                qint64 id;
                QString value;
                qint64 pid;
            };
            std::vector<Open> stale;
            QSqlQuery open(d.db);
            open.prepare(
                QStringLiteral("SELECT id, value, pid, process_start FROM serials WHERE "
                               "state = 'reserved' AND station = :station AND host = :host ORDER BY id"));
            open.bindValue(QStringLiteral(":station"), text(station));
            // Only this host's rows are checked, since a pid and a start time say nothing about
            // processes on another machine.
            open.bindValue(QStringLiteral(":host"), text(QSysInfo::machineHostName()));
            if (!d.exec(open, QStringLiteral("could not read the open reservations"), err))
                return false;
            while (open.next()) {
                const qint64 pid = open.value(2).toLongLong();
                if (processGone(pid, open.value(3).toString()))
                    stale.push_back({open.value(0).toLongLong(), open.value(1).toString(), pid});
            }
            // All candidates are read and the query finished before any update, so only one
            // statement is active on the connection at a time.
            open.finish();
            for (const Open& row : stale) {
                const QString reason =
                    QStringLiteral("the station stopped (process %1 ended) with this serial reserved")
                        .arg(row.pid);
                QSqlQuery update(d.db);
                update.prepare(QStringLiteral("UPDATE serials SET state = 'abandoned', reason = :reason, "
                                              "finished_at = :time WHERE id = :id AND state = 'reserved'"));
                update.bindValue(QStringLiteral(":reason"), text(reason));
                update.bindValue(QStringLiteral(":time"), timeText(QDateTime::currentDateTimeUtc()));
                update.bindValue(QStringLiteral(":id"), QVariant::fromValue<qint64>(row.id));
                if (!d.exec(update, QStringLiteral("could not mark a serial abandoned"), err))
                    return false;
                // Another connection closed this reservation in the meantime, so it is skipped:
                // not logged and not counted.
                if (update.numRowsAffected() != 1)
                    continue;
                // The log line carries only the time, the station, the result, the text and the
                // serial. The other text fields are stored as empty strings and both durations as
                // 0.
                OperationRecord line;
                line.time = QDateTime::currentDateTimeUtc();
                line.station = station;
                line.result = QStringLiteral("abandoned");
                line.text = reason;
                line.serial = row.value;
                if (!d.insertLog(line, err))
                    return false;
                ++count;
            }
            return true;
        },
        error);
    // A failed transaction rolls back every update, so -1 means that nothing changed.
    return ok ? count : -1;
}

bool ProductionStore::appendLog(const OperationRecord& record, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Impl& d = *m_impl;
    // Even a single insert goes through transaction, so it gets the same retries after a lock.
    return d.transaction([&](QString* err) { return d.insertLog(record, err); }, error);
}

// Reads the log rows in time order, optionally only those from since onward. A failure at any
// point returns nullopt rather than a partial list.
std::optional<std::vector<OperationRecord>> ProductionStore::readLog(const std::optional<QDateTime>& since,
                                                                     QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Impl& d = *m_impl;
    QSqlQuery query(d.db);
    query.setForwardOnly(true);
    // The WHERE clause is added only when since is given, and its value is bound rather than
    // written into the text.
    query.prepare(
        QStringLiteral("SELECT id, time, station, programmer, firmware, chip, image_sha256, steps, "
                       "result, text, modelled_ms, real_ms, serial, project FROM log %1 ORDER BY time, id")
            .arg(since ? QStringLiteral("WHERE time >= :since") : QString()));
    if (since)
        query.bindValue(QStringLiteral(":since"), timeText(*since));
    if (!d.exec(query, QStringLiteral("could not read the operation log"), error))
        return std::nullopt;
    std::vector<OperationRecord> records;
    while (query.next()) {
        OperationRecord r;
        r.id = query.value(0).toLongLong();
        // Stored times are parsed back as UTC. Because they are fixed-width text, the ORDER BY
        // above already sorts them in time order.
        r.time = timeFromText(query.value(1).toString());
        r.station = query.value(2).toString();
        r.programmer = query.value(3).toString();
        r.firmware = query.value(4).toString();
        r.chip = query.value(5).toString();
        r.imageSha256 = query.value(6).toString();
        r.steps = query.value(7).toString();
        r.result = query.value(8).toString();
        r.text = query.value(9).toString();
        r.modelledMs = query.value(10).toLongLong();
        r.realMs = query.value(11).toLongLong();
        // A NULL serial becomes nullopt, and any stored text, including an empty one, becomes a
        // value.
        if (!query.value(12).isNull())
            r.serial = query.value(12).toString();
        r.project = query.value(13).toString();
        records.push_back(std::move(r));
    }
    // Errors raised while stepping through the rows, not only at exec, also end the read with
    // nullopt.
    if (query.lastError().isValid()) {
        *error = d.failure(QStringLiteral("could not read the operation log"), query.lastError());
        return std::nullopt;
    }
    return records;
}

// Lists the reservations of one sequence, or of every sequence when sequence is empty, in sequence
// and index order.
std::optional<std::vector<SerialRecord>> ProductionStore::readSerials(const QString& sequence, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Impl& d = *m_impl;
    QSqlQuery query(d.db);
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT id, sequence, idx, value, state, station, reason, reserved_at, finished_at "
                       "FROM serials %1 ORDER BY sequence, idx")
            .arg(sequence.isEmpty() ? QString() : QStringLiteral("WHERE sequence = :sequence")));
    if (!sequence.isEmpty())
        query.bindValue(QStringLiteral(":sequence"), sequence);
    if (!d.exec(query, QStringLiteral("could not read the serials"), error))
        return std::nullopt;
    std::vector<SerialRecord> records;
    while (query.next()) {
        SerialRecord r;
        r.id = query.value(0).toLongLong();
        r.sequence = query.value(1).toString();
        r.index = static_cast<std::uint64_t>(query.value(2).toLongLong());
        r.value = query.value(3).toString();
        // A state name outside the four known ones is read as Failed.
        r.state = stateFromName(query.value(4).toString()).value_or(SerialState::Failed);
        r.station = query.value(5).toString();
        r.reason = query.value(6).toString();
        r.reserved = timeFromText(query.value(7).toString());
        // A NULL finished_at gives an invalid time, marking a reservation that is still open.
        r.finished = timeFromText(query.value(8).toString());
        records.push_back(std::move(r));
    }
    return records;
}

// Reports the index the next reservation of sequence would get, without taking it.
std::optional<std::uint64_t> ProductionStore::nextIndex(const QString& sequence, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    Impl& d = *m_impl;
    QSqlQuery query(d.db);
    query.prepare(QStringLiteral("SELECT next_index FROM sequences WHERE name = :name"));
    query.bindValue(QStringLiteral(":name"), sequence);
    if (!d.exec(query, QStringLiteral("could not read the sequence"), error))
        return std::nullopt;
    // A sequence with no row gives 0, the same index reserveSerial hands out first for a new
    // sequence.
    return query.next() ? static_cast<std::uint64_t>(query.value(0).toLongLong()) : 0;
}

} // namespace kq
