/*
 * A find dialog that turns its input into bytes and hands them out through findRequested, together
 * with a direction. In hex mode the text goes through ByteFinder::parseHex; in text mode it goes
 * through the code page given at construction, which the dialog keeps by reference. A bad or
 * unencodable input puts a note in the status line and emits nothing, so listeners only ever
 * receive a non-empty pattern.
 */
#include "buffer/ui/CFindDlg.h"

#include "buffer/ByteFinder.h"
#include "buffer/CodePageText.h"
#include "buffer/ui/DialogRows.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kq {

CFindDlg::CFindDlg(const CMultiLanguage& texts, const CodePageText& codePage, QWidget* parent)
    : QDialog(parent), m_texts(texts), m_codePage(codePage)
{
    setObjectName(QStringLiteral("findDialog"));
    setWindowTitle(editorText(texts, "IDS_FIND_CAPTION"));
    auto* what = new QLabel(editorText(texts, "IDS_FIND_WHAT"), this);
    what->setTextFormat(Qt::PlainText);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("findInput"));
    m_input->setAccessibleName(withoutMnemonic(what->text()));
    what->setBuddy(m_input);
    m_hex = new QRadioButton(editorText(texts, "IDS_FIND_HEX"), this);
    m_hex->setObjectName(QStringLiteral("findHex"));
    m_text = new QRadioButton(editorText(texts, "IDS_FIND_TEXT"), this);
    m_text->setObjectName(QStringLiteral("findText"));
    m_hex->setChecked(true);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("findStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true); // a note longer than the buttons' row wraps instead of being cut

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = buttons->addButton(editorText(texts, "IDS_FIND_NEXT"), QDialogButtonBox::ActionRole);
    QPushButton* previous =
        buttons->addButton(editorText(texts, "IDS_FIND_PREVIOUS"), QDialogButtonBox::ActionRole);
    QPushButton* close =
        buttons->addButton(editorText(texts, "IDS_FIND_CLOSE"), QDialogButtonBox::RejectRole);
    next->setObjectName(QStringLiteral("findNext"));
    previous->setObjectName(QStringLiteral("findPrevious"));
    close->setObjectName(QStringLiteral("findClose"));
    // Enter searches forward, and Close, in the reject role, closes the dialog through reject.
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, [this] { requestFind(true); });
    connect(previous, &QPushButton::clicked, this, [this] { requestFind(false); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(what, m_input);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(m_hex);
    kinds->addWidget(m_text);
    kinds->addStretch();
    form->addRow(QString(), kinds);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
}

void CFindDlg::setInput(const QString& input, bool text)
{
    m_input->setText(input);
    // The input is selected so typing replaces the earlier search.
    m_input->selectAll();
    (text ? m_text : m_hex)->setChecked(true);
}

QString CFindDlg::input() const
{
    return m_input->text();
}

bool CFindDlg::isText() const
{
    return m_text->isChecked();
}

// This is not const because a failure writes to the status line.
QByteArray CFindDlg::pattern()
{
    if (isText()) {
        const QByteArray bytes = m_codePage.encode(m_input->text());
        // Only an empty encoding of non-empty text is reported; empty text returns empty quietly,
        // so nothing is searched.
        if (bytes.isEmpty() && !m_input->text().isEmpty())
            showStatus(editorText(m_texts, "IDS_FIND_NO_ENCODING"));
        return bytes;
    }
    const auto bytes = ByteFinder::parseHex(m_input->text());
    // A failed parse and an empty one give the same note.
    if (!bytes || bytes->isEmpty()) {
        showStatus(editorText(m_texts, "IDS_FIND_BAD_HEX"));
        return {};
    }
    return *bytes;
}

void CFindDlg::showStatus(const QString& text)
{
    m_status->setText(text);
    // The dialog grows so that a longer note is not clipped.
    growToFitText(this);
}

QString CFindDlg::statusText() const
{
    return m_status->text();
}

void CFindDlg::requestFind(bool forward)
{
    // The status is cleared first so a note from an earlier attempt does not outlive a search that
    // succeeds.
    m_status->clear();
    const QByteArray bytes = pattern();
    if (!bytes.isEmpty())
        emit findRequested(bytes, forward);
}

} // namespace kq
