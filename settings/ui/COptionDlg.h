#pragma once

#include <QDialog>
#include <QStringList>

class QDialogButtonBox;
class QPushButton;

namespace kq {

class CMultiLanguage;
class COptionOperationPage;
class COptionOtherPage;
class CTabCtrlSheet;
class SettingsStore;

/// The Options dialog (140): tabs "Auto Program" (141), pages the window adds (the hex editor's
/// page 146) and "Other" (151). There is no OK or Cancel: every change is stored when it is made
/// and announced through the signals below, which the window applies at once; "Close", Escape and
/// the window's close button only close. Run it modally (exec or open).
class COptionDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 140;

    COptionDlg(SettingsStore& settings, const CMultiLanguage& texts, QWidget* parent = nullptr);

    /// Adds a page before "Other", with title as its tab text. A page that carries its dialog
    /// number (kDialogNumberProperty) is translated by id with the dialog; page 146 also takes its
    /// tab title from the language. False when the sheet is full.
    bool addPage(QWidget* page, const QString& title);

    /// Texts of the dialog, its pages and its tabs from the current language. Also run when the
    /// dialog receives a LanguageChange event, so the window may send one to open dialogs.
    void applyLanguage();

    CTabCtrlSheet* sheet() const { return m_sheet; }
    COptionOperationPage* operationPage() const { return m_operationPage; }
    COptionOtherPage* otherPage() const { return m_otherPage; }
    QPushButton* closeButton() const;

signals:
    void autoSequenceChanged(const QStringList& steps);
    void soundChanged(bool on);
    void showOtpChanged(bool on);

protected:
    void changeEvent(QEvent* event) override;

private:
    const CMultiLanguage& m_texts;
    CTabCtrlSheet* m_sheet;
    COptionOperationPage* m_operationPage;
    COptionOtherPage* m_otherPage;
    QDialogButtonBox* m_buttons;
};

} // namespace kq
