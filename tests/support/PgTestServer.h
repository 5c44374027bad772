#pragma once

#include <QString>

#include <memory>

namespace kq::test {

/// A throwaway PostgreSQL server for tests: initdb and pg_ctl from the installed PostgreSQL
/// (KQ_PG_BIN names another bin folder), run as the `postgres` user when the tests run as root
/// (the server refuses root), else as the current user; its data and its socket in a private
/// folder (mode 0700, owned by the server's user), a free port, fsync off.
///
/// Under ctest one server serves the whole run: the fixture kq_pg_server (tests/CMakeLists.txt,
/// the program kq_pg_test_server) starts it before the first test that needs it, writes where it
/// is to runFile(), and stops and removes it after the last. A test program run on its own, or
/// while no such server is alive, starts its own at the first shared() call and stops and removes
/// it when the program ends, also when tests failed. Each test case works in a database of its own.
class PgTestServer
{
public:
    /// The program's server: the ctest run's when runFile() names a live one, else one of its
    /// own, started at the first call. Null when it is not available: then installed() says
    /// whether PostgreSQL is missing (the caller skips) or failed to start (the caller fails),
    /// and why the reason.
    static PgTestServer* shared(bool* installed, QString* why);

    /// Where the ctest run's server is written down (folder and port, a line each).
    static QString runFile();
    /// The fixture's setup: stops a server a broken run left behind, starts one that outlives
    /// this program and writes runFile(). True also when PostgreSQL is not installed (nothing
    /// started, nothing written: the tests skip), with why saying so; false when it failed.
    static bool startForRun(QString* why);
    /// The fixture's cleanup: stops the server runFile() names, removes its folder and the file.
    static void stopForRun();
    ~PgTestServer();
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    /// The URI of database over the server's socket folder:
    /// postgresql://postgres@/DB?host=SOCKETDIR&port=PORT
    QString uri(const QString& database) const;
    /// The same database over TCP: postgresql://postgres@127.0.0.1:PORT/DB
    QString tcpUri(const QString& database) const;
    /// Creates an empty database (letters, digits and '_' only); false with error set when it
    /// could not. A name already taken is dropped first, so a test always starts empty.
    bool createDatabase(const QString& name, QString* error);
    /// Drops a database made by createDatabase (every connection to it must be closed), so that a
    /// program running its tests many times keeps the server small.
    void dropDatabase(const QString& name);

    const QString& socketFolder() const { return m_folder; }
    int port() const { return m_port; }

private:
    PgTestServer() = default;
    bool start(QString* why);
    void stop();
    /// Takes the server runFile() names when it is alive; it is left running at the end.
    bool adoptRunServer();
    int run(const QStringList& argv, bool asServerUser) const;

    QString m_bin;
    QString m_folder; ///< holds data/, the socket and the server's log
    int m_port = 0;
    bool m_asPostgresUser = false;
    bool m_running = false;
    bool m_keep = false; ///< the ctest run's server: not stopped when this object goes
};

} // namespace kq::test

/// In a test body: the shared server into variable, or the test skipped (PostgreSQL is not
/// installed) or failed (it is but did not start).
#define KQ_PG_SERVER_OR_SKIP(variable)                                                                       \
    bool variable##Installed = false;                                                                        \
    QString variable##Why;                                                                                   \
    ::kq::test::PgTestServer* variable =                                                                     \
        ::kq::test::PgTestServer::shared(&variable##Installed, &variable##Why);                              \
    if (!variable) {                                                                                         \
        if (variable##Installed)                                                                             \
            FAIL() << variable##Why.toStdString();                                                           \
        GTEST_SKIP() << variable##Why.toStdString();                                                         \
    }
