/*
 * Reads and writes the production store URI and the station name through the settings store,
 * trimming both. The effective lookups pick the value to use in this order: the given argument,
 * the stored setting, the built-in default. The setters check a value before writing it: a URI
 * must parse and carry no password, and a station name must be one line. An empty value is written
 * as it is, so the effective lookups fall back to the default.
 */
#include "production/ProductionSettings.h"

#include "production/ProductionStore.h"
#include "production/StoreLocation.h"
#include "settings/SettingsStore.h"

namespace kq::ProductionSettings {
namespace {

const QString kSection = QStringLiteral("PRODUCTION");
const QString kStoreKey = QStringLiteral("STORE");
const QString kStationKey = QStringLiteral("STATION");

} // namespace

QString storeUri()
{
    return readSetting(kSection, kStoreKey).trimmed();
}

QString stationName()
{
    return readSetting(kSection, kStationKey).trimmed();
}

bool setStoreUri(const QString& uri, QString* error)
{
    // A null error pointer is pointed at a local string, so the checks below can assign to *error
    // without testing it.
    QString ignored;
    if (!error)
        error = &ignored;
    const QString text = uri.trimmed();
    if (!text.isEmpty()) {
        const std::optional<StoreLocation> location = parseStoreUri(text, error);
        if (!location)
            return false;
        if (!location->password.isEmpty()) {
            *error = QStringLiteral("the store URI holds a password, which is not kept in the settings: "
                                    "leave it out and put it in PostgreSQL's password file (~/.pgpass, "
                                    "or the file PGPASSFILE names)");
            return false;
        }
    }
    if (!writeSetting(kSection, kStoreKey, text)) {
        *error = QStringLiteral("could not write %1").arg(settingsFilePath());
        return false;
    }
    return true;
}

bool setStationName(const QString& name, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const QString text = name.trimmed();
    if (text.contains(u'\n') || text.contains(u'\r')) {
        *error = QStringLiteral("a station name is one line");
        return false;
    }
    if (!writeSetting(kSection, kStationKey, text)) {
        *error = QStringLiteral("could not write %1").arg(settingsFilePath());
        return false;
    }
    return true;
}

QString effectiveStoreUri(const QString& given)
{
    // The given value is trimmed here too, so one of only spaces counts as empty and falls through
    // to the setting.
    if (!given.trimmed().isEmpty())
        return given.trimmed();
    const QString stored = storeUri();
    return stored.isEmpty() ? defaultStoreUri() : stored;
}

QString effectiveStationName(const QString& given)
{
    if (!given.trimmed().isEmpty())
        return given.trimmed();
    const QString stored = stationName();
    return stored.isEmpty() ? defaultStationName() : stored;
}

} // namespace kq::ProductionSettings
