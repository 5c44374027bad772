#pragma once

#include <QDialog>

namespace kq {

class CHexEdit;
class CMultiLanguage;

/// "Buffer Fill": address, length and data byte, in hexadecimal.
class CFillDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CFillDlg(const CMultiLanguage& texts, QWidget* parent = nullptr);

    void setValues(quint64 address, quint64 length, quint32 data);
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
};

} // namespace kq
