#pragma once

#include "buffer/ValueCodec.h"

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace kq {

class CHexEditCtrl;
class CMultiLanguage;

/// The bytes at the editor's caret read as numbers: 8, 16, 32 and 64-bit integers, signed and
/// unsigned, and 32 and 64-bit floats, in the chosen byte order. A row whose value would run past
/// the buffer's end shows as not available.
///
/// Typing a number into a row and pressing Enter writes its bytes at the caret through the
/// editor (one undoable edit); a malformed or out-of-range number is refused with a message
/// below the rows and nothing changes. Escape puts the row back. It reads only the few bytes
/// at the caret, when the caret moves or those bytes change, never the whole buffer.
class CValueInspector : public QWidget
{
    Q_OBJECT

public:
    enum ControlId
    {
        IdOffset = 1300,
        IdLittleEndian = 1301,
        IdBigEndian = 1302,
        IdMessage = 1303,
        IdFirstLabel = 1310, ///< + the row's index in ValueCodec::kAllTypes
        IdFirstValue = 1320, ///< + the row's index in ValueCodec::kAllTypes
    };
    static constexpr int kRows = int(std::size(ValueCodec::kAllTypes));

    CValueInspector(CHexEditCtrl& editor, const CMultiLanguage& texts, QWidget* parent = nullptr);

    void applyLanguage();

    void setBigEndian(bool bigEndian);
    bool isBigEndian() const { return m_bigEndian; }

    /// The row of type (the value box) and the message line.
    QLineEdit* valueBox(ValueType type) const;
    QLabel* messageLabel() const { return m_message; }
    /// Writes text as the type at the caret, as Enter in its row does; false (with the message
    /// shown) when refused.
    bool commit(ValueType type, const QString& text);

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void bytesChanged(quint64 offset, quint64 length);
    void updateEditable();
    bool editable() const;
    void showMessage(const QString& text);
    int rowOf(ValueType type) const;

    CHexEditCtrl& m_editor;
    const CMultiLanguage& m_texts;
    bool m_bigEndian = false;
    bool m_editorGone = false;
    /// Bytes read at the caret (up to 8) and where from.
    quint64 m_address = 0;
    int m_available = 0;
    QLabel* m_offset;
    QRadioButton* m_little;
    QRadioButton* m_big;
    std::array<QLabel*, kRows> m_labels{};
    std::array<QLineEdit*, kRows> m_values{};
    QLabel* m_message;
};

} // namespace kq
