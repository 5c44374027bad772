#pragma once

#include <QDialog>
#include <QString>

namespace kq {

class CMultiLanguage;
class PinoutView;
struct ChipRecord;

/// Pinout (dialog 143): how the chip sits in the programmer's socket, drawn by PinoutView with
/// the pin names of the chip's family. Without a chip, or for a type without a pin table, only the
/// package is shown. Fixed size; closes with OK, Enter, Escape or the close box. The picture's
/// accessible name and description say the same in words.
class CPinoutDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 143;

    CPinoutDlg(const ChipRecord* chip, const CMultiLanguage& texts, QWidget* parent = nullptr);
    ~CPinoutDlg() override;

    /// Takes the caption from the current language (also on a LanguageChange event).
    void applyLanguage();

    PinoutView* pinoutView() const { return m_view; }

protected:
    void changeEvent(QEvent* event) override;

private:
    const CMultiLanguage& m_texts;
    QString m_chipName; ///< "maker name", empty without a chip
    PinoutView* m_view;
};

} // namespace kq
