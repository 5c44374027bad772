/*
 * Provides one PostgreSQL server for the tests. It either adopts a server whose folder and port a
 * run file names, or creates a private one under /tmp with initdb and pg_ctl. shared() decides
 * once per process and keeps the server in a function-local owner. startForRun and stopForRun let
 * an outer step start one server for several test processes and later tear it down. Every tool
 * runs through run(), which forks and execs it from the server's folder, appends its output to
 * commands.log and switches to the postgres user when the tests run as root. m_keep marks a server
 * that destruction must not stop.
 */
#include "support/PgTestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <vector>

namespace kq::test {
namespace {

// If KQ_PG_BIN is set, it is used only when it holds pg_ctl, and otherwise the result is empty
// with no fallback. Without it, version 15 is tried first, then each folder under
// /usr/lib/postgresql in reverse name order. The first folder holding both initdb and pg_ctl wins.
QString findBinFolder()
{
    const QString chosen = qEnvironmentVariable("KQ_PG_BIN");
    if (!chosen.isEmpty())
        return QFileInfo::exists(chosen + QStringLiteral("/pg_ctl")) ? chosen : QString();
    QStringList candidates = {QStringLiteral("/usr/lib/postgresql/15/bin")};
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString& version : versions)
        candidates << QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
    for (const QString& folder : candidates) {
        if (QFileInfo::exists(folder + QStringLiteral("/initdb")) &&
            QFileInfo::exists(folder + QStringLiteral("/pg_ctl")))
            return folder;
    }
    return QString();
}

// Binds port 0 on loopback so the kernel picks a free port, reads the port back, then closes the
// socket. Any failing step gives 0.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::unique_ptr<PgTestServer>& instance()
{
    // This owner lives until static destruction. The destructor then stops the server unless
    // m_keep is set.
    static std::unique_ptr<PgTestServer> server;
    return server;
}

} // namespace

PgTestServer* PgTestServer::shared(bool* installed, QString* why)
{
    // These statics make the first call the only attempt. Later calls return the same flags,
    // reason and pointer, which is null when PostgreSQL is missing or neither adoption nor start
    // worked.
    static bool tried = false;
    static bool wasInstalled = false;
    static QString reason;
    if (!tried) {
        tried = true;
        std::unique_ptr<PgTestServer> server(new PgTestServer);
        server->m_bin = findBinFolder();
        wasInstalled = !server->m_bin.isEmpty();
        if (!wasInstalled)
            reason = QStringLiteral(
                "PostgreSQL is not installed (no initdb and pg_ctl under /usr/lib/postgresql): "
                "the PostgreSQL cases are skipped");
        else if (server->adoptRunServer() || server->start(&reason))
            instance() = std::move(server);
    }
    *installed = wasInstalled;
    *why = reason;
    return instance().get();
}

PgTestServer::~PgTestServer()
{
    // Adopted servers and servers left for the run have m_keep set, so they outlive this object.
    if (!m_keep)
        stop();
}

QString PgTestServer::runFile()
{
    // The run file's path is fixed at build time by the macro.
    return QStringLiteral(KQ_PG_TEST_SERVER_FILE);
}

// The run file holds two lines, the server folder and then the port, as startForRun writes them.
bool PgTestServer::adoptRunServer()
{
    QFile file(runFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return false;
    bool portRead = false;
    const int port = lines[1].toInt(&portRead);
    // Alive: the server's first line of postmaster.pid names a running process and its socket is there.
    QFile pidFile(lines[0] + QStringLiteral("/data/postmaster.pid"));
    if (!portRead || !pidFile.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = QString::fromLatin1(pidFile.readLine()).trimmed().toInt();
    // The server counts as alive only when the pid is positive, kill with signal 0 finds the
    // process, and the socket file exists. For example, folder /tmp/kqpg-ab12 and port 5433 give
    // /tmp/kqpg-ab12/.s.PGSQL.5433.
    if (pid <= 0 || ::kill(pid, 0) != 0 ||
        !QFileInfo::exists(QStringLiteral("%1/.s.PGSQL.%2").arg(lines[0]).arg(port)))
        return false;
    m_folder = lines[0];
    m_port = port;
    m_asPostgresUser = ::geteuid() == 0;
    // The server belongs to whoever wrote the run file, so this process must never stop it.
    m_keep = true;
    return true;
}

bool PgTestServer::startForRun(QString* why)
{
    // Any server an earlier run left is stopped first, and the stale run file is removed.
    stopForRun();
    PgTestServer server;
    server.m_bin = findBinFolder();
    if (server.m_bin.isEmpty()) {
        *why = QStringLiteral("PostgreSQL is not installed: the PostgreSQL cases are skipped");
        // A missing PostgreSQL is not an error for the outer step: it succeeds with a message, and
        // the cases skip.
        return true;
    }
    if (!server.start(why))
        return false;
    QFile file(runFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QStringLiteral("%1\n%2\n").arg(server.m_folder).arg(server.m_port).toUtf8()) < 0 ||
        !file.flush()) {
        *why = QStringLiteral("could not write %1").arg(runFile());
        return false;
    }
    *why = QStringLiteral("PostgreSQL test server at %1, port %2").arg(server.m_folder).arg(server.m_port);
    // The local object is about to be destroyed, and m_keep leaves the server and its folder
    // running for the test processes.
    server.m_keep = true;
    return true;
}

void PgTestServer::stopForRun()
{
    QFile file(runFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    PgTestServer server;
    server.m_bin = findBinFolder();
    // Only a folder this class made: the file could be anything a broken run left.
    if (!lines.isEmpty() && lines[0].startsWith(QStringLiteral("/tmp/kqpg-")) && !server.m_bin.isEmpty()) {
        server.m_folder = lines[0];
        server.m_asPostgresUser = ::geteuid() == 0;
        // m_running follows the pid file, so stop() calls pg_ctl only when the server looks
        // started. The folder is removed either way.
        server.m_running = QFileInfo::exists(server.m_folder + QStringLiteral("/data/postmaster.pid"));
        server.stop();
    }
    // The run file is removed even when its folder was not one this class made.
    QFile::remove(runFile());
}

int PgTestServer::run(const QStringList& argv, bool asServerUser) const
{
    QStringList full = argv;
    // runuser wraps the command only when both the caller asks for the server's user and the tests
    // run as root.
    if (asServerUser && m_asPostgresUser)
        full = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                           QStringLiteral("--")} +
               argv;
    // The byte arrays are built before fork and kept alive, so the char pointers handed to execvp
    // stay valid. The child then only makes system calls.
    std::vector<QByteArray> bytes;
    for (const QString& arg : full)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& arg : bytes)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const QByteArray logPath = (m_folder + QStringLiteral("/commands.log")).toLocal8Bit();
    const QByteArray folder = m_folder.toLocal8Bit();

    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The server's user may not enter the test's folder: run from the private one.
        if (::chdir(folder.constData()) != 0)
            ::_exit(126);
        const int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal, rather than exiting, counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PgTestServer::start(QString* why)
{
    char pattern[] = "/tmp/kqpg-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the created folder's path.
    if (!::mkdtemp(pattern)) {
        *why = QStringLiteral("could not create a folder for the PostgreSQL test server");
        return false;
    }
    m_folder = QString::fromLocal8Bit(pattern);
    m_asPostgresUser = ::geteuid() == 0;
    if (m_asPostgresUser) {
        const passwd* user = ::getpwnam("postgres");
        if (!user) {
            *why = QStringLiteral("the tests run as root and there is no user 'postgres' to run the server");
            return false;
        }
        // As root, the folder is handed to postgres so the server, run as that user, can write its
        // data and socket there.
        if (::chown(pattern, user->pw_uid, user->pw_gid) != 0) {
            *why = QStringLiteral("could not hand %1 to the user postgres").arg(m_folder);
            return false;
        }
    }
    ::chmod(pattern, 0700);
    m_port = freePort();
    if (m_port == 0) {
        *why = QStringLiteral("found no free port for the PostgreSQL test server");
        return false;
    }
    const QString data = m_folder + QStringLiteral("/data");
    auto log = [this] {
        QFile file(m_folder + QStringLiteral("/commands.log"));
        QString text = file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
        QFile server(m_folder + QStringLiteral("/server.log"));
        if (server.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(server.readAll());
        return text.right(2000);
    };
    // initdb creates the data folder with superuser postgres, trust authentication, UTF8 encoding
    // and the C locale. -N skips syncing to disk.
    if (run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"),
             QStringLiteral("postgres"), QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
             QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("-N")},
            true) != 0) {
        *why = QStringLiteral("initdb failed:\n") + log();
        return false;
    }
    // The Unix socket goes into the private folder via -k, TCP listens on loopback only, and
    // durability settings are turned off to speed up the tests.
    const QString options =
        QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
            .arg(m_folder)
            .arg(m_port);
    // -w waits for the server to accept connections, for up to 60 seconds.
    if (run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-l"),
             m_folder + QStringLiteral("/server.log"), QStringLiteral("-o"), options, QStringLiteral("-w"),
             QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
            true) != 0) {
        *why = QStringLiteral("the PostgreSQL test server did not start:\n") + log();
        return false;
    }
    m_running = true;
    return true;
}

void PgTestServer::stop()
{
    if (m_running) {
        // Immediate mode stops the server without waiting for clients. The folder is removed
        // afterwards whether or not the server was running.
        run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_folder + QStringLiteral("/data"),
             QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
            true);
        m_running = false;
    }
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QString PgTestServer::uri(const QString& database) const
{
    // In a libpq URI, a host parameter that is a folder path names the Unix socket directory,
    // which here is the server's private folder.
    return QStringLiteral("postgresql://postgres@/%1?host=%2&port=%3").arg(database, m_folder).arg(m_port);
}

QString PgTestServer::tcpUri(const QString& database) const
{
    return QStringLiteral("postgresql://postgres@127.0.0.1:%1/%2").arg(m_port).arg(database);
}

void PgTestServer::dropDatabase(const QString& name)
{
    // The exit status is ignored, and --if-exists makes dropping a missing database succeed.
    run({m_bin + QStringLiteral("/dropdb"), QStringLiteral("--if-exists"), QStringLiteral("-h"), m_folder,
         QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), QStringLiteral("postgres"),
         name},
        false);
}

bool PgTestServer::createDatabase(const QString& name, QString* error)
{
    // Names are limited to letters, digits and underscore before they reach dropdb and createdb.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!plain.match(name).hasMatch()) {
        *error = QStringLiteral("a test database's name is letters, digits and '_': %1").arg(name);
        return false;
    }
    const QStringList connection = {QStringLiteral("-h"), m_folder,
                                    QStringLiteral("-p"), QString::number(m_port),
                                    QStringLiteral("-U"), QStringLiteral("postgres")};
    // The database is dropped first so a leftover from an earlier use cannot make createdb fail.
    run(QStringList{m_bin + QStringLiteral("/dropdb"), QStringLiteral("--if-exists")} + connection +
            QStringList{name},
        false);
    if (run(QStringList{m_bin + QStringLiteral("/createdb")} + connection + QStringList{name}, false) != 0) {
        *error = QStringLiteral("createdb %1 failed (see %2/commands.log)").arg(name, m_folder);
        return false;
    }
    return true;
}

} // namespace kq::test
