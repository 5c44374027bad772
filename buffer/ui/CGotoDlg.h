#pragma once

#include <QDialog>

namespace kq {

class CHexEdit;
class CMultiLanguage;

/// "Go To": the target address and, read-only, the caret's address, in hexadecimal.
class CGotoDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CGotoDlg(const CMultiLanguage& texts, QWidget* parent = nullptr);

    void setCurrentAddress(quint64 address);
    quint32 target() const;

    CHexEdit* targetBox() const { return m_target; }
    CHexEdit* currentBox() const { return m_current; }

private:
    CHexEdit* m_target;
    CHexEdit* m_current;
};

} // namespace kq
