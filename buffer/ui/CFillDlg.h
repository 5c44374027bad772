#pragma once

#include <QDialog>

class QLabel;

namespace kq {

class CHexEdit;
class CMultiLanguage;

/// "Buffer Fill": address, length and data byte, in hexadecimal. OK closes the dialog only for a
/// range that lies inside the buffer and holds a byte at least; any other stays open with the
/// reason in the dialog's status line.
class CFillDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CFillDlg(const CMultiLanguage& texts, QWidget* parent = nullptr);

    void setValues(quint64 address, quint64 length, quint32 data);
    /// The size of the buffer the range must lie in.
    void setBufferSize(quint64 size) { m_size = size; }
    /// Whether address and length name bytes of the buffer.
    bool rangeFits() const;
    QString statusText() const;

    void accept() override;
    quint32 address() const;
    quint32 length() const;
    /// Only the lowest byte is used.
    quint32 data() const;

    CHexEdit* addressBox() const { return m_address; }
    CHexEdit* lengthBox() const { return m_length; }
    CHexEdit* dataBox() const { return m_data; }

private:
    CHexEdit* m_address;
    CHexEdit* m_length;
    CHexEdit* m_data;
    QLabel* m_status;
    const CMultiLanguage& m_texts;
    quint64 m_size = 0;
};

} // namespace kq
