/*
 * Builds the modal dialog that lists the catalogue records answering one detected ID and keeps the
 * record the user takes for selectedChip. The constructor fills a ChipListModel with the
 * candidates, sizes the list to its rows, wires the buttons and double click, selects the first
 * row and then calls applyLanguage, which changeEvent repeats on a LanguageChange. okClicked and
 * rowDoubleClicked set m_selected before accepting, so the caller reads it after exec returns.
 */
#include "catalogue/ui/CChipChoiceDlg.h"

#include "catalogue/ui/ChipListModel.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace kq {

CChipChoiceDlg::CChipChoiceDlg(const ChipCatalogue& catalogue,
                               const std::vector<const ChipRecord*>& candidates,
                               const std::array<std::uint8_t, 3>& id, const CMultiLanguage& texts,
                               QWidget* parent)
    : QDialog(parent), m_texts(texts), m_id(id)
{
    setObjectName(QStringLiteral("chipChoiceDialog"));
    setControlId(this, kDialogNumber);
    setModal(true);

    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("choicePrompt"));
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setWordWrap(true);
    setControlId(m_prompt, IdPrompt);

    m_model = new ChipListModel(catalogue, this);
    m_model->setRecords(candidates);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("choiceList"));
    setControlId(m_list, IdList);
    // The returned width covers the columns, the frame and the scroll bar. The prompt gets the
    // same minimum width, so it wraps at the list's width.
    const int listWidth = setUpChipTable(*m_list, m_model);
    const int rowHeight = m_list->verticalHeader()->defaultSectionSize();
    QHeaderView* header = m_list->horizontalHeader();
    // Room for every candidate (six at most in the shipped list) without scrolling and without
    // empty space below them; past ten the list scrolls.
    const int shownRows = std::clamp(m_model->rowCount(), 1, 10);
    // Two frames, the header and one row height per shown row. For example, three candidates give
    // three rows; no candidates still reserve one row because of the clamp.
    const int listHeight = 2 * m_list->frameWidth() + header->sizeHint().height() + shownRows * rowHeight;
    m_list->setMinimumSize(listWidth, listHeight);
    // Up to ten rows the height is capped at exactly the rows. Beyond ten there is no cap, so the
    // list may grow with the dialog and scrolls.
    if (m_model->rowCount() <= 10)
        m_list->setMaximumHeight(listHeight);
    m_prompt->setMinimumWidth(listWidth);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("okButton"));
    setControlId(m_ok, IdOk);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    setControlId(m_cancel, IdCancel);
    m_ok->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    // The buddy passes the prompt's focus to the list.
    m_prompt->setBuddy(m_list);

    // Tab moves from the list to OK to Cancel. The list's own Tab key navigation is switched off
    // in setUpChipTable.
    setTabOrder(m_list, m_ok);
    setTabOrder(m_ok, m_cancel);

    connect(m_ok, &QPushButton::clicked, this, &CChipChoiceDlg::okClicked);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QAbstractItemView::doubleClicked, this, &CChipChoiceDlg::rowDoubleClicked);

    // The catalogue's first candidate is the default, as the single answer always was.
    if (m_model->rowCount() > 0)
        m_list->selectRow(0);
    // This runs after every widget exists because applyLanguage writes to the prompt, both buttons
    // and the list.
    applyLanguage();
    m_list->setFocus();
}

CChipChoiceDlg::~CChipChoiceDlg() = default;

void CChipChoiceDlg::applyLanguage()
{
    // A language file without the key falls back to the built-in English text.
    const auto text = [this](const char* key) {
        const QString t = specialString(&m_texts, key);
        return t.isEmpty() ? englishText(key) : t;
    };
    setWindowTitle(text("IDS_DETECT_CHOICE_TITLE"));
    // The ID in the same words as the message for an unknown ID.
    const QString prompt = text("IDS_DETECT_CHOICE_PROMPT") + QLatin1String("\n\n") + text("IDS_ID_INFO");
    // The first byte is one number, and the second and third bytes form a 16-bit number with the
    // second byte high. For example, bytes 0x12, 0x34, 0x56 give 0x12 and 0x3456.
    m_prompt->setText(formatNumbers(prompt, {std::uint32_t(m_id[0]), std::uint32_t(m_id[1]) << 8 | m_id[2]}));
    m_ok->setText(text("IDS_DETECT_CHOICE_OK"));
    m_cancel->setText(text("IDS_DETECT_CHOICE_CANCEL"));

    // The accessible names are refreshed from the freshly translated texts, so screen readers
    // follow a language switch.
    m_list->setAccessibleName(windowTitle());
    m_ok->setAccessibleName(m_ok->text());
    m_cancel->setAccessibleName(m_cancel->text());
}

void CChipChoiceDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        applyLanguage();
    QDialog::changeEvent(event);
}

void CChipChoiceDlg::okClicked()
{
    // The table allows single selection only, so at most one row is selected, and the first entry
    // is that row.
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    m_selected = rows.isEmpty() ? nullptr : m_model->recordAt(rows.first().row());
    // Nothing chosen (the selection was cleared): the current chip stays.
    if (m_selected)
        accept();
    else
        reject();
}

void CChipChoiceDlg::rowDoubleClicked(const QModelIndex& index)
{
    // An invalid index or an out-of-range row gives nullptr, and the dialog stays open.
    m_selected = index.isValid() ? m_model->recordAt(index.row()) : nullptr;
    if (m_selected)
        accept();
}

} // namespace kq
