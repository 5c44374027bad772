/*
 * Builds the Auto Program page from two lists. On the left is a fixed list of five step names; on
 * the right is the sequence, loaded from the stored setting. The buttons and double clicks edit
 * only the sequence list. Every edit ends in save, which reads the whole list back, stores it and
 * emits it, so listeners always get the full sequence, never just the change.
 */
#include "settings/ui/COptionOperationPage.h"

#include "settings/CMultiLanguage.h"
#include "settings/OptionSettings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {

namespace {

QListWidget* makeList(int id, const char* name, const char* accessibleName, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setAccessibleName(QLatin1String(accessibleName));
    // Extended selection lets Shift and Ctrl pick several items, and addSelected and
    // deleteSelected then act on all of them at once.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    setControlId(list, id);
    return list;
}

QPushButton* makeButton(const char* text, int id, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QLatin1String(name));
    // Without this, a page button that has focus would become the dialog's default, and Enter
    // would press it instead of Close.
    button->setAutoDefault(false);
    setControlId(button, id);
    return button;
}

} // namespace

COptionOperationPage::COptionOperationPage(SettingsStore& settings, const CMultiLanguage& texts,
                                           QWidget* parent)
    : QWidget(parent), m_settings(settings), m_texts(texts)
{
    setObjectName(QStringLiteral("autoProgramPage"));
    setProperty(kDialogNumberProperty, kDialogNumber);
    setWindowTitle(QStringLiteral("Auto Program"));

    m_steps = makeList(1049, "stepList", "Steps", this);
    // addSelected appends without checking for repeats, so a step may appear in the sequence more
    // than once (for example WRITE, WRITE).
    m_steps->addItems({QStringLiteral("ERASE"), QStringLiteral("WRITE"), QStringLiteral("READ"),
                       QStringLiteral("VERIFY"), QStringLiteral("BLANK")});
    m_add = makeButton("Add", 1051, "addButton", this);
    m_delete = makeButton("Delete", 1052, "deleteButton", this);
    m_deleteAll = makeButton("Delete All", 1053, "deleteAllButton", this);
    m_sequence = makeList(1050, "sequenceList", "Auto sequence", this);
    m_sequence->addItems(autoSequenceSetting(m_settings));

    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_deleteAll);
    buttons->addStretch(1);
    auto* row = new QHBoxLayout(this);
    row->addWidget(m_steps, 1);
    row->addLayout(buttons);
    row->addWidget(m_sequence, 1);

    connect(m_add, &QPushButton::clicked, this, &COptionOperationPage::addSelected);
    connect(m_delete, &QPushButton::clicked, this, &COptionOperationPage::deleteSelected);
    connect(m_deleteAll, &QPushButton::clicked, this, &COptionOperationPage::deleteAll);
    // The item that was double-clicked is not passed on. The slot acts on the current selection,
    // just as the button does.
    connect(m_steps, &QListWidget::itemDoubleClicked, this, &COptionOperationPage::addSelected);
    connect(m_sequence, &QListWidget::itemDoubleClicked, this, &COptionOperationPage::deleteSelected);
}

QStringList COptionOperationPage::sequence() const
{
    QStringList steps;
    for (int i = 0; i < m_sequence->count(); ++i)
        steps << m_sequence->item(i)->text();
    return steps;
}

void COptionOperationPage::addSelected()
{
    // In list order, not in the order the items were selected.
    for (int i = 0; i < m_steps->count(); ++i) {
        // For example, if READ is selected first and then ERASE, the sequence gets ERASE and then
        // READ.
        if (m_steps->item(i)->isSelected())
            m_sequence->addItem(m_steps->item(i)->text());
    }
    // This runs even when nothing was selected; the unchanged list is then stored and emitted
    // again.
    save();
}

void COptionOperationPage::deleteSelected()
{
    // Walking backwards means removing an item never shifts the rows still to be visited. takeItem
    // hands the item to the caller, so it is deleted here.
    for (int i = m_sequence->count() - 1; i >= 0; --i) {
        if (m_sequence->item(i)->isSelected())
            delete m_sequence->takeItem(i);
    }
    save();
}

void COptionOperationPage::deleteAll()
{
    m_sequence->clear();
    save();
}

void COptionOperationPage::save()
{
    // An emptied sequence is stored and emitted as an empty list.
    const QStringList steps = sequence();
    storeAutoSequenceSetting(m_settings, steps);
    emit sequenceChanged(steps);
}

void COptionOperationPage::applyLanguage()
{
    translateDialog(this, m_texts, kDialogNumber);
}

} // namespace kq
