/*
 * Builds the modal Options dialog: a tab sheet holding the Auto Program page and the Other page,
 * plus a single Close button. Each page stores its own changes and emits its own signals, and the
 * dialog re-emits those signals as its own. addPage slots extra pages in before Other.
 * applyLanguage retranslates the dialog, each page and each tab title, both when the dialog is
 * built and on every LanguageChange event.
 */
#include "settings/ui/COptionDlg.h"

#include "settings/CMultiLanguage.h"
#include "settings/ui/COptionOperationPage.h"
#include "settings/ui/COptionOtherPage.h"
#include "settings/ui/CTabCtrlSheet.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {

namespace {

/// Tab titles by page number, from the language, with the English text when the key is missing;
/// other pages keep the title they were added with.
QString tabTitle(const CMultiLanguage& texts, int dialogNumber, const QString& given)
{
    const char* key = nullptr;
    const char* english = nullptr;
    switch (dialogNumber) {
    case 141:
        key = "IDS_OPTION_OPERATION_PAGE";
        english = "Auto Program";
        break;
    case 146:
        key = "IDS_OPTION_HEXEDIT_PAGE";
        english = "Edit";
        break;
    case 151:
        key = "IDS_OPTION_OTHER_PAGE";
        english = "Other";
        break;
    default:
        return given;
    }
    // All tab titles come from section SPECIAL_STRING, not from the pages' own IDD sections. For
    // example, if the language has no IDS_OPTION_HEXEDIT_PAGE key, or its value is empty, page 146
    // gets "Edit".
    const QString text = texts.languageString(QStringLiteral("SPECIAL_STRING"), QLatin1String(key));
    return text.isEmpty() ? QString::fromLatin1(english) : text;
}

} // namespace

COptionDlg::COptionDlg(SettingsStore& settings, const CMultiLanguage& texts, QWidget* parent)
    : QDialog(parent), m_texts(texts)
{
    setObjectName(QStringLiteral("optionDialog"));
    setControlId(this, kDialogNumber);
    setWindowTitle(QStringLiteral("Option"));
    setModal(true);

    m_sheet = new CTabCtrlSheet(this);
    m_sheet->setObjectName(QStringLiteral("optionTabs"));
    setControlId(m_sheet, 1048);
    // Both pages carry kDialogNumberProperty, so translateDialog on the dialog skips them and
    // their children. Each page is translated by its own applyLanguage instead.
    m_operationPage = new COptionOperationPage(settings, texts, m_sheet);
    m_otherPage = new COptionOtherPage(settings, texts, m_sheet);
    m_sheet->addPage(m_operationPage, QStringLiteral("Auto Program"));
    m_sheet->addPage(m_otherPage, QStringLiteral("Other"));
    m_sheet->setCurrentIndex(0);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* close = closeButton();
    close->setObjectName(QStringLiteral("closeButton"));
    close->setText(QStringLiteral("Close"));
    close->setDefault(true);
    setControlId(close, 2);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_sheet, 1);
    column->addWidget(m_buttons);

    // Close has the reject role, and Escape also calls reject. Nothing is undone on closing,
    // because the pages store every change as it is made.
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // These connect signal to signal, so the window only has to listen to the dialog, not to its
    // pages.
    connect(m_operationPage, &COptionOperationPage::sequenceChanged, this, &COptionDlg::autoSequenceChanged);
    connect(m_otherPage, &COptionOtherPage::soundChanged, this, &COptionDlg::soundChanged);
    connect(m_otherPage, &COptionOtherPage::showOtpChanged, this, &COptionDlg::showOtpChanged);

    // This runs last, after both pages are on the sheet, so their tab titles are replaced too.
    applyLanguage();
}

QPushButton* COptionDlg::closeButton() const
{
    return m_buttons->button(QDialogButtonBox::Close);
}

bool COptionDlg::addPage(QWidget* page, const QString& title)
{
    // The new page goes in at Other's index. For example, with Auto Program at 0 and Other at 1,
    // the page lands at 1 and Other moves to 2. A null page or a full sheet gives -1, and the page
    // is not added.
    if (m_sheet->insertPage(m_sheet->indexOf(m_otherPage), page, title) < 0)
        return false;
    // A page without a number keeps its texts and the title passed in. tabTitle also returns that
    // title for any number except the three it knows.
    const QVariant number = page->property(kDialogNumberProperty);
    if (number.isValid()) {
        translateDialog(page, m_texts, number.toInt());
        m_sheet->setTabText(m_sheet->indexOf(page), tabTitle(m_texts, number.toInt(), title));
    }
    return true;
}

void COptionDlg::applyLanguage()
{
    translateDialog(this, m_texts, kDialogNumber);
    m_operationPage->applyLanguage();
    m_otherPage->applyLanguage();
    // The two built-in pages were translated just above, so only added pages are translated here.
    // Passing the current tab text keeps the title of any page that tabTitle does not know.
    for (int i = 0; i < m_sheet->count(); ++i) {
        QWidget* page = m_sheet->widget(i);
        const QVariant number = page->property(kDialogNumberProperty);
        if (!number.isValid())
            continue;
        if (page != m_operationPage && page != m_otherPage)
            translateDialog(page, m_texts, number.toInt());
        m_sheet->setTabText(i, tabTitle(m_texts, number.toInt(), m_sheet->tabText(i)));
    }
}

void COptionDlg::changeEvent(QEvent* event)
{
    // The event is handled first, then still passed to QDialog.
    if (event->type() == QEvent::LanguageChange)
        applyLanguage();
    QDialog::changeEvent(event);
}

} // namespace kq
