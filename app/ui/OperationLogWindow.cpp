/*
 * Shows the operation log as a sortable, filterable table and writes the shown rows to a CSV file.
 * OperationLogModel holds the records read from the store and maps each column to a cell.
 * OperationLogFilter sits between the model and the table: it drops rows by result, start time and
 * free text, and compares typed values when sorting. OperationLogWindow builds the controls and
 * asks StoreClient::readLog for records. A generation counter makes it ignore the answer of any
 * read that a newer one replaced. Exports run on their own QThread, and m_reading and
 * m_exportThread decide what the status label says and whether Export is enabled.
 */
#include "app/ui/OperationLogWindow.h"

#include "app/StoreClient.h"
#include "settings/SpecialStrings.h"
#include "settings/CMultiLanguage.h"
#include "settings/SaveFile.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

namespace kq {

namespace {

// Gives the display value of one column of a record. The two durations are widened to qlonglong so
// the QVariant holds an integer, a missing serial shows as an empty string, and an unknown column
// gives an invalid QVariant.
QVariant cellOf(const OperationRecord& r, int column)
{
    switch (column) {
    case OperationLogModel::Time:
        // The stored time is converted to local time and shown to the second; sorting compares the
        // QDateTime itself, not this text.
        return r.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case OperationLogModel::Station:
        return r.station;
    case OperationLogModel::Programmer:
        return r.programmer;
    case OperationLogModel::Firmware:
        return r.firmware;
    case OperationLogModel::Chip:
        return r.chip;
    case OperationLogModel::ImageSha256:
        return r.imageSha256;
    case OperationLogModel::Steps:
        return r.steps;
    case OperationLogModel::Result:
        return r.result;
    case OperationLogModel::Text:
        return r.text;
    case OperationLogModel::ModelledMs:
        return qlonglong(r.modelledMs);
    case OperationLogModel::RealMs:
        return qlonglong(r.realMs);
    case OperationLogModel::Serial:
        return r.serial.value_or(QString());
    case OperationLogModel::Project:
        return r.project;
    default:
        return {};
    }
}

} // namespace

// Each comma-separated name of the CSV header becomes one column's header, in order, until
// setHeaders replaces them with the translated names.
OperationLogModel::OperationLogModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_headers = operationLogCsvHeader().split(QLatin1Char(','));
}

// A full reset makes the proxy filter and sort the new rows from scratch; the vector is moved in
// rather than copied.
void OperationLogModel::setRecords(std::vector<OperationRecord> records)
{
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
}

void OperationLogModel::setHeaders(const QStringList& headers)
{
    m_headers = headers;
    // Covers all sections 0 to ColumnCount - 1 so the view repaints every name.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int OperationLogModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: any valid parent index has no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

int OperationLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OperationLogModel::data(const QModelIndex& index, int role) const
{
    // record() indexes the vector without a check, so out-of-range rows must be stopped here.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const OperationRecord& r = record(index.row());
    // This test comes before the generic display case so the Result column shows the translated
    // word. For example, "pass" shows as the combo's pass text, while an unlisted result word is
    // shown as it is.
    if ((role == Qt::DisplayRole || role == Qt::AccessibleTextRole) && index.column() == Result)
        return m_resultNames.value(r.result, r.result);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return cellOf(r, index.column());
    if (role == Qt::UserRole) // sorts by the true time, not its text
        return index.column() == Time ? QVariant(r.time) : cellOf(r, index.column());
    // The full hash is kept in the tooltip because fitColumns may cut the column down to about 14
    // characters.
    if (role == Qt::ToolTipRole && index.column() == ImageSha256 && !r.imageSha256.isEmpty())
        return r.imageSha256;
    if (role == Qt::TextAlignmentRole && (index.column() == ModelledMs || index.column() == RealMs))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant OperationLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display names come from m_headers; vertical headers and sections past the
    // list's end use Qt's defaults.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void OperationLogFilter::setText(const QString& text)
{
    // The text is trimmed so that " w25 " matches like "w25"; invalidateFilter runs
    // filterAcceptsRow again over every source row.
    m_text = text.trimmed();
    invalidateFilter();
}

void OperationLogFilter::setResult(const QString& result)
{
    // An empty string means any result, which is what the combo's first item carries as its data.
    m_result = result;
    invalidateFilter();
}

void OperationLogFilter::setSince(const std::optional<QDateTime>& since)
{
    // nullopt removes the time bound.
    m_since = since;
    invalidateFilter();
}

bool OperationLogFilter::accepts(const OperationRecord& r) const
{
    // Result and time are exact checks made first. Only then is the text searched, and a record
    // passes if any of the four fields contains it, ignoring case. For example, "w25" matches chip
    // "W25Q64". Programmer, firmware, hash, steps and project are not searched.
    if (!m_result.isEmpty() && r.result != m_result)
        return false;
    if (m_since && r.time < *m_since)
        return false;
    if (m_text.isEmpty())
        return true;
    for (const QString& field : {r.station, r.chip, r.serial.value_or(QString()), r.text})
        if (field.contains(m_text, Qt::CaseInsensitive))
            return true;
    return false;
}

bool OperationLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    // The static_cast relies on the source model being an OperationLogModel, which the window's
    // constructor sets.
    const auto* model = static_cast<const OperationLogModel*>(sourceModel());
    return accepts(model->record(sourceRow));
}

bool OperationLogFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const auto* model = static_cast<const OperationLogModel*>(sourceModel());
    const OperationRecord& a = model->record(left.row());
    const OperationRecord& b = model->record(right.row());
    // Time and the two durations compare raw values, so the order is chronological or numeric
    // rather than by text.
    switch (left.column()) {
    case OperationLogModel::Time:
        return a.time < b.time;
    case OperationLogModel::ModelledMs:
        return a.modelledMs < b.modelledMs;
    case OperationLogModel::RealMs:
        return a.realMs < b.realMs;
    case OperationLogModel::Serial: {
        // Counter serials are numbers: 999 comes before 1000.
        bool aNumber = false;
        bool bNumber = false;
        // toULongLong fails on empty or non-digit text such as "SN-12". Unless both serials parse,
        // the pair falls through to the text comparison below.
        const qulonglong x = a.serial.value_or(QString()).toULongLong(&aNumber);
        const qulonglong y = b.serial.value_or(QString()).toULongLong(&bNumber);
        if (aNumber && bNumber)
            return x < y;
        break;
    }
    default:
        break;
    }
    // Every other column, and mixed serials, compare their display text by locale, so Result sorts
    // by the translated word.
    return QString::localeAwareCompare(left.data().toString(), right.data().toString()) < 0;
}

// Builds the filter row, table, status label and buttons, wires their signals, and starts the
// first read. Each control gets an object name and a control id from ControlId.
OperationLogWindow::OperationLogWindow(StoreClient& store, const CMultiLanguage* texts, QWidget* parent)
    : QDialog(parent), m_store(store), m_texts(texts)
{
    setObjectName(QStringLiteral("operationLogWindow"));
    setProperty(kDialogNumberProperty, kDialogNumber);
    setWindowTitle(text("IDS_OPLOG_TITLE", QStringLiteral("Operation log")));
    setAccessibleName(windowTitle());
    setSizeGripEnabled(true);

    QLabel* filterLabel = makeLabel(text("IDS_OPLOG_FILTER", QStringLiteral("Find:")), IdFilterLabel,
                                    "operationLogFilterLabel", this);
    m_filterText = new QLineEdit(this);
    m_filterText->setObjectName(QStringLiteral("operationLogFilter"));
    setControlId(m_filterText, IdFilter);
    m_filterText->setClearButtonEnabled(true);
    m_filterText->setPlaceholderText(
        text("IDS_OPLOG_FILTER_HINT", QStringLiteral("station, chip, serial or text")));
    filterLabel->setBuddy(m_filterText);

    QLabel* resultLabel = makeLabel(text("IDS_OPLOG_RESULT", QStringLiteral("Result:")), IdResultLabel,
                                    "operationLogResultLabel", this);
    m_result = new QComboBox(this);
    m_result->setObjectName(QStringLiteral("operationLogResult"));
    setControlId(m_result, IdResult);
    // Each item's data is the log's own result word used by the filter. Items 1 to 4 are read back
    // by position when the result names are set further down.
    m_result->addItem(text("IDS_OPLOG_RESULT_ALL", QStringLiteral("all")), QString());
    m_result->addItem(text("IDS_PRODUCTION_RESULT_PASS", QStringLiteral("pass")), QStringLiteral("pass"));
    m_result->addItem(text("IDS_PRODUCTION_RESULT_FAIL", QStringLiteral("fail")), QStringLiteral("fail"));
    m_result->addItem(text("IDS_PRODUCTION_RESULT_CANCELLED", QStringLiteral("cancelled")),
                      QStringLiteral("cancelled"));
    m_result->addItem(text("IDS_OPLOG_RESULT_ABANDONED", QStringLiteral("abandoned")),
                      QStringLiteral("abandoned"));
    resultLabel->setBuddy(m_result);

    m_sinceCheck = new QCheckBox(text("IDS_OPLOG_SINCE", QStringLiteral("From:")), this);
    m_sinceCheck->setObjectName(QStringLiteral("operationLogSinceCheck"));
    setControlId(m_sinceCheck, IdSinceCheck);
    // The date starts at today and stays disabled until the box is checked.
    m_since = new QDateEdit(QDate::currentDate(), this);
    m_since->setObjectName(QStringLiteral("operationLogSince"));
    setControlId(m_since, IdSince);
    m_since->setCalendarPopup(true);
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_since->setEnabled(false);
    m_since->setMinimumWidth(m_since->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-000")) +
                             m_since->sizeHint().height() * 2); // the date and the drop-down's arrow

    m_refresh = new QPushButton(text("IDS_OPLOG_REFRESH", QStringLiteral("Refresh")), this);
    m_refresh->setObjectName(QStringLiteral("operationLogRefresh"));
    setControlId(m_refresh, IdRefresh);
    // Keeps Refresh from becoming the dialog's default button when focused, so Enter does not
    // press it.
    m_refresh->setAutoDefault(false);

    auto* filters = new QHBoxLayout;
    filters->addWidget(filterLabel);
    filters->addWidget(m_filterText, 1);
    filters->addWidget(resultLabel);
    filters->addWidget(m_result);
    filters->addWidget(m_sinceCheck);
    filters->addWidget(m_since);
    filters->addWidget(m_refresh);

    m_model = new OperationLogModel(this);
    // The thirteen names must stay in the order of the Column enum, since the header list is
    // indexed by column number.
    m_model->setHeaders({
        text("IDS_OPLOG_COLUMN_TIME", QStringLiteral("Time")),
        text("IDS_OPLOG_COLUMN_STATION", QStringLiteral("Station")),
        text("IDS_OPLOG_COLUMN_PROGRAMMER", QStringLiteral("Programmer")),
        text("IDS_OPLOG_COLUMN_FIRMWARE", QStringLiteral("Firmware")),
        text("IDS_OPLOG_COLUMN_CHIP", QStringLiteral("Chip")),
        text("IDS_OPLOG_COLUMN_SHA256", QStringLiteral("Image SHA-256")),
        text("IDS_OPLOG_COLUMN_STEPS", QStringLiteral("Steps")),
        text("IDS_OPLOG_COLUMN_RESULT", QStringLiteral("Result")),
        text("IDS_OPLOG_COLUMN_TEXT", QStringLiteral("Status")),
        text("IDS_OPLOG_COLUMN_MODELLED", QStringLiteral("Modelled ms")),
        text("IDS_OPLOG_COLUMN_REAL", QStringLiteral("Real ms")),
        text("IDS_OPLOG_COLUMN_SERIAL", QStringLiteral("Serial")),
        text("IDS_OPLOG_COLUMN_PROJECT", QStringLiteral("Project")),
    });
    // Reuses the combo's texts so the Result column and the filter list show the same words.
    m_model->setResultNames({
        {QStringLiteral("pass"), m_result->itemText(1)},
        {QStringLiteral("fail"), m_result->itemText(2)},
        {QStringLiteral("cancelled"), m_result->itemText(3)},
        {QStringLiteral("abandoned"), m_result->itemText(4)},
    });
    m_filter = new OperationLogFilter(this);
    m_filter->setSourceModel(m_model);
    // The sort role is Qt::UserRole, where data gives the true QDateTime for the time column.
    m_filter->setSortRole(Qt::UserRole);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("operationLogTable"));
    setControlId(m_table, IdTable);
    m_table->setAccessibleName(windowTitle());
    m_table->setModel(m_filter);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(OperationLogModel::Time, Qt::DescendingOrder); // newest first
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);

    m_status = makeLabel(QString(), IdStatus, "operationLogStatus", this);
    m_status->setWordWrap(true);
    // Selectable so that a read or export error can be copied.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(this);
    m_export = buttons->addButton(text("IDS_OPLOG_EXPORT", QStringLiteral("Export CSV...")),
                                  QDialogButtonBox::ActionRole);
    m_export->setObjectName(QStringLiteral("operationLogExport"));
    setControlId(m_export, IdExport);
    m_export->setAutoDefault(false);
    QPushButton* close =
        buttons->addButton(text("IDS_OPLOG_CLOSE", QStringLiteral("Close")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("operationLogClose"));
    setControlId(close, IdClose);
    // Close has the reject role, so it and Escape both end the dialog through reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    resize(1180, 560);

    // Each accessible name is taken from the visible label or button text.
    m_filterText->setAccessibleName(filterLabel->text());
    m_result->setAccessibleName(resultLabel->text());
    m_since->setAccessibleName(m_sinceCheck->text());
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(m_sinceCheck), static_cast<QAbstractButton*>(m_refresh),
          static_cast<QAbstractButton*>(m_export), static_cast<QAbstractButton*>(close)})
        b->setAccessibleName(b->text());

    // Text and result changes only re-filter rows already read, but the date controls call
    // refresh, because the store read itself is bounded by the date.
    connect(m_filterText, &QLineEdit::textChanged, this, &OperationLogWindow::applyFilter);
    connect(m_result, &QComboBox::currentIndexChanged, this, &OperationLogWindow::applyFilter);
    connect(m_sinceCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_since->setEnabled(on);
        refresh();
    });
    // A date change while the box is unchecked does nothing, because no bound applies then.
    connect(m_since, &QDateEdit::dateChanged, this, [this] {
        if (m_sinceCheck->isChecked())
            refresh();
    });
    connect(m_refresh, &QPushButton::clicked, this, &OperationLogWindow::refresh);
    connect(m_export, &QPushButton::clicked, this, &OperationLogWindow::chooseExportFile);

    // The status shows the reading text until the store answers.
    refresh();
}

OperationLogWindow::~OperationLogWindow()
{
    // An export still being written is finished (its answer, posted to this window, dies with it).
    if (m_exportThread) {
        // wait blocks until the writing thread has ended, so deleting its QThread is allowed.
        m_exportThread->wait();
        delete m_exportThread;
    }
}

QString OperationLogWindow::text(const char* key, const QString& english) const
{
    // Without a language table the English text is used; otherwise the key is looked up in the
    // SPECIAL_STRING section, with the English text passed along.
    if (!m_texts)
        return english;
    return m_texts->languageString(QStringLiteral("SPECIAL_STRING"), QLatin1String(key), english);
}

void OperationLogWindow::refresh()
{
    // The store reads from the start of the chosen day (local time); the filter applies the same
    // bound to what is shown, so a record never shows outside the dates asked for.
    std::optional<QDateTime> since;
    if (m_sinceCheck->isChecked())
        since = m_since->date().startOfDay().toUTC();
    m_filter->setSince(since);
    // Each read gets the next number. If refresh runs twice, giving 1 then 2, and read 1 answers
    // late, its answer no longer equals m_generation and is dropped.
    const int generation = ++m_generation;
    // While m_reading is set, applyFilter does not overwrite the reading message with a count.
    m_reading = true;
    m_status->setText(text("IDS_OPLOG_READING", QStringLiteral("Reading the log...")));
    // Export stays off during a read, since the rows are about to be replaced.
    m_export->setEnabled(false);
    // The QPointer becomes null if the window is destroyed before the answer comes, and the
    // callback then returns at once.
    QPointer<OperationLogWindow> self(this);
    m_store.readLog(
        since, [self, generation](std::optional<std::vector<OperationRecord>> records, QString error) {
            if (!self || generation != self->m_generation)
                return; // the window went, or a newer read was asked for
            self->m_reading = false;
            if (!records) {
                // What was shown stays, marked as not current: the reason is in the window.
                self->m_status->setText(
                    fillTexts(self->text("IDS_OPLOG_READ_FAILED",
                                         QStringLiteral("The operation log could not be read.\n%s")),
                              {error}));
                // Export comes back only if rows are still shown and no export is running.
                self->m_export->setEnabled(self->m_filter->rowCount() > 0 && !self->m_exportThread);
                emit self->logFailed(error);
                return;
            }
            // The order is records, then column widths measured on the new contents, then the
            // count.
            self->m_model->setRecords(std::move(*records));
            self->fitColumns();
            self->showCount();
            emit self->logShown();
        });
}

void OperationLogWindow::fitColumns()
{
    // Sizes every column to its contents first, then caps the hash column.
    m_table->resizeColumnsToContents();
    // A whole SHA-256 would push the result and the serial out of sight: its start tells images
    // apart, and the cell's tooltip holds all of it.
    const int shaWidth = m_table->fontMetrics().horizontalAdvance(QString(14, QLatin1Char('0')));
    if (m_table->columnWidth(OperationLogModel::ImageSha256) > shaWidth)
        m_table->setColumnWidth(OperationLogModel::ImageSha256, shaWidth);
}

void OperationLogWindow::applyFilter()
{
    // setText and setResult each re-filter the rows.
    m_filter->setText(m_filterText->text());
    m_filter->setResult(m_result->currentData().toString());
    // While a read is pending, its answer shows the count instead.
    if (!m_reading)
        showCount();
}

void OperationLogWindow::showCount()
{
    // The shown rows come first, then all rows read, for example "12 of 340 lines shown.".
    m_status->setText(
        fillTexts(text("IDS_OPLOG_COUNT", QStringLiteral("%s of %s lines shown.")),
                  {QString::number(m_filter->rowCount()), QString::number(m_model->rowCount())}));
    // Export needs at least one shown row and no export already running.
    m_export->setEnabled(m_filter->rowCount() > 0 && !m_exportThread);
}

QByteArray OperationLogWindow::csvText() const
{
    // Writes UTF-8 text with CRLF line ends; an empty table gives just the header line.
    QByteArray out = operationLogCsvHeader().toUtf8() + "\r\n";
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        // The proxy row is mapped back to the model row, so lines follow the table's current sort
        // and filter. Each record is written by operationLogCsvLine, so results keep the log's
        // words, not the translated ones.
        const QModelIndex source = m_filter->mapToSource(m_filter->index(row, 0));
        out += operationLogCsvLine(m_model->record(source.row())).toUtf8() + "\r\n";
    }
    return out;
}

bool OperationLogWindow::exportCsv(const QString& path)
{
    // A second export is refused while m_exportThread is set; it stays set until the queued reply
    // below clears it.
    if (m_exportThread)
        return false;
    // The lines are taken as shown now; only the writing waits on the disk, away from this thread.
    const QByteArray bytes = csvText();
    const QString what = text("IDS_OPLOG_EXPORT_WHAT", QStringLiteral("the operation log"));
    const int lines = m_filter->rowCount();
    m_export->setEnabled(false);
    // The worker only calls replaceFile, then queues a lambda back to the window's thread, where
    // widgets can be touched.
    m_exportThread = QThread::create([this, path, bytes, what, lines] {
        QString error;
        const bool ok = replaceFile(path, bytes, what, &error);
        QMetaObject::invokeMethod(
            this,
            [this, ok, error, path, lines] {
                // wait makes sure the worker thread has fully ended before its QThread object is
                // deleted.
                m_exportThread->wait();
                delete m_exportThread;
                m_exportThread = nullptr;
                // Export is re-enabled against the rows shown now, which may have changed during
                // the write.
                m_export->setEnabled(m_filter->rowCount() > 0);
                if (ok)
                    m_status->setText(
                        fillTexts(text("IDS_OPLOG_EXPORTED", QStringLiteral("%s lines exported to %s.")),
                                  {QString::number(lines), path}));
                else
                    m_status->setText(
                        fillTexts(text("IDS_OPLOG_EXPORT_FAILED",
                                       QStringLiteral("The CSV file could not be written; an existing "
                                                      "file was left as it was.\n%s")),
                                  {error}));
                // Emitted after the status text is set, on both success and failure.
                emit exportFinished(ok, error);
            },
            Qt::QueuedConnection);
    });
    m_exportThread->setObjectName(QStringLiteral("kq log export"));
    m_exportThread->start();
    return true;
}

void OperationLogWindow::chooseExportFile()
{
    // A cancelled dialog returns an empty path, which skips the export.
    const QString path = QFileDialog::getSaveFileName(
        this, text("IDS_OPLOG_EXPORT_CAPTION", QStringLiteral("Export the operation log")),
        QStringLiteral("operation-log.csv"),
        text("IDS_OPLOG_CSV_FILES", QStringLiteral("CSV files")) + QStringLiteral(" (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

} // namespace kq
