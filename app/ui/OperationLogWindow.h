#pragma once

#include "production/OperationRecord.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QSortFilterProxyModel>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QThread;

namespace kq {

class CMultiLanguage;
class StoreClient;

/// The operation log's records as a table, one column for each of the CSV's columns.
class OperationLogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /// The columns, in the CSV's order.
    enum Column
    {
        Time,
        Station,
        Programmer,
        Firmware,
        Chip,
        ImageSha256,
        Steps,
        Result,
        Text,
        ModelledMs,
        RealMs,
        Serial,
        Project,
        ColumnCount,
    };

    explicit OperationLogModel(QObject* parent = nullptr);

    void setRecords(std::vector<OperationRecord> records);
    const OperationRecord& record(int row) const { return m_records[std::size_t(row)]; }
    void setHeaders(const QStringList& headers);
    /// How the result column shows each result ("pass" -> the word in the user's language); the
    /// filter and the CSV keep the log's own words.
    void setResultNames(QHash<QString, QString> names) { m_resultNames = std::move(names); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<OperationRecord> m_records;
    QStringList m_headers;
    QHash<QString, QString> m_resultNames;
};

/// Which records the table shows: free text found in the station, chip, serial or status text
/// (letter case aside), a result ("pass", "fail", "cancelled", "abandoned"; empty: all) and a first
/// time (local midnight of the date chosen).
class OperationLogFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setText(const QString& text);
    void setResult(const QString& result);
    void setSince(const std::optional<QDateTime>& since);
    /// Whether record passes the filter (the same rule filterAcceptsRow applies).
    bool accepts(const OperationRecord& record) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString m_text;
    QString m_result;
    std::optional<QDateTime> m_since;
};

/// The operation log as a table the user can filter (text, result, since a date) and export to
/// CSV; read from the store on its thread, so the window never waits on the database.
class OperationLogWindow : public QDialog
{
    Q_OBJECT

public:
    enum ControlId
    {
        IdFilterLabel = 1450,
        IdFilter = 1451,
        IdResultLabel = 1452,
        IdResult = 1453,
        IdSinceCheck = 1454,
        IdSince = 1455,
        IdRefresh = 1456,
        IdTable = 1457,
        IdStatus = 1458,
        IdExport = 1459,
        IdClose = 1460,
    };
    static constexpr int kDialogNumber = 171;

    OperationLogWindow(StoreClient& store, const CMultiLanguage* texts, QWidget* parent = nullptr);
    ~OperationLogWindow() override;

    /// Reads the log again (Refresh); logShown or logFailed answers.
    void refresh();
    /// Writes the header and the lines the table shows, in the order shown, to path (replacing it
    /// atomically), on a thread of its own; exportFinished answers. On failure any old file is left
    /// as it was. False (and nothing started) while an export is still being written.
    bool exportCsv(const QString& path);
    bool isExporting() const { return m_exportThread != nullptr; }
    /// The CSV text exportCsv writes.
    QByteArray csvText() const;

    const OperationLogModel& model() const { return *m_model; }
    const OperationLogFilter& filter() const { return *m_filter; }

signals:
    /// The store answered a read: the table shows its records.
    void logShown();
    /// The store could not be read: the window shows why.
    void logFailed(const QString& error);
    /// An export ended: error says why it failed (the window shows it too).
    void exportFinished(bool ok, const QString& error);

private:
    QString text(const char* key, const QString& english) const;
    void applyFilter();
    void fitColumns();
    void showCount();
    void chooseExportFile();

    StoreClient& m_store;
    const CMultiLanguage* m_texts;
    OperationLogModel* m_model;
    OperationLogFilter* m_filter;
    QLineEdit* m_filterText;
    QComboBox* m_result;
    QCheckBox* m_sinceCheck;
    QDateEdit* m_since;
    QPushButton* m_refresh;
    QTableView* m_table;
    QLabel* m_status;
    QPushButton* m_export;
    /// Numbers each read: the answer of a read that a newer one replaced is dropped.
    int m_generation = 0;
    bool m_reading = false;
    QThread* m_exportThread = nullptr;
};

} // namespace kq
