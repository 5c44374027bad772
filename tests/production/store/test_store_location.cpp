// Store URIs as users write them, the operation log's CSV, and the store's settings.

#include "production/OperationRecord.h"
#include "production/ProductionSettings.h"
#include "production/ProductionStore.h"
#include "production/StoreLocation.h"
#include "settings/AppPaths.h"
#include "settings/SettingsStore.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

struct UriCase
{
    const char* uri;
    StoreLocation::Kind kind;
    const char* sqlitePath;
    const char* host;
    int port;
    const char* database;
    const char* user;
    const char* password;
    const char* options;
    const char* display;
};

const UriCase kUriCases[] = {
    {"sqlite:/var/lib/kq/Production.db", StoreLocation::Kind::Sqlite, "/var/lib/kq/Production.db", "", -1, "",
     "", "", "", "sqlite:/var/lib/kq/Production.db"},
    {"sqlite:relative.db", StoreLocation::Kind::Sqlite, "relative.db", "", -1, "", "", "", "",
     "sqlite:relative.db"},
    {"postgresql://line@db.example:5433/production", StoreLocation::Kind::Postgres, "", "db.example", 5433,
     "production", "line", "", "", "postgresql://line@db.example:5433/production"},
    {"postgres://db.example/production", StoreLocation::Kind::Postgres, "", "db.example", -1, "production",
     "", "", "", "postgresql://db.example/production"},
    {"postgresql://line:s3cr%40t@db.example/production", StoreLocation::Kind::Postgres, "", "db.example", -1,
     "production", "line", "s3cr@t", "", "postgresql://line:***@db.example/production"},
    {"postgresql://postgres@/prod?host=/run/postgresql&port=5444", StoreLocation::Kind::Postgres, "",
     "/run/postgresql", 5444, "prod", "postgres", "", "",
     "postgresql://postgres@/prod?host=/run/postgresql&port=5444"},
    {"postgresql://%2Fvar%2Frun%2Fpostgresql/prod", StoreLocation::Kind::Postgres, "", "/var/run/postgresql",
     -1, "prod", "", "", "", "postgresql:///prod?host=/var/run/postgresql"},
    {"postgresql://u@[::1]:5432/p?sslmode=require&connect_timeout=5&password=pw",
     StoreLocation::Kind::Postgres, "", "::1", 5432, "p", "u", "pw", "sslmode=require;connect_timeout=5",
     "postgresql://u:***@[::1]:5432/p?sslmode=require&connect_timeout=5"},
    {"postgresql://", StoreLocation::Kind::Postgres, "", "", -1, "", "", "", "", "postgresql://"},
};

TEST(StoreUri, ParsesEveryForm)
{
    for (const UriCase& c : kUriCases) {
        SCOPED_TRACE(c.uri);
        QString error;
        const auto loc = parseStoreUri(QString::fromUtf8(c.uri), &error);
        ASSERT_TRUE(loc) << error.toStdString();
        EXPECT_EQ(loc->kind, c.kind);
        EXPECT_EQ(loc->sqlitePath, QString::fromUtf8(c.sqlitePath));
        EXPECT_EQ(loc->host, QString::fromUtf8(c.host));
        EXPECT_EQ(loc->port, c.port);
        EXPECT_EQ(loc->database, QString::fromUtf8(c.database));
        EXPECT_EQ(loc->user, QString::fromUtf8(c.user));
        EXPECT_EQ(loc->password, QString::fromUtf8(c.password));
        EXPECT_EQ(loc->options, QString::fromUtf8(c.options));
        EXPECT_EQ(loc->displayText(), QString::fromUtf8(c.display));
        // What is shown parses back to the same place.
        if (loc->password.isEmpty()) {
            const auto again = parseStoreUri(loc->displayText(), &error);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->host, loc->host);
            EXPECT_EQ(again->port, loc->port);
            EXPECT_EQ(again->database, loc->database);
            EXPECT_EQ(again->options, loc->options);
        }
    }
}

TEST(StoreUri, RefusesBadOnesWithoutShowingThePassword)
{
    const struct
    {
        const char* uri;
        const char* says;
    } cases[] = {
        {"", "sqlite:PATH"},
        {"sqlite:", "names no file"},
        {"mysql://host/db", "unknown store URI scheme 'mysql:'"},
        {"/home/me/Production.db", "sqlite:PATH"},
        {"postgresql://u:hunter2@host:99999/db", "port '99999'"},
        {"postgresql://u:hunter2@host:x/db", "port 'x'"},
        {"postgresql://u:hunter2@host/db?port=0", "port '0'"},
        {"postgresql://u:hunter2@host/db?sslmode", "not key=value"},
        {"postgresql://u:hunter2@[::1/db", "closing ']'"},
        {"postgresql://u:hunter2@a,b/db", "several hosts"},
        {"postgresql://u:hunter2@host/db?options=a;b", "';'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        QString error;
        EXPECT_FALSE(parseStoreUri(QString::fromUtf8(c.uri), &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("hunter2"))) << error.toStdString();
    }
}

TEST(StoreUri, DefaultIsProductionDbInTheSettingsFolder)
{
    QTemporaryDir dir;
    setConfigFolder(dir.path());
    EXPECT_EQ(defaultStoreUri(), QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("Production.db")));
    setConfigFolder(QString());
}

TEST(StoreUri, TheDefaultStoreMakesTheSettingsFolderAndNoOtherFolder)
{
    QTemporaryDir dir;
    setConfigFolder(dir.filePath(QStringLiteral("new/config")));
    QString error;
    EXPECT_TRUE(ProductionStore::open(defaultStoreUri(), &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("new/config/Production.db"))));
    EXPECT_FALSE(ProductionStore::open(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("other/x.db")),
                                       &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not exist"))) << error.toStdString();
    setConfigFolder(QString());
}

TEST(ProductionSettings, StoresUriAndStationAndRefusesAPassword)
{
    QTemporaryDir dir;
    setConfigFolder(dir.path());
    EXPECT_EQ(ProductionSettings::effectiveStoreUri(), defaultStoreUri());
    EXPECT_EQ(ProductionSettings::effectiveStationName(), defaultStationName());
    EXPECT_FALSE(defaultStationName().isEmpty());

    QString error;
    ASSERT_TRUE(ProductionSettings::setStoreUri(QStringLiteral("postgresql://line@db/prod"), &error));
    ASSERT_TRUE(ProductionSettings::setStationName(QStringLiteral("bench 3"), &error));
    EXPECT_EQ(readSetting(QStringLiteral("PRODUCTION"), QStringLiteral("STORE")),
              QStringLiteral("postgresql://line@db/prod"));
    EXPECT_EQ(ProductionSettings::effectiveStoreUri(), QStringLiteral("postgresql://line@db/prod"));
    EXPECT_EQ(ProductionSettings::effectiveStationName(), QStringLiteral("bench 3"));
    // The command line wins over the setting.
    EXPECT_EQ(ProductionSettings::effectiveStoreUri(QStringLiteral("sqlite:/x.db")),
              QStringLiteral("sqlite:/x.db"));
    EXPECT_EQ(ProductionSettings::effectiveStationName(QStringLiteral("cli")), QStringLiteral("cli"));

    for (const char* refused :
         {"postgresql://line:pw@db/prod", "postgresql://line@db/prod?password=pw", "nosuch:x"}) {
        EXPECT_FALSE(ProductionSettings::setStoreUri(QString::fromUtf8(refused), &error)) << refused;
        EXPECT_FALSE(error.contains(QStringLiteral("pw@"))) << error.toStdString();
    }
    EXPECT_TRUE(error.contains(QStringLiteral("unknown store URI scheme"))) << error.toStdString();
    ProductionSettings::setStoreUri(QStringLiteral("postgresql://line:pw@db/prod"), &error);
    EXPECT_TRUE(error.contains(QStringLiteral(".pgpass"))) << error.toStdString();
    EXPECT_FALSE(settingsStore()
                     .read(QStringLiteral("PRODUCTION"), QStringLiteral("STORE"))
                     .contains(QStringLiteral("pw")));
    // Empty goes back to the defaults.
    ASSERT_TRUE(ProductionSettings::setStoreUri(QString(), &error));
    EXPECT_EQ(ProductionSettings::effectiveStoreUri(), defaultStoreUri());
    setConfigFolder(QString());
}

TEST(OperationLogCsv, QuotesAsRfc4180)
{
    EXPECT_EQ(operationLogCsvHeader(),
              QStringLiteral("time,station,programmer,firmware,chip,image_sha256,steps,result,"
                             "text,modelled_ms,real_ms,serial,project"));
    OperationRecord r;
    r.time = QDateTime(QDate(2026, 12, 13), QTime(23, 5, 7, 9), Qt::OffsetFromUTC, 3600);
    r.station = QStringLiteral("bench, left");
    r.programmer = QStringLiteral("simulated");
    r.firmware = QStringLiteral("1.0");
    r.chip = QStringLiteral("24 EEPROM ATMEL AT24C02");
    r.steps = QStringLiteral("WRITE|VERIFY");
    r.result = QStringLiteral("fail");
    r.text = QStringLiteral("Verify error at \"0x10\"\nsecond line");
    r.modelledMs = 1234;
    r.realMs = 56;
    r.serial = QStringLiteral("1000");
    EXPECT_EQ(
        operationLogCsvLine(r),
        QStringLiteral("2026-12-13T22:05:07.009Z,\"bench, left\",simulated,1.0,24 EEPROM ATMEL AT24C02,,"
                       "WRITE|VERIFY,fail,\"Verify error at \"\"0x10\"\"\nsecond line\",1234,56,1000,"));
    r.serial.reset();
    r.text = QStringLiteral("cr\r");
    r.project = QStringLiteral("a.kqproj");
    EXPECT_TRUE(operationLogCsvLine(r).endsWith(QStringLiteral(",\"cr\r\",1234,56,,a.kqproj")));
}

} // namespace
} // namespace kq::test
