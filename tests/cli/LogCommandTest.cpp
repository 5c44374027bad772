// log: the store's operation log through the built command line, on a store written here.

#include "CliTestSupport.h"

#include "production/OperationRecord.h"
#include "production/ProductionStore.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

// The fixture keeps the records it writes so that csv() can build the exact output expected from
// the log command. writeStore must run before csv() is used, since csv() reads only what
// writeStore pushed into records.
class LogCommandTest : public CliTest
{
protected:
    // Three lines at 08:00, 09:00 and 10:00 UTC on 2026-12-13, written into storeFile.
    void writeStore(const QString& storeFile)
    {
        QString error;
        // The URI is the sqlite: scheme followed by the file path, the same form the tests pass to
        // --store; a failed open stops the test and shows the store's error.
        auto store = ProductionStore::open(QStringLiteral("sqlite:") + path(storeFile), &error);
        ASSERT_TRUE(store) << error.toStdString();
        SerialRequest request;
        request.sequence = QStringLiteral("serial-24c02");
        request.station = QStringLiteral("bench, left");
        // Turns a reservation index into the serial's text, 1000 plus the index, which is why the
        // confirmed record below carries "1000".
        request.valueText = [](std::uint64_t index) { return QString::number(1000 + index); };
        const auto reservation = store->reserveSerial(request, &error);
        ASSERT_TRUE(reservation) << error.toStdString();
        for (int i = 0; i < 3; ++i) {
            OperationRecord r;
            // The hours run 8, 9 and 10 for i = 0, 1 and 2, so the log's order and the --since
            // cases depend on this loop order.
            r.time = QDateTime(QDate(2026, 12, 13), QTime(8 + i, 0), Qt::UTC);
            r.station = QStringLiteral("bench, left");
            r.programmer = QStringLiteral("simulated");
            r.chip = QStringLiteral("24 EEPROM ATMEL AT24C02");
            r.steps = QStringLiteral("WRITE|VERIFY");
            r.result = i == 1 ? QStringLiteral("fail") : QStringLiteral("pass");
            // Only the middle record fails, and its text holds both quotes and a line break, so
            // CSV quoting and the table's escaping are both exercised by one record.
            r.text = i == 1 ? QStringLiteral("Verify error \"0x10\"\nat the end") : QStringLiteral("OK");
            r.realMs = 10 + i;
            records.push_back(r);
        }
        // Only the third record carries a serial: it is the one that closes the reservation.
        records[2].serial = QStringLiteral("1000");
        // The first two go in as plain log entries; the third reaches the log through
        // finishSerial, which confirms the reservation with that record, so the log holds all
        // three in time order.
        ASSERT_TRUE(store->appendLog(records[0], &error));
        ASSERT_TRUE(store->appendLog(records[1], &error));
        ASSERT_TRUE(
            store->finishSerial(reservation->id, SerialState::Confirmed, QString(), records[2], &error));
    }

    // Header, then each record from index `from` on, every line ending in a newline; with from
    // equal to records.size() only the header remains, as the 2026-12-14 case expects.
    QString csv(std::size_t from) const
    {
        QString text = operationLogCsvHeader() + u'\n';
        for (std::size_t i = from; i < records.size(); ++i)
            text += operationLogCsvLine(records[i]) + u'\n';
        return text;
    }

    std::vector<OperationRecord> records;
};

TEST_F(LogCommandTest, PrintsTheLogAsCsvAndAsATable)
{
    writeStore(QStringLiteral("store.db"));
    const QString store = QStringLiteral("sqlite:") + path(QStringLiteral("store.db"));
    RunResult r = cli({QStringLiteral("log"), QStringLiteral("--store"), store, QStringLiteral("--csv")});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, csv(0));
    // The CSV doubles each inner quote and wraps the field in quotes, so the raw line break stays
    // inside one field.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"Verify error \"\"0x10\"\"\nat the end\"")));

    r = cli({QStringLiteral("log"), QStringLiteral("--store"), store});
    ASSERT_EQ(r.exitCode, 0) << r;
    const QStringList table = lines(r.out);
    // A header and three rows: the line break in record 1's text must not split its row.
    ASSERT_EQ(table.size(), 4) << r;
    EXPECT_TRUE(table[0].startsWith(QStringLiteral("TIME (UTC)"))) << r;
    EXPECT_TRUE(table[1].startsWith(QStringLiteral("2026-12-13 08:00:00  bench, left  simulated"))) << r;
    // One line per operation: a line break in a text is shown escaped.
    EXPECT_TRUE(table[2].contains(QStringLiteral("fail"))) << r;
    EXPECT_TRUE(table[3].contains(QStringLiteral(" 1000 "))) << r;
}

TEST_F(LogCommandTest, SinceTakesDatesAndTimesUtcUnlessZoned)
{
    writeStore(QStringLiteral("store.db"));
    const QString store = QStringLiteral("sqlite:") + path(QStringLiteral("store.db"));
    // Each case pairs a --since value with the index of the first record expected. A bare date
    // means midnight UTC, so all three are listed; 09:00 with no zone is read as UTC and keeps the
    // 09:00 record, so the bound is inclusive; 08:30 also starts at record 1; one millisecond past
    // 09:00Z starts at record 2; 11:00+02:00 is 09:00 UTC, so record 1; the next day leaves only
    // the header.
    const struct
    {
        const char* since;
        std::size_t from;
    } cases[] = {
        {"2026-12-13", 0},
        {"2026-12-13T09:00:00", 1},
        {"2026-12-13T08:30", 1},
        {"2026-12-13T09:00:00.001Z", 2},
        {"2026-12-13T11:00:00+02:00", 1}, // 09:00 UTC
        {"2026-12-14", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        const RunResult r =
            cli({QStringLiteral("log"), QStringLiteral("--store"), store, QStringLiteral("--since"),
                 QString::fromLatin1(c.since), QStringLiteral("--csv")});
        ASSERT_EQ(r.exitCode, 0) << r;
        EXPECT_EQ(r.out, csv(c.from));
    }
}

TEST_F(LogCommandTest, ReadsTheDefaultStoreInTheSettingsFolder)
{
    // The test's --config folder is the settings folder: its Production.db is the default store.
    // None yet: an empty log, and reading it creates nothing.
    RunResult r = cli(words({"log", "--csv"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, operationLogCsvHeader() + u'\n');
    // Reading an absent default store must not create the file.
    EXPECT_FALSE(exists(QStringLiteral("config/Production.db")));

    // The folder must exist before writeStore opens Production.db inside it.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("config")));
    writeStore(QStringLiteral("config/Production.db"));
    r = cli(words({"log", "--csv"}));
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.out, csv(0));
}

TEST_F(LogCommandTest, BadInputIsAUsageErrorAndAStoreThatFailsSaysWhy)
{
    // Exit code 2 marks bad command-line input, 1 a store that cannot be opened; the message
    // fragment must appear on stderr.
    const struct
    {
        QStringList args;
        int exit;
        const char* says;
    } cases[] = {
        {words({"log", "--since", "yesterday"}), 2, "--since takes an ISO 8601 date"},
        {words({"log", "--since", "2026-13-01"}), 2, "--since takes"},
        {words({"log", "--store", "mysql://db/x"}), 2, "unknown store URI scheme 'mysql:'"},
        {words({"log", "--store", "postgresql://u:hunter2@db:0/x"}), 2, "port '0'"},
        {words({"log", "extra"}), 2, "log takes no FILE"},
        {words({"list", "--csv"}), 2, "--csv belongs to the log command"},
        {words({"log", "--store", "sqlite:missing.db"}), 1, "store sqlite:missing.db: there is no such file"},
        {words({"log", "--store", "postgresql://u:hunter2@/x?host=/no/such/socket/folder"}), 1,
         "postgresql://u:***@/x?host=/no/such/socket/folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const RunResult r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r;
        // The password in a postgresql URI must never be echoed, which is why the last case
        // expects it masked as ***.
        EXPECT_FALSE(r.err.contains(QStringLiteral("hunter2"))) << r;
        // Every failure writes nothing to stdout.
        EXPECT_TRUE(r.out.isEmpty()) << r;
    }
}

} // namespace
} // namespace kq::test
