/*
 * Builds the replace dialog: a row for the pattern and one for its replacement, a hex-or-text
 * choice, a scope choice, a status line and four buttons. The dialog never touches the buffer. Its
 * buttons turn the typed entries into bytes through bytesOf, which encodes text in the given code
 * page or parses hex. On success they emit findRequested, replaceRequested or replaceAllRequested
 * for the editor to act on. Every failure goes to the status label through showStatus, and Find
 * Next and both replace buttons clear that label first, so an old message does not linger. The
 * replace buttons go through patterns, which also requires both byte strings to have the same
 * length.
 */
#include "buffer/ui/CReplaceDlg.h"

#include "buffer/ByteFinder.h"
#include "buffer/CodePageText.h"
#include "buffer/ui/DialogRows.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kq {
namespace {

// The dialog's control numbers (the window's dialogs use numbers below 1200).
enum : int
{
    IdDialog = 171,
    IdFindLabel = 1201,
    IdFind = 1202,
    IdReplaceLabel = 1203,
    IdReplace = 1204,
    IdHex = 1205,
    IdText = 1206,
    IdSelection = 1207,
    IdWhole = 1208,
    IdStatus = 1209,
    IdFindNext = 1210,
    IdReplaceOne = 1211,
    IdReplaceAll = 1212,
    IdClose = 2,
};

// Creates a label and line edit pair and numbers both with setControlId. The label becomes the
// box's buddy, so its mnemonic moves focus to the box. The box takes the label text, without the
// mnemonic, as its accessible name. Both widgets are parented to parent, and the form takes the
// row.
QLineEdit* addTextRow(QFormLayout* form, QWidget* parent, const QString& label, int labelId, int boxId,
                      const char* name)
{
    auto* text = new QLabel(label, parent);
    // Plain text, so a translated string is never read as rich text.
    text->setTextFormat(Qt::PlainText);
    setControlId(text, labelId);
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    setControlId(box, boxId);
    box->setAccessibleName(withoutMnemonic(label));
    text->setBuddy(box);
    form->addRow(text, box);
    return box;
}

// Joining the group makes buttons in the same group exclude each other; the group does not lay the
// button out, so the caller still places it in a layout.
QRadioButton* addRadio(QWidget* parent, QButtonGroup* group, const QString& label, int id, const char* name)
{
    auto* radio = new QRadioButton(label, parent);
    radio->setObjectName(QLatin1String(name));
    radio->setAccessibleName(withoutMnemonic(label));
    setControlId(radio, id);
    group->addButton(radio);
    return radio;
}

// The button box creates the button and places it by role; ActionRole buttons fire neither
// accepted nor rejected, so the caller connects clicked itself.
QPushButton* addButton(QDialogButtonBox* box, const QString& label, QDialogButtonBox::ButtonRole role, int id,
                       const char* name)
{
    QPushButton* button = box->addButton(label, role);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(withoutMnemonic(label));
    setControlId(button, id);
    return button;
}

} // namespace

// Hex is the default kind. The scope starts on the selection only when there is one; otherwise
// that radio is disabled and the whole buffer is checked, so a disabled button is never the
// checked one.
CReplaceDlg::CReplaceDlg(const CMultiLanguage& texts, const CodePageText& codePage, bool withSelection,
                         QWidget* parent)
    : QDialog(parent), m_texts(texts), m_codePage(codePage)
{
    setObjectName(QStringLiteral("replaceDialog"));
    setControlId(this, IdDialog);
    setWindowTitle(editorText(texts, "IDS_REPLACE_CAPTION"));
    auto* form = new QFormLayout;
    m_find = addTextRow(form, this, editorText(texts, "IDS_FIND_WHAT"), IdFindLabel, IdFind, "replaceFind");
    m_replace = addTextRow(form, this, editorText(texts, "IDS_REPLACE_WITH"), IdReplaceLabel, IdReplace,
                           "replaceWith");

    auto* kinds = new QButtonGroup(this);
    m_hex = addRadio(this, kinds, editorText(texts, "IDS_FIND_HEX"), IdHex, "replaceHex");
    m_text = addRadio(this, kinds, editorText(texts, "IDS_FIND_TEXT"), IdText, "replaceText");
    m_hex->setChecked(true);
    auto* scopes = new QButtonGroup(this);
    m_selection =
        addRadio(this, scopes, editorText(texts, "IDS_REPLACE_SELECTION"), IdSelection, "replaceInSelection");
    m_whole = addRadio(this, scopes, editorText(texts, "IDS_REPLACE_WHOLE"), IdWhole, "replaceWhole");
    m_selection->setEnabled(withSelection);
    (withSelection ? m_selection : m_whole)->setChecked(true);

    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(m_hex);
    kindRow->addWidget(m_text);
    kindRow->addStretch();
    // The empty label puts each radio row in the field column, under the text boxes.
    form->addRow(QString(), kindRow);
    auto* scopeRow = new QHBoxLayout;
    scopeRow->addWidget(m_selection);
    scopeRow->addWidget(m_whole);
    scopeRow->addStretch();
    form->addRow(QString(), scopeRow);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("replaceStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    setControlId(m_status, IdStatus);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = addButton(buttons, editorText(texts, "IDS_FIND_NEXT"), QDialogButtonBox::ActionRole,
                                  IdFindNext, "replaceFindNext");
    QPushButton* one = addButton(buttons, editorText(texts, "IDS_REPLACE_ONE"), QDialogButtonBox::ActionRole,
                                 IdReplaceOne, "replaceOne");
    QPushButton* all = addButton(buttons, editorText(texts, "IDS_REPLACE_ALL"), QDialogButtonBox::ActionRole,
                                 IdReplaceAll, "replaceAll");
    addButton(buttons, editorText(texts, "IDS_FIND_CLOSE"), QDialogButtonBox::RejectRole, IdClose,
              "replaceClose");
    // Find Next is the default button, so Enter in either box searches rather than replaces.
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, [this] {
        QByteArray pattern;
        m_status->clear();
        // Find Next needs only the pattern: a replacement not typed yet is no error.
        if (bytesOf(m_find->text(), &pattern, false))
            emit findRequested(pattern);
    });
    connect(one, &QPushButton::clicked, this, [this] {
        QByteArray pattern, replacement;
        if (patterns(&pattern, &replacement))
            emit replaceRequested(pattern, replacement);
    });
    connect(all, &QPushButton::clicked, this, [this] {
        QByteArray pattern, replacement;
        if (patterns(&pattern, &replacement))
            emit replaceAllRequested(pattern, replacement);
    });
    // Close is the only RejectRole button and closes the dialog through QDialog::reject; the three
    // action buttons leave it open for repeated finds and replaces.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
}

// Puts back earlier entries; the find text is selected so typing overwrites it, and the kind radio
// is set to match how the entries were written.
void CReplaceDlg::setInput(const QString& find, const QString& replacement, bool text)
{
    m_find->setText(find);
    m_find->selectAll();
    m_replace->setText(replacement);
    (text ? m_text : m_hex)->setChecked(true);
}

QString CReplaceDlg::findInput() const
{
    return m_find->text();
}

QString CReplaceDlg::replaceInput() const
{
    return m_replace->text();
}

bool CReplaceDlg::isText() const
{
    return m_text->isChecked();
}

bool CReplaceDlg::inSelection() const
{
    return m_selection->isChecked();
}

// In text mode, any non-empty input that encodes to nothing gets the no-encoding message. In hex
// mode, a failed parse and an empty result share the bad-hex message, so an empty hex field is
// reported rather than silently ignored as in text mode.
bool CReplaceDlg::bytesOf(const QString& input, QByteArray* out, bool replacement)
{
    if (isText()) {
        *out = m_codePage.encode(input);
        if (out->isEmpty()) {
            // An empty replacement is one of the wrong length; an empty pattern asks nothing.
            if (!input.isEmpty())
                showStatus(editorText(m_texts, "IDS_FIND_NO_ENCODING"));
            else if (replacement)
                showStatus(editorText(m_texts, "IDS_REPLACE_LENGTH"));
            return false;
        }
        return true;
    }
    const auto bytes = ByteFinder::parseHex(input);
    if (!bytes || bytes->isEmpty()) {
        showStatus(editorText(m_texts, "IDS_FIND_BAD_HEX"));
        return false;
    }
    *out = *bytes;
    return true;
}

// The pattern is converted first, so when both entries are bad only the pattern's error shows. An
// empty text pattern fails with no message, leaving the status cleared. A 2-byte pattern with a
// 3-byte replacement converts fine but fails the size check.
bool CReplaceDlg::patterns(QByteArray* pattern, QByteArray* replacement)
{
    m_status->clear();
    if (!bytesOf(m_find->text(), pattern, false) || !bytesOf(m_replace->text(), replacement, true))
        return false;
    if (pattern->size() != replacement->size()) {
        showStatus(editorText(m_texts, "IDS_REPLACE_LENGTH"));
        return false;
    }
    return true;
}

// The text is set before growToFitText is called, so that call sees the new message.
void CReplaceDlg::showStatus(const QString& text)
{
    m_status->setText(text);
    growToFitText(this);
}

QString CReplaceDlg::statusText() const
{
    return m_status->text();
}

} // namespace kq
