// What the production window counts and what the log window's filter lets through, apart from
// the widgets.

#include "app/ProductionRun.h"
#include "app/ui/OperationLogWindow.h"
#include "app/ui/ProductionWindow.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace kq {
namespace {

PartOutcome outcome(const char* result, const char* serial)
{
    PartOutcome o;
    o.result = QString::fromLatin1(result);
    if (serial)
        o.serial = QString::fromLatin1(serial);
    o.text = QStringLiteral("text of ") + o.result;
    return o;
}

TEST(ProductionTallyTest, CountsYieldAndRate)
{
    ProductionTally tally;
    EXPECT_EQ(tally.yieldText(), QString()); // no parts: no yield, not 0 %
    EXPECT_EQ(tally.partsPerHour(60000), std::nullopt);

    tally.add(outcome("pass", "1000"), QStringLiteral("10:00:00"));
    tally.add(outcome("pass", "1001"), QStringLiteral("10:00:10"));
    tally.add(outcome("fail", "1002"), QStringLiteral("10:00:20"));
    tally.add(outcome("cancelled", nullptr), QStringLiteral("10:00:30"));
    EXPECT_EQ(tally.passed(), 2);
    EXPECT_EQ(tally.failed(), 2); // a cancelled part is not a good one
    EXPECT_EQ(tally.yieldText(), QStringLiteral("50.0"));

    tally.add(outcome("pass", "1003"), QStringLiteral("10:00:40"));
    EXPECT_EQ(tally.yieldText(), QStringLiteral("60.0"));
    EXPECT_EQ(tally.partsPerHour(60000), 300); // 5 parts in a minute
    EXPECT_EQ(tally.partsPerHour(7200000), 3); // 2.5 an hour rounds up
    EXPECT_EQ(tally.partsPerHour(0), std::nullopt);
}

TEST(ProductionTallyTest, KeepsTheLastTenPartsNewestFirst)
{
    ProductionTally tally;
    for (int i = 0; i < 13; ++i) {
        const QByteArray serial = QByteArray::number(1000 + i);
        tally.add(outcome(i % 3 ? "pass" : "fail", serial.constData()),
                  QStringLiteral("10:00:%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    ASSERT_EQ(tally.lastLines().size(), ProductionTally::kLastLines);
    EXPECT_EQ(tally.lastLines().front().serial, QStringLiteral("1012"));
    EXPECT_EQ(tally.lastLines().front().time, QStringLiteral("10:00:12"));
    EXPECT_EQ(tally.lastLines().front().result, QStringLiteral("fail"));
    EXPECT_EQ(tally.lastLines().back().serial, QStringLiteral("1003"));
    EXPECT_EQ(tally.parts(), 13); // the counts keep every part
}

OperationRecord record(const char* station, const char* chip, const char* result, const char* serial,
                       const char* text, const QDateTime& time)
{
    OperationRecord r;
    r.time = time;
    r.station = QString::fromLatin1(station);
    r.chip = QString::fromLatin1(chip);
    r.result = QString::fromLatin1(result);
    if (serial)
        r.serial = QString::fromLatin1(serial);
    r.text = QString::fromLatin1(text);
    r.programmer = QStringLiteral("simulated");
    return r;
}

struct FilterCase
{
    const char* name;
    const char* text;
    const char* result;
    bool sinceSecondDay;
    std::vector<int> rows; // the records let through
};

class OperationLogFilterTest : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(OperationLogFilterTest, LetsThroughWhatItShould)
{
    const QDateTime day1(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    const QDateTime day2 = day1.addDays(1);
    OperationLogModel model;
    model.setRecords({
        record("line-1", "EEPROM ATMEL AT24C02", "pass", "1000", "Write Succeed", day1),
        record("line-2", "EEPROM ATMEL AT24C02", "fail", "1001", "Verify failed at 00000010", day1),
        record("bench", "SPI FLASH WINBOND W25Q80", "pass", nullptr, "Erase Succeed", day2),
        record("line-1", "EEPROM ATMEL AT24C02", "abandoned", "1002", "station stopped", day2),
        record("line-2", "EEPROM ATMEL AT24C02", "cancelled", "10020", "Cancelled", day2),
    });
    OperationLogFilter filter;
    filter.setSourceModel(&model);
    const FilterCase& c = GetParam();
    filter.setText(QString::fromLatin1(c.text));
    filter.setResult(QString::fromLatin1(c.result));
    if (c.sinceSecondDay)
        filter.setSince(day2);
    std::vector<int> rows;
    for (int row = 0; row < filter.rowCount(); ++row)
        rows.push_back(filter.mapToSource(filter.index(row, 0)).row());
    EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, OperationLogFilterTest,
                         ::testing::Values(FilterCase{"Everything", "", "", false, {0, 1, 2, 3, 4}},
                                           FilterCase{"StationText", "LINE-1", "", false, {0, 3}},
                                           FilterCase{"ChipText", "w25q", "", false, {2}},
                                           FilterCase{"SerialPart", "1002", "", false, {3, 4}},
                                           FilterCase{"StatusText", "verify failed", "", false, {1}},
                                           FilterCase{"TextIsTrimmed", "  bench ", "", false, {2}},
                                           FilterCase{"ProgrammerIsNotSearched", "simulated", "", false, {}},
                                           FilterCase{"Result", "", "pass", false, {0, 2}},
                                           FilterCase{"ResultAbandoned", "", "abandoned", false, {3}},
                                           FilterCase{"Since", "", "", true, {2, 3, 4}},
                                           FilterCase{"AllThree", "line", "cancelled", true, {4}}),
                         test::CaseName());

TEST(OperationLogModelTest, ColumnsFollowTheCsvHeader)
{
    OperationLogModel model;
    const QStringList header = operationLogCsvHeader().split(QLatin1Char(','));
    ASSERT_EQ(model.columnCount(), header.size());
    // The column enum and the CSV agree on where each field is.
    EXPECT_EQ(header[OperationLogModel::Station], QStringLiteral("station"));
    EXPECT_EQ(header[OperationLogModel::Chip], QStringLiteral("chip"));
    EXPECT_EQ(header[OperationLogModel::Result], QStringLiteral("result"));
    EXPECT_EQ(header[OperationLogModel::Serial], QStringLiteral("serial"));
    EXPECT_EQ(header[OperationLogModel::Project], QStringLiteral("project"));
}

} // namespace
} // namespace kq
