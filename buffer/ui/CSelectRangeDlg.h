#pragma once

#include <QDialog>

class QLabel;
class QRadioButton;

namespace kq {

class CHexEdit;
class CMultiLanguage;

/// "Select Range": a start address and either a length or an end address (the last byte, included),
/// in hexadecimal. OK checks the entries against the buffer's size and, for a range that is not
/// inside it, shows why in the dialog and stays open.
class CSelectRangeDlg : public QDialog
{
    Q_OBJECT

public:
    enum ControlId
    {
        IdDialog = 1330,
        IdStartLabel = 1331,
        IdStart = 1332,
        IdByLength = 1333,
        IdLength = 1334,
        IdByEnd = 1335,
        IdEnd = 1336,
        IdMessage = 1337,
    };

    CSelectRangeDlg(const CMultiLanguage& texts, quint64 bufferSize, QWidget* parent = nullptr);

    /// Shows start and length (and the end they give); the length box is the one used.
    void setRange(quint64 start, quint64 length);
    /// Whether the end box (rather than the length box) gives the range.
    void setUseEnd(bool useEnd);
    bool usesEnd() const;

    quint64 start() const;
    /// The length typed, or the one from start to the typed end.
    quint64 length() const;
    /// Why the entries give no range inside the buffer; empty when they do.
    QString problem() const;

    CHexEdit* startBox() const { return m_start; }
    CHexEdit* lengthBox() const { return m_length; }
    CHexEdit* endBox() const { return m_end; }
    QRadioButton* byLengthButton() const { return m_byLength; }
    QRadioButton* byEndButton() const { return m_byEnd; }
    QLabel* messageLabel() const { return m_message; }

    void accept() override;

private:
    void followLength();
    void followEnd();

    const CMultiLanguage& m_texts;
    quint64 m_size;
    CHexEdit* m_start;
    CHexEdit* m_length;
    CHexEdit* m_end;
    QRadioButton* m_byLength;
    QRadioButton* m_byEnd;
    QLabel* m_message;
};

} // namespace kq
