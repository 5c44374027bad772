#pragma once

#include <QLineEdit>

namespace kq {

/// A one-line box for one unsigned 32-bit number in hexadecimal: it lets through only hex
/// digits (letters in upper case) and an optional leading "0x", in typing and in pasting, and
/// shows itself red on light green.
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

    /// Whether text may be pasted over the current selection.
    bool pasteAllowed(const QString& text) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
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
