#include "production/StoreLocation.h"

#include "settings/AppPaths.h"

#include <QDir>
#include <QUrl>

namespace kq {
namespace {

QString decoded(const QString& text)
{
    // Decodes the UTF-8 bytes of a percent-encoded part, so "my%20db" becomes "my db". A '+' is
    // left alone here; query values turn '+' into a space before calling this.
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Characters a URI part may hold as they are; everything else is percent-encoded when the
// location is written back (a socket folder's '/' in particular).
QString encoded(const QString& text, const QByteArray& keep = {})
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

bool setPort(StoreLocation& loc, const QString& text, QString* error)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt fails on empty or non-digit text, and the range check rejects "0" and "70000". On
    // failure, error is set and loc.port keeps its previous value.
    if (!ok || port < 1 || port > 65535) {
        *error = QStringLiteral("the port '%1' is not a number from 1 to 65535").arg(text);
        return false;
    }
    loc.port = port;
    return true;
}

// A libpq URI: postgresql://[user[:password]@][host][:port][/dbname][?key=value&...]
std::optional<StoreLocation> parsePostgres(const QString& rest, QString* error)
{
    StoreLocation loc;
    loc.kind = StoreLocation::Kind::Postgres;

    // The query is split at the first '?' and the database path at the first '/' before it. For
    // "u:p@db:5433/prod?sslmode=require" this gives authority "u:p@db:5433", database "prod" and
    // query "sslmode=require".
    const qsizetype queryAt = rest.indexOf(u'?');
    const QString beforeQuery = queryAt < 0 ? rest : rest.left(queryAt);
    const QString query = queryAt < 0 ? QString() : rest.mid(queryAt + 1);
    const qsizetype pathAt = beforeQuery.indexOf(u'/');
    const QString authority = pathAt < 0 ? beforeQuery : beforeQuery.left(pathAt);
    if (pathAt >= 0)
        loc.database = decoded(beforeQuery.mid(pathAt + 1));
    // The name is checked after decoding, so both a second '/' and an encoded "%2F" are refused.
    if (loc.database.contains(u'/')) {
        *error = QStringLiteral("the database name '%1' holds a '/'").arg(loc.database);
        return std::nullopt;
    }

    QString hostPort = authority;
    // User info ends at the last '@', so an unencoded '@' inside a password still splits
    // correctly. The password then starts after the first ':', so it may itself hold ':'.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        loc.user = decoded(colon < 0 ? userInfo : userInfo.left(colon));
        if (colon >= 0)
            loc.password = decoded(userInfo.mid(colon + 1));
    }
    QString portText;
    // For "[::1]:5432" the host becomes "::1", taken between the brackets without decoding, and
    // the port text becomes "5432". Anything after ']' other than ":port" is refused.
    if (hostPort.startsWith(u'[')) { // an IPv6 address
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("the host '%1' lacks its closing ']'").arg(hostPort);
            return std::nullopt;
        }
        loc.host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) {
                *error = QStringLiteral("unexpected text '%1' after the host").arg(after);
                return std::nullopt;
            }
            portText = after.mid(1);
        }
    } else {
        // Without brackets, the last ':' starts the port. The host is decoded, so "%2Ftmp" becomes
        // the socket folder "/tmp". An empty authority leaves the host empty, and libpq's default
        // applies.
        const qsizetype colon = hostPort.lastIndexOf(u':');
        loc.host = decoded(colon < 0 ? hostPort : hostPort.left(colon));
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
    }
    if (loc.host.contains(u',')) {
        *error = QStringLiteral("several hosts are not supported: name one");
        return std::nullopt;
    }
    // Empty port text, as in "db:", leaves the port at -1.
    if (!portText.isEmpty() && !setPort(loc, portText, error))
        return std::nullopt;

    QStringList options;
    const QStringList pairs = query.split(u'&', Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(u'=');
        // eq <= 0 rejects both a pair with no '=' and a pair with an empty key such as "=x".
        if (eq <= 0) {
            *error = QStringLiteral("the URI's parameter '%1' is not key=value").arg(decoded(pair));
            return std::nullopt;
        }
        const QString key = decoded(pair.left(eq));
        // '+' is replaced before decoding, so "a+b" reads as "a b" while "%2B" stays '+'.
        const QString value = decoded(QString(pair.mid(eq + 1)).replace(u'+', u' '));
        // These keys override what the authority and path gave. When a key repeats, the last pair
        // wins.
        if (key == QLatin1String("host")) {
            loc.host = value;
        } else if (key == QLatin1String("port")) {
            if (!setPort(loc, value, error))
                return std::nullopt;
        } else if (key == QLatin1String("dbname")) {
            loc.database = value;
        } else if (key == QLatin1String("user")) {
            loc.user = value;
        } else if (key == QLatin1String("password")) {
            loc.password = value;
        } else {
            // Qt's driver splits its options at ';' and passes each on as key=value.
            if (key.contains(u';') || value.contains(u';') || key.contains(u' ')) {
                *error = QStringLiteral("the URI's parameter '%1' holds a ';' or a space").arg(key);
                return std::nullopt;
            }
            options << key + u'=' + value;
        }
    }
    // For example, "sslmode=require;connect_timeout=5".
    loc.options = options.join(u';');
    return loc;
}

} // namespace

QString StoreLocation::displayText() const
{
    if (kind == Kind::Sqlite)
        return QStringLiteral("sqlite:") + sqlitePath;

    QString text = QStringLiteral("postgresql://");
    // The user part is written when either a user or a password is present. A password shows only
    // as "***", so user "ann" with any password gives "ann:***@".
    if (!user.isEmpty() || !password.isEmpty()) {
        text += encoded(user);
        if (!password.isEmpty())
            text += QStringLiteral(":***");
        text += u'@';
    }
    QStringList query;
    const bool socketFolder = host.startsWith(u'/');
    if (socketFolder)
        query << QStringLiteral("host=") + encoded(host, "/");
    else if (host.contains(u':'))
        text += u'[' + host + u']';
    else
        text += encoded(host);
    if (port > 0) {
        if (socketFolder)
            query << QStringLiteral("port=%1").arg(port);
        else
            text += QStringLiteral(":%1").arg(port);
    }
    if (!database.isEmpty())
        text += u'/' + encoded(database);
    // Options are split back at ';' and each key and value is percent-encoded into the query.
    const QStringList more = options.split(u';', Qt::SkipEmptyParts);
    for (const QString& option : more) {
        const qsizetype eq = option.indexOf(u'=');
        query << encoded(option.left(eq)) + u'=' + encoded(option.mid(eq + 1));
    }
    if (!query.isEmpty())
        text += u'?' + query.join(u'&');
    return text;
}

std::optional<StoreLocation> parseStoreUri(const QString& uri, QString* error)
{
    // A null error is pointed at a local string, so later steps can always write through error.
    QString ignored;
    if (!error)
        error = &ignored;
    const QString text = uri.trimmed();
    if (text.startsWith(QLatin1String("sqlite:"))) {
        StoreLocation loc;
        loc.kind = StoreLocation::Kind::Sqlite;
        // 7 is the length of "sqlite:". The path is not checked beyond being non-empty.
        loc.sqlitePath = text.mid(7);
        if (loc.sqlitePath.isEmpty()) {
            *error = QStringLiteral("the store URI 'sqlite:' names no file (sqlite:PATH)");
            return std::nullopt;
        }
        return loc;
    }
    for (const QLatin1String scheme : {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (text.startsWith(scheme)) {
            QString why;
            std::optional<StoreLocation> loc = parsePostgres(text.mid(scheme.size()), &why);
            if (!loc) {
                // The URI itself may hold a password: the message names only what is wrong.
                *error = QStringLiteral("bad PostgreSQL store URI: %1").arg(why);
                return std::nullopt;
            }
            return loc;
        }
    }
    const qsizetype colon = text.indexOf(u':');
    *error = colon > 0 ? QStringLiteral("unknown store URI scheme '%1:' (sqlite:PATH or postgresql://...)")
                             .arg(text.left(colon))
                       : QStringLiteral("a store URI is sqlite:PATH or postgresql://..., not '%1'").arg(text);
    return std::nullopt;
}

QString defaultStoreUri()
{
    // The file is Production.db inside configFolder().
    return QStringLiteral("sqlite:") + QDir(configFolder()).filePath(QStringLiteral("Production.db"));
}

} // namespace kq
