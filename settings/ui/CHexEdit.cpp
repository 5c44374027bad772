#include "settings/ui/CHexEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QValidator>

namespace kq {
namespace {

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

/// Shows every text the box gets in upper case, the "x" of a prefix small ("0x1F"): typed,
/// pasted, or set by its owner (a value read from Setting.ini). Filtering is the key handler's
/// work; this never refuses a text.
class UpperCaseHex final : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        Q_UNUSED(pos);
        input = input.toUpper();
        if (input.startsWith(QLatin1String("0X")))
            input[1] = QLatin1Char('x');
        return Acceptable;
    }
};

} // namespace

quint32 hexEditValue(const QString& text)
{
    qsizetype i = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? 2 : 0;
    quint64 value = 0;
    for (; i < text.size() && isHex(text[i]); ++i) {
        value = value << 4 | quint64(QString(text[i]).toUInt(nullptr, 16));
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return quint32(value);
}

CHexEdit::CHexEdit(QWidget* parent) : QLineEdit(parent)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Text, QColor(0xFF, 0x00, 0x00));
    pal.setColor(QPalette::Base, QColor(0xDB, 0xF7, 0xDC));
    setPalette(pal);
    setAcceptDrops(false);
    setValidator(new UpperCaseHex(this));
}

void CHexEdit::setValue(quint32 value)
{
    setText(QString::number(value, 16).toUpper());
}

quint32 CHexEdit::getValue() const
{
    return hexEditValue(text());
}

bool CHexEdit::hasPrefix() const
{
    const QString t = text();
    return t.size() >= 2 && (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X'));
}

int CHexEdit::selStart() const
{
    return hasSelectedText() ? selectionStart() : cursorPosition();
}

int CHexEdit::selEnd() const
{
    return hasSelectedText() ? selectionEnd() : cursorPosition();
}

bool CHexEdit::pasteAllowed(const QString& pasted) const
{
    const bool prefix = hasPrefix();
    if (prefix && selEnd() <= 1)
        return false;
    qsizetype i = 0;
    if (pasted.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        if (selStart() != 0 || (prefix && selEnd() < 2))
            return false;
        i = 2;
    } else if (pasted.startsWith(QLatin1Char('x'), Qt::CaseInsensitive)) {
        if (!text().startsWith(QLatin1Char('0')) || selStart() != 1)
            return false;
        i = 1;
    }
    for (; i < pasted.size(); ++i) {
        if (!isHex(pasted[i]))
            return false;
    }
    return true;
}

void CHexEdit::keyPressEvent(QKeyEvent* event)
{
    // QLineEdit::insert does not look at the read-only state: a read-only box (Go To's current
    // address) keeps only the keys that move, select and copy.
    if (isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const bool prefix = hasPrefix();
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        // Cutting part of the prefix would leave a text that is no number.
        if (prefix && hasSelectedText() && selStart() < 2 && selEnd() < 2)
            return;
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        if (mime && mime->hasText() && pasteAllowed(mime->text()))
            insert(mime->text());
        return;
    }
    switch (event->key()) {
    case Qt::Key_Delete:
        if (prefix && selStart() == 0 && selEnd() < 2)
            return;
        QLineEdit::keyPressEvent(event);
        return;
    case Qt::Key_Backspace:
        if (prefix && text().startsWith(QLatin1Char('0')) && selEnd() == 1)
            return;
        QLineEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    const QString typed = event->text();
    if (typed.size() != 1 || !typed[0].isPrint() ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QLineEdit::keyPressEvent(event); // navigation and other control keys
        return;
    }
    const QChar c = typed[0];
    if (prefix && selStart() <= 1 && selEnd() < 2)
        return;
    if ((c == QLatin1Char('x') || c == QLatin1Char('X')) && selStart() == 1 &&
        text().startsWith(QLatin1Char('0'))) {
        insert(QStringLiteral("x"));
        return;
    }
    if (isHex(c))
        insert(QString(c));
}

void CHexEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // An input method's text would bypass the key filter: it is taken as a paste would be, and
    // no composition is shown in the box.
    const QString commit = event->commitString();
    if (!isReadOnly() && !commit.isEmpty() && pasteAllowed(commit))
        insert(commit);
    event->accept();
}

void CHexEdit::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}

void CHexEdit::dropEvent(QDropEvent* event)
{
    event->ignore();
}

void CHexEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // No middle-button paste of the selection: it would pass unchecked.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

} // namespace kq
