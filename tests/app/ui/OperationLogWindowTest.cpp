// The operation log window over an SQLite store with a few records: the table, its filters as the
// user sets them, the export and a store that cannot be read.

#include "app/StoreClient.h"
#include "production/OperationRecord.h"
#include "production/ProductionStore.h"
#include "app/ui/OperationLogWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

constexpr int kWaitMs = 20000;

OperationRecord record(const char* station, const char* result, const char* serial, const char* text,
                       const QDateTime& time)
{
    OperationRecord r;
    r.time = time;
    r.station = QString::fromLatin1(station);
    r.programmer = QStringLiteral("simulated");
    r.firmware = QStringLiteral("1.0");
    r.chip = QStringLiteral("EEPROM ATMEL AT24C02");
    r.steps = QStringLiteral("WRITE|VERIFY");
    r.result = QString::fromLatin1(result);
    r.text = QString::fromLatin1(text);
    r.modelledMs = 120;
    r.realMs = 130;
    if (serial)
        r.serial = QString::fromLatin1(serial);
    return r;
}

class OperationLogWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString uri = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("log.db"));
        QString error;
        std::unique_ptr<ProductionStore> store = ProductionStore::open(uri, &error);
        ASSERT_TRUE(store) << error.toStdString();
        // Two days ago and today (local dates: the window's From is a local date), today's at the
        // day's start so that they lie before anything logged while the test runs.
        const QDateTime today = QDate::currentDate().startOfDay().toUTC();
        const QDateTime earlier = today.addDays(-2);
        m_records = {
            record("line-1", "pass", "1000", "Write Succeed", earlier),
            record("line-2", "fail", "1001", "Verify failed, at 0010", earlier.addSecs(60)),
            record("bench", "pass", nullptr, "Erase \"quoted\" Succeed", today),
            record("line-1", "abandoned", "1002", "station stopped", today.addMSecs(1)),
        };
        for (const OperationRecord& r : m_records)
            ASSERT_TRUE(store->appendLog(r, &error)) << error.toStdString();
        store.reset();

        m_client = std::make_unique<StoreClient>(uri);
        m_window = std::make_unique<OperationLogWindow>(*m_client, nullptr);
        m_shown = std::make_unique<QSignalSpy>(m_window.get(), &OperationLogWindow::logShown);
        m_window->show();
        ASSERT_TRUE(m_shown->wait(kWaitMs));
    }
    void TearDown() override
    {
        m_shown.reset();
        m_window.reset();
        m_client.reset();
    }

    template <typename T> T* child(const char* name) const
    {
        T* found = m_window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    /// The serial column of the rows shown, top to bottom ("-" for none).
    QStringList serialsShown() const
    {
        const QAbstractItemModel* model = child<QTableView>("operationLogTable")->model();
        QStringList serials;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString s = model->index(row, OperationLogModel::Serial).data().toString();
            serials << (s.isEmpty() ? QStringLiteral("-") : s);
        }
        return serials;
    }

    QTemporaryDir m_dir;
    std::vector<OperationRecord> m_records;
    std::unique_ptr<StoreClient> m_client;
    std::unique_ptr<OperationLogWindow> m_window;
    std::unique_ptr<QSignalSpy> m_shown;
};

TEST_F(OperationLogWindowTest, ShowsTheLogNewestFirstAndFiltersItAsTheUserSets)
{
    EXPECT_EQ(serialsShown(), QStringList({"1002", "-", "1001", "1000"}));
    EXPECT_EQ(child<QTableView>("operationLogTable")->model()->columnCount(), OperationLogModel::ColumnCount);

    child<QLineEdit>("operationLogFilter")->setText(QStringLiteral("line-1"));
    EXPECT_EQ(serialsShown(), QStringList({"1002", "1000"}));
    auto* result = child<QComboBox>("operationLogResult");
    result->setCurrentIndex(result->findData(QStringLiteral("pass")));
    EXPECT_EQ(serialsShown(), QStringList({"1000"}));
    EXPECT_EQ(child<QLabel>("operationLogStatus")->text(), QStringLiteral("1 of 4 lines shown."));
    child<QLineEdit>("operationLogFilter")->clear();
    EXPECT_EQ(serialsShown(), QStringList({"-", "1000"}));

    // From a date reads the store again from that day's start.
    result->setCurrentIndex(result->findData(QString()));
    child<QDateEdit>("operationLogSince")->setDate(QDate::currentDate());
    child<QCheckBox>("operationLogSinceCheck")->setChecked(true);
    ASSERT_TRUE(m_shown->wait(kWaitMs));
    EXPECT_EQ(serialsShown(), QStringList({"1002", "-"}));
}

TEST_F(OperationLogWindowTest, RefreshShowsWhatWasLoggedSince)
{
    QString error;
    std::unique_ptr<ProductionStore> store = ProductionStore::open(m_client->uri(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    ASSERT_TRUE(store->appendLog(
        record("line-2", "pass", "1003", "Write Succeed", QDateTime::currentDateTimeUtc()), &error));
    QTest::mouseClick(child<QPushButton>("operationLogRefresh"), Qt::LeftButton);
    ASSERT_TRUE(m_shown->wait(kWaitMs));
    EXPECT_EQ(serialsShown().front(), QStringLiteral("1003"));
    EXPECT_EQ(serialsShown().size(), 5);
}

TEST_F(OperationLogWindowTest, ExportWritesTheHeaderAndTheLinesShownInTheirOrder)
{
    child<QLineEdit>("operationLogFilter")->setText(QStringLiteral("succeed")); // records 0 and 2
    const QString path = m_dir.filePath(QStringLiteral("out.csv"));
    QSignalSpy finished(m_window.get(), &OperationLogWindow::exportFinished);
    ASSERT_TRUE(m_window->exportCsv(path));
    ASSERT_TRUE(finished.wait(kWaitMs));
    ASSERT_TRUE(finished.front().at(0).toBool()) << finished.front().at(1).toString().toStdString();
    EXPECT_EQ(child<QLabel>("operationLogStatus")->text(),
              QStringLiteral("2 lines exported to ") + path + '.');
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = operationLogCsvHeader().toUtf8() + "\r\n" +
                                operationLogCsvLine(m_records[2]).toUtf8() + "\r\n" +
                                operationLogCsvLine(m_records[0]).toUtf8() + "\r\n";
    EXPECT_EQ(file.readAll().toStdString(), expected.toStdString());

    // A file that cannot be written is not left half-written, and the window says why.
    const QString blocked = m_dir.filePath(QStringLiteral("no-such-folder/out.csv"));
    finished.clear();
    ASSERT_TRUE(m_window->exportCsv(blocked));
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_FALSE(finished.front().at(0).toBool());
    const QString error = finished.front().at(1).toString();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(blocked));
    EXPECT_TRUE(child<QLabel>("operationLogStatus")->text().contains(error));
}

TEST(OperationLogWindowStoreTest, AStoreThatCannotBeReadShowsWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("broken.db"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x')); // not a database
    file.close();
    StoreClient client(QStringLiteral("sqlite:") + path);
    OperationLogWindow window(client, nullptr);
    QSignalSpy failed(&window, &OperationLogWindow::logFailed);
    ASSERT_TRUE(failed.wait(kWaitMs));
    const QString reason = failed.front().at(0).toString();
    EXPECT_FALSE(reason.isEmpty());
    const QString status = window.findChild<QLabel*>(QStringLiteral("operationLogStatus"))->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("The operation log could not be read.")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(reason));
    EXPECT_EQ(window.model().rowCount(), 0);
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("operationLogExport"))->isEnabled());
}

} // namespace
} // namespace kq
