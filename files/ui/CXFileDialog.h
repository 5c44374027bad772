#pragma once

#include "files/FolderHistory.h"

#include <QComboBox>
#include <QFileDialog>

class QLabel;
class QPushButton;

namespace kq {

class CMultiLanguage;

/// The drop-down of recently used folders in the file dialog's extra row.
class CHistoryCombo : public QComboBox
{
    Q_OBJECT

public:
    explicit CHistoryCombo(QWidget* parent = nullptr);

    /// Fills the list from history (which it loads), showing its current folder.
    void loadHistory(FolderHistory& history);
    /// Adds the shown text to history and writes it.
    bool saveHistory(FolderHistory& history);
    /// Empties the list and history's store.
    void clearHistory(FolderHistory& history);
    /// Shows history's entries, current one selected.
    void showHistory(const FolderHistory& history);
};

/// The program's file chooser: Qt's own file dialog (never the desktop's, which could not take the
/// extra row) with a row below it that remembers the folders the user worked in (panel
/// "XFILEDIALOG": label 1001, drop-down 1002, button 1003). Choosing a folder in the drop-down
/// goes there and keeps the typed file name; an accepted file puts its folder at the top of the
/// list, which is kept for the next run. A save dialog asks before replacing a file.
///
///     CXFileDialog dialog(CXFileDialog::Open, &texts, window);
///     dialog.setNameFilters(filters);
///     if (dialog.exec() == QDialog::Accepted) path = dialog.selectedFiles().value(0);
class CXFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    enum Mode
    {
        Open,
        Save,
    };
    enum ControlId
    {
        IdRecentLabel = 1001,
        IdRecentFolders = 1002,
        IdClearHistory = 1003,
    };
    static constexpr char kPanelName[] = "XFILEDIALOG";

    /// texts may be null; historyPath empty means FolderHistory::defaultFilePath().
    CXFileDialog(Mode mode, const CMultiLanguage* texts, QWidget* parent = nullptr,
                 const QString& historyPath = QString());

    CHistoryCombo* historyCombo() const { return m_combo; }
    const FolderHistory& history() const { return m_history; }
    /// The file name the user has typed (the name box's text).
    QString typedName() const;

    /// Goes to folder keeping the typed name; a folder that does not exist is ignored (false).
    bool goToFolder(const QString& folder);
    /// The Clear History button.
    void clearHistory();
    void retranslate();

protected:
    void changeEvent(QEvent* event) override;

private:
    void fileAccepted(const QString& path);

    const CMultiLanguage* m_texts;
    FolderHistory m_history;
    QWidget* m_panel = nullptr;
    QLabel* m_label = nullptr;
    CHistoryCombo* m_combo = nullptr;
    QPushButton* m_clear = nullptr;
};

} // namespace kq
