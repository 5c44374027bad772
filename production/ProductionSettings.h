#pragma once

#include <QString>

namespace kq {

/// Where this program keeps its production store and what it calls its station: Setting.ini,
/// section [PRODUCTION], keys STORE (a store URI) and STATION.
namespace ProductionSettings {

/// The stored store URI; empty when none is stored.
QString storeUri();
/// The stored station name; empty when none is stored.
QString stationName();

/// Stores the store URI (empty: back to the default). Refuses a URI that does not parse, and one
/// that holds a password: Setting.ini is no place for it (PostgreSQL reads it from ~/.pgpass or
/// the file PGPASSFILE names). false with error set when refused or not written.
bool setStoreUri(const QString& uri, QString* error);
/// Stores the station name (empty: back to the host name). false with error set when not written.
bool setStationName(const QString& name, QString* error);

/// The store to use: the command line's (given, when not empty), else the setting, else
/// defaultStoreUri().
QString effectiveStoreUri(const QString& given = QString());
/// The station to use: given when not empty, else the setting, else defaultStationName().
QString effectiveStationName(const QString& given = QString());

} // namespace ProductionSettings
} // namespace kq
