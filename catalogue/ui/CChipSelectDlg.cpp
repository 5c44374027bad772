/*
 * Builds the modal chip search dialog: a filter field, a ChipListModel table of matching records,
 * and Select and Cancel buttons. Each textChanged in the filter calls fillChipList, which rebuilds
 * the model's rows. Select or a double click goes through take, which stores the record in
 * m_selected and accepts, or rejects on nullptr. An event filter on the filter field forwards the
 * list's navigation keys, so typing and picking happen without leaving the field.
 */
#include "catalogue/ui/CChipSelectDlg.h"

#include "catalogue/ChipRecord.h"
#include "catalogue/ui/ChipListModel.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kq {

CChipSelectDlg::CChipSelectDlg(const ChipCatalogue& catalogue, const CMultiLanguage& texts, QWidget* parent)
    : QDialog(parent), m_texts(texts)
{
    setObjectName(QStringLiteral("chipSelectDialog"));
    setControlId(this, kDialogNumber);
    setModal(true);
    setWindowTitle(QStringLiteral("Chip Select"));

    m_filterLabel = new QLabel(this);
    m_filterLabel->setTextFormat(Qt::PlainText);
    m_filterLabel->setText(QStringLiteral("Chip Name:"));
    m_filterLabel->setObjectName(QStringLiteral("chipNameLabel"));
    setControlId(m_filterLabel, 1008);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("chipNameFilter"));
    setControlId(m_filter, 1052);
    m_filterLabel->setBuddy(m_filter);

    m_wildcards = new QLabel(this);
    m_wildcards->setTextFormat(Qt::PlainText);
    m_wildcards->setText(QStringLiteral("(* ?)"));
    m_wildcards->setObjectName(QStringLiteral("wildcardsLabel"));

    // The model's constructor already applies an empty filter, so the list is filled before the
    // first keystroke.
    m_model = new ChipListModel(catalogue, this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("chipList"));
    setControlId(m_list, 1053);
    const int listWidth = setUpChipTable(*m_list, m_model);
    // The width is the total from setUpChipTable; the height is a fixed 240-pixel minimum.
    m_list->setMinimumSize(listWidth, 240);

    auto* buttons = new QDialogButtonBox(this);
    m_select = buttons->addButton(QStringLiteral("Select"), QDialogButtonBox::AcceptRole);
    m_select->setObjectName(QStringLiteral("selectButton"));
    setControlId(m_select, 1054);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    setControlId(m_cancel, 2);
    m_select->setDefault(true);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(m_filterLabel);
    filterRow->addWidget(m_filter, 1);
    filterRow->addWidget(m_wildcards);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);

    // Tab moves from the filter to the list to Select to Cancel.
    setTabOrder(m_filter, m_list);
    setTabOrder(m_list, m_select);
    setTabOrder(m_select, m_cancel);

    connect(m_filter, &QLineEdit::textChanged, this, &CChipSelectDlg::fillChipList);
    connect(m_select, &QPushButton::clicked, this, &CChipSelectDlg::selectClicked);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QAbstractItemView::doubleClicked, this, &CChipSelectDlg::rowDoubleClicked);
    // Installing the filter lets eventFilter see the field's key presses before the line edit
    // handles them.
    m_filter->installEventFilter(this);

    // This runs after every control exists and has its control id.
    applyLanguage();
    m_filter->setFocus();
}

CChipSelectDlg::~CChipSelectDlg() = default;

void CChipSelectDlg::applyLanguage()
{
    translateDialog(this, m_texts, kDialogNumber);
    // The accessible name is read after translateDialog so that it carries the translated label
    // text.
    m_filter->setAccessibleName(m_filterLabel->text());
    m_list->setAccessibleName(windowTitle());
}

void CChipSelectDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        applyLanguage();
    QDialog::changeEvent(event);
}

bool CChipSelectDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only these four keys are redirected. Every other key reaches the line edit as usual.
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            // sendEvent delivers the same event synchronously to the list. Returning true keeps
            // the line edit from handling it as well.
            QCoreApplication::sendEvent(m_list, event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CChipSelectDlg::fillChipList(const QString& filter)
{
    // setFilter resets the model, which clears the view's selection. After typing, Select finds no
    // row and closes the dialog with nothing until a row is chosen again.
    m_model->setFilter(filter);
}

void CChipSelectDlg::selectClicked()
{
    // With single selection there is at most one selected row.
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        // Nothing chosen: the dialog closes and the current chip stays.
        reject();
        return;
    }
    take(m_model->recordAt(rows.first().row()));
}

void CChipSelectDlg::rowDoubleClicked(const QModelIndex& index)
{
    // The view reports only double clicks on a row; one on empty space never gets here.
    if (index.isValid())
        take(m_model->recordAt(index.row()));
}

// A row outside the model's list gives a nullptr record, which ends as reject with m_selected left
// nullptr.
void CChipSelectDlg::take(const ChipRecord* record)
{
    m_selected = record;
    if (record)
        accept();
    else
        reject();
}

} // namespace kq
