/*
 * Builds the Select Range dialog: a start box plus a length box and an end box, with a pair of
 * radio buttons choosing which of the two gives the range. Editing any box keeps the unchosen one
 * in step through followLength or followEnd, and each edit hides the error message. start, length
 * and problem read the boxes back. accept closes the dialog only when problem returns empty;
 * otherwise it shows the reason in red and focuses the box to correct. The boxes are filled with
 * values capped at 0xFFFFFFFF, while the checks are done in 64 bits.
 */
#include "buffer/ui/CSelectRangeDlg.h"

#include "buffer/ui/DialogRows.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kq {
namespace {

// Uppercase hex padded to 8 digits, e.g. 255 gives "000000FF"; rightJustified does not truncate,
// so longer values keep every digit.
QString hex8(quint64 value)
{
    return QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Each argument replaces the first remaining "%s", searching from the start each time. Once no
// placeholder is left, the remaining arguments are dropped; placeholders beyond the last argument
// stay as they are.
QString fill(QString pattern, const QStringList& args)
{
    // Numbers only: none of them holds a "%s" of its own.
    for (const QString& arg : args) {
        const qsizetype at = pattern.indexOf(QLatin1String("%s"));
        if (at < 0)
            break;
        pattern.replace(at, 2, arg);
    }
    return pattern;
}

} // namespace

// bufferSize is kept only for problem's bounds checks.
CSelectRangeDlg::CSelectRangeDlg(const CMultiLanguage& texts, quint64 bufferSize, QWidget* parent)
    : QDialog(parent), m_texts(texts), m_size(bufferSize)
{
    setObjectName(QStringLiteral("selectRangeDialog"));
    setControlId(this, IdDialog);
    setWindowTitle(editorText(texts, "IDS_SELECT_RANGE_CAPTION"));
    auto* form = new QFormLayout;
    m_start = addHexRow(form, this, IdStartLabel, editorText(texts, "IDS_SELECT_RANGE_START"), IdStart,
                        "selectRangeStart");

    // Each radio sits in the label column beside its box. Radios with the same parent are
    // auto-exclusive, so checking one unchecks the other.
    const auto choiceRow = [&](int choiceId, const char* key, int boxId, const char* name) {
        auto* choice = new QRadioButton(editorText(texts, key), this);
        setControlId(choice, choiceId);
        choice->setObjectName(QLatin1String(name) + QLatin1String("Choice"));
        choice->setAccessibleName(choice->text());
        auto* box = new CHexEdit(this);
        setControlId(box, boxId);
        box->setObjectName(QLatin1String(name));
        box->setAccessibleName(choice->text());
        form->addRow(choice, box);
        return std::pair{choice, box};
    };
    std::tie(m_byLength, m_length) =
        choiceRow(IdByLength, "IDS_SELECT_RANGE_LENGTH", IdLength, "selectRangeLength");
    std::tie(m_byEnd, m_end) = choiceRow(IdByEnd, "IDS_SELECT_RANGE_END", IdEnd, "selectRangeEnd");

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("selectRangeMessage"));
    setControlId(m_message, IdMessage);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_message->setAccessibleName(editorText(texts, "IDS_SELECT_RANGE_CAPTION"));
    m_message->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    setControlId(ok, 1);
    setControlId(cancel, 2);
    // The same words as the other editor dialogs' buttons.
    ok->setText(
        texts.languageString(QStringLiteral("IDD_136"), QStringLiteral("IDD_136_1"), QStringLiteral("OK")));
    cancel->setText(texts.languageString(QStringLiteral("IDD_136"), QStringLiteral("IDD_136_2"),
                                         QStringLiteral("Cancel")));
    ok->setAccessibleName(ok->text());
    cancel->setAccessibleName(cancel->text());
    // Goes to the overridden accept, which validates before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectRangeDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addWidget(buttons);

    // Only byLength's toggled is watched: checking byEnd unchecks byLength, which fires
    // toggled(false) and so calls setUseEnd(true).
    connect(m_byLength, &QRadioButton::toggled, this, [this](bool on) { setUseEnd(!on); });
    connect(m_length, &QLineEdit::textEdited, this, &CSelectRangeDlg::followLength);
    // A new start changes the derived value: in end mode the length is recomputed from the fixed
    // end, otherwise the end from the fixed length.
    connect(m_start, &QLineEdit::textEdited, this, [this] { usesEnd() ? followEnd() : followLength(); });
    connect(m_end, &QLineEdit::textEdited, this, &CSelectRangeDlg::followEnd);
    // Done after the connections, so this check's toggled already runs setUseEnd(false).
    m_byLength->setChecked(true);
    setRange(0, 1);
    m_start->selectAll();
    m_start->setFocus();
}

// E.g. start 0x100 and length 0x10 show end 0x10F. followLength runs before setUseEnd, so the end
// box already holds the derived end when length mode is chosen.
void CSelectRangeDlg::setRange(quint64 start, quint64 length)
{
    m_start->setValue(quint32(std::min<quint64>(start, 0xFFFFFFFFu)));
    m_length->setValue(quint32(std::min<quint64>(length, 0xFFFFFFFFu)));
    followLength();
    setUseEnd(false);
}

// Only the chosen box is enabled; the other just shows the derived value. Checking a radio that is
// already checked emits nothing, so the call through toggled does not loop.
void CSelectRangeDlg::setUseEnd(bool useEnd)
{
    m_byLength->setChecked(!useEnd);
    m_byEnd->setChecked(useEnd);
    m_length->setEnabled(!useEnd);
    m_end->setEnabled(useEnd);
}

bool CSelectRangeDlg::usesEnd() const
{
    return m_byEnd->isChecked();
}

quint64 CSelectRangeDlg::start() const
{
    return m_start->getValue();
}

// In end mode the end byte counts: start 0x10 and end 0x1F give 0x10. An end before the start
// gives 0, which problem reports on its own.
quint64 CSelectRangeDlg::length() const
{
    if (!usesEnd())
        return m_length->getValue();
    const quint64 end = m_end->getValue();
    return end < start() ? 0 : end - start() + 1;
}

// The checks run in order: end before start, zero length, then outside the buffer. The outside
// test compares length with m_size - start() only after start() < m_size holds, so nothing
// overflows. E.g. size 0x100, start 0xF0, length 0x20: 0x20 > 0x10, so the message reads F0, 10F
// and FF.
QString CSelectRangeDlg::problem() const
{
    if (usesEnd() && quint64(m_end->getValue()) < start())
        return editorText(m_texts, "IDS_SELECT_RANGE_END_BEFORE");
    const quint64 length = this->length();
    if (length == 0)
        return editorText(m_texts, "IDS_SELECT_RANGE_ZERO");
    if (start() >= m_size || length > m_size - start())
        return fill(editorText(m_texts, "IDS_SELECT_RANGE_OUTSIDE"),
                    {hex8(start()), hex8(start() + length - 1), hex8(m_size - 1)});
    return QString();
}

// Focus goes to the box in use, or to the start box when the start itself lies past the buffer's
// end.
void CSelectRangeDlg::accept()
{
    const QString why = problem();
    if (why.isEmpty()) {
        QDialog::accept();
        return;
    }
    m_message->setText(why);
    m_message->show();
    CHexEdit* box = usesEnd() ? m_end : m_length;
    if (start() >= m_size)
        box = m_start;
    box->setFocus();
    box->selectAll();
}

// E.g. start 0x10 and length 4 set the end to 0x13, capped at 0xFFFFFFFF. The message is hidden
// because the entries have changed.
void CSelectRangeDlg::followLength()
{
    // The other box shows what the chosen one gives; an empty range leaves it as it was.
    const quint64 length = m_length->getValue();
    if (length > 0)
        m_end->setValue(quint32(std::min<quint64>(start() + length - 1, 0xFFFFFFFFu)));
    m_message->hide();
}

// An end before the start leaves the length box as it was.
void CSelectRangeDlg::followEnd()
{
    const quint64 end = m_end->getValue();
    if (end >= start())
        m_length->setValue(quint32(std::min<quint64>(end - start() + 1, 0xFFFFFFFFu)));
    m_message->hide();
}

} // namespace kq
