#pragma once

#include <QLineEdit>

namespace kq {

/// The program's hexadecimal entry box (the editor's dialogs, Buffer Setting, the encoder page):
/// it lets through only hex digits, always shown in upper case, and an optional leading "0x", in
/// typing and in pasting, and shows itself red on light green. getValue and setValue read and
/// write one unsigned 32-bit number; longer texts (the encoder's 64-bit code) are read by the
/// owner through text(), the box's maxLength limiting them.
class CHexEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit CHexEdit(QWidget* parent = nullptr);

    /// Upper-case hex without prefix or leading zeros; 0 shows as "0".
    void setValue(quint32 value);
    /// The text read as hex after an optional "0x", up to the first other character; 0 when it
    /// starts with none. More than eight digits read as 0xFFFFFFFF: a number too large for the
    /// box must not wrap around into a small one.
    quint32 getValue() const;

    /// Whether text may be pasted over the current selection (it is pasted in upper case).
    bool pasteAllowed(const QString& text) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool hasPrefix() const;
    int selStart() const;
    int selEnd() const;
};

/// The value of a hex text as CHexEdit reads it.
quint32 hexEditValue(const QString& text);

} // namespace kq
