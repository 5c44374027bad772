// log: the operation log of the production store, as a table or as CSV.

#include "cli/CliContext.h"
#include "cli/TerminalText.h"
#include "production/OperationRecord.h"
#include "production/ProductionSettings.h"
#include "production/ProductionStore.h"
#include "production/StoreLocation.h"

#include <QDateTime>
#include <QFileInfo>

#include <array>
#include <vector>

namespace kq::cli {
namespace {

// An ISO 8601 date or date-time; without a zone it is UTC (the log's own time), so the same
// --since finds the same lines on every station whatever its local zone.
std::optional<QDateTime> parseSince(const QString& text)
{
    // Only a bare 10-character date takes the first branch: "2026-12-13" becomes midnight UTC of
    // that day. Anything else must parse as a date-time that contains 'T'.
    const QString t = text.trimmed();
    const QDate date = QDate::fromString(t, Qt::ISODate);
    if (date.isValid() && t.size() == 10)
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    QDateTime time = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!time.isValid() || !t.contains(u'T'))
        return std::nullopt;
    // A time without a zone is read as UTC with its clock reading kept; one with an offset is
    // converted, so "2026-12-13T09:00:00+01:00" becomes 08:00 UTC.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.toUTC();
}

void printTable(CliContext& ctx, const std::vector<OperationRecord>& records)
{
    constexpr std::size_t kColumns = 8;
    using Row = std::array<QString, kColumns>;
    std::vector<Row> rows;
    // The header row goes through the same width pass, so a heading such as "PROGRAMMER" sets that
    // column's minimum width.
    rows.push_back({QStringLiteral("TIME (UTC)"), QStringLiteral("STATION"), QStringLiteral("PROGRAMMER"),
                    QStringLiteral("CHIP"), QStringLiteral("STEPS"), QStringLiteral("RESULT"),
                    QStringLiteral("SERIAL"), QStringLiteral("TEXT")});
    for (const OperationRecord& r : records)
        rows.push_back({r.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        terminalText(r.station), terminalText(r.programmer), terminalText(r.chip),
                        terminalText(r.steps), terminalText(r.result),
                        terminalText(r.serial.value_or(QStringLiteral("-"))), terminalText(r.text)});
    // Zero-initialised, so each width ends up as the longest cell of its column.
    std::array<qsizetype, kColumns> width{};
    for (const Row& row : rows)
        for (std::size_t c = 0; c < kColumns; ++c)
            width[c] = std::max(width[c], row[c].size());
    for (const Row& row : rows) {
        QString line;
        // Every column except the last is padded to its width and followed by two spaces; the
        // free-text last column is never padded.
        for (std::size_t c = 0; c + 1 < kColumns; ++c)
            line += row[c].leftJustified(width[c]) + QStringLiteral("  ");
        line += row[kColumns - 1];
        // trimmed drops the trailing padding left when the last columns are empty.
        ctx.out << line.trimmed() << '\n';
    }
}

} // namespace

int runLog(CliContext& ctx)
{
    if (ctx.line.positional.size() > 1)
        return ctx.usageError(QStringLiteral("log takes no FILE"));
    std::optional<QDateTime> since;
    if (ctx.line.has(QStringLiteral("since"))) {
        since = parseSince(ctx.line.value(QStringLiteral("since")));
        if (!since)
            return ctx.usageError(
                QStringLiteral("--since takes an ISO 8601 date or date-time "
                               "(2026-12-13 or 2026-12-13T08:00:00, UTC unless a zone is given), "
                               "not '%1'")
                    .arg(ctx.line.value(QStringLiteral("since"))));
    }
    // An empty --store value is refused here; when the option is absent, the empty value reaches
    // effectiveStoreUri.
    if (ctx.line.has(QStringLiteral("store")) && ctx.line.value(QStringLiteral("store")).trimmed().isEmpty())
        return ctx.usageError(QStringLiteral("--store needs a store URI (sqlite:PATH or postgresql://...)"));
    QString error;
    const std::optional<StoreLocation> location =
        parseStoreUri(ProductionSettings::effectiveStoreUri(ctx.line.value(QStringLiteral("store"))), &error);
    if (!location)
        return ctx.usageError(error);

    // Reading a log creates no store: a mistyped --store path says so instead of showing an empty one.
    if (location->kind == StoreLocation::Kind::Sqlite && !QFileInfo::exists(location->sqlitePath)) {
        // A missing SQLite file named with --store is an error, while a missing default store
        // gives an empty log (header only) with ExitOk.
        if (ctx.line.has(QStringLiteral("store")))
            return ctx.fail(QStringLiteral("store %1: there is no such file").arg(location->displayText()),
                            ExitFailed);
        if (!ctx.line.has(QStringLiteral("csv")))
            printTable(ctx, {});
        else
            ctx.out << operationLogCsvHeader() << '\n';
        ctx.out.flush();
        return ExitOk;
    }
    // Reached only for a SQLite file that exists or a non-SQLite store.
    const std::unique_ptr<ProductionStore> store = ProductionStore::open(*location, &error);
    if (!store)
        return ctx.fail(error, ExitFailed);
    const std::optional<std::vector<OperationRecord>> records = store->readLog(since, &error);
    if (!records)
        return ctx.fail(error, ExitFailed);

    // CSV output is the header line followed by one line per record, in the order readLog returned
    // them.
    if (ctx.line.has(QStringLiteral("csv"))) {
        ctx.out << operationLogCsvHeader() << '\n';
        for (const OperationRecord& r : *records)
            ctx.out << operationLogCsvLine(r) << '\n';
    } else {
        printTable(ctx, *records);
    }
    ctx.out.flush();
    return ExitOk;
}

} // namespace kq::cli
