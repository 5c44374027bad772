#pragma once

#include <QString>

#include <optional>

namespace kq {

/// Where the production store lives, as a user writes it: "sqlite:PATH" (a file; the folder must
/// exist) or a libpq URI ("postgresql://" or "postgres://", host may be a socket folder given as
/// percent-encoded path or as ?host=/path, as libpq takes them).
struct StoreLocation
{
    enum class Kind
    {
        Sqlite,
        Postgres,
    };
    Kind kind = Kind::Sqlite;
    QString sqlitePath; ///< Sqlite: the database file

    // Postgres: the URI's parts (empty / -1 when not given: libpq's defaults apply).
    QString host; ///< a host name, or a socket folder when it starts with '/'
    int port = -1;
    QString database;
    QString user;
    QString password;
    QString options; ///< further libpq connection options, "key=value;key=value" as Qt's driver takes them

    /// The location as it may be shown and logged: the URI with any password replaced by "***".
    QString displayText() const;
};

/// Reads a store URI. nullopt with error set (naming what is wrong, never echoing a password) for
/// an unknown scheme, an empty path, a bad port or a malformed URI.
std::optional<StoreLocation> parseStoreUri(const QString& uri, QString* error);

/// The embedded store every program uses unless told otherwise: "sqlite:" + the settings folder's
/// Production.db.
QString defaultStoreUri();

} // namespace kq
