/*
 * Extends Qt's own file dialog with a row holding a recent-folder drop-down and a Clear History
 * button, both working on one FolderHistory that the dialog owns. The constructor loads the
 * history into the drop-down and opens the dialog in the history's current folder. Activating an
 * entry moves the dialog to that folder while keeping the typed file name, and an accepted file
 * adds its folder to the history, which the drop-down then shows and saves. CHistoryCombo only
 * mirrors the history's entries and current folder; loading, saving and clearing are done by the
 * history.
 */
#include "files/ui/CXFileDialog.h"

#include "settings/ui/InterfaceTranslation.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kq {

CHistoryCombo::CHistoryCombo(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(20);
}

void CHistoryCombo::loadHistory(FolderHistory& history)
{
    history.load();
    showHistory(history);
}

void CHistoryCombo::showHistory(const FolderHistory& history)
{
    // Blocks the combo's signals while it is refilled, so the clear and the index changes reach no
    // listener.
    const QSignalBlocker quiet(this);
    clear();
    addItems(history.entries());
    // indexOf gives -1 when the current folder is not listed; then the first entry is selected if
    // there is one, so entries {A, B} with current C show A.
    setCurrentIndex(int(history.entries().indexOf(history.current())));
    if (currentIndex() < 0 && count() > 0)
        setCurrentIndex(0);
}

bool CHistoryCombo::saveHistory(FolderHistory& history)
{
    // The result of the save is returned after the list is refreshed from the history.
    const bool saved = history.save(currentText());
    showHistory(history);
    return saved;
}

void CHistoryCombo::clearHistory(FolderHistory& history)
{
    history.clear();
    // Only the items are removed here; showHistory is not called.
    clear();
}

CXFileDialog::CXFileDialog(Mode mode, const CMultiLanguage* texts, QWidget* parent,
                           const QString& historyPath)
    : QFileDialog(parent), m_texts(texts),
      m_history(historyPath.isEmpty() ? FolderHistory::defaultFilePath() : historyPath)
{
    setObjectName(mode == Open ? QStringLiteral("openFileDialog") : QStringLiteral("saveFileDialog"));
    // The layout and the "fileNameEdit" child used below exist only in Qt's own widget dialog.
    setOption(QFileDialog::DontUseNativeDialog);
    // Descriptions such as "Hex Files[*.hex]" carry their patterns already.
    setOption(QFileDialog::HideNameFilterDetails);
    setAcceptMode(mode == Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Open accepts only an existing file; Save accepts any name.
    setFileMode(mode == Open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    setSizeGripEnabled(true);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QLatin1String(kPanelName));
    m_label = new QLabel(QStringLiteral("Recent &folders:"), m_panel);
    setControlId(m_label, IdRecentLabel);
    m_label->setObjectName(QStringLiteral("recentFoldersLabel"));
    m_combo = new CHistoryCombo(m_panel);
    setControlId(m_combo, IdRecentFolders);
    m_combo->setObjectName(QStringLiteral("recentFolders"));
    m_label->setBuddy(m_combo);
    m_clear = new QPushButton(QStringLiteral("Clear History"), m_panel);
    setControlId(m_clear, IdClearHistory);
    m_clear->setObjectName(QStringLiteral("clearHistory"));
    // Keeps Enter in the dialog from pressing Clear History.
    m_clear->setAutoDefault(false);

    auto* row = new QHBoxLayout(m_panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_label);
    row->addWidget(m_combo, 1);
    row->addWidget(m_clear);
    // Qt's own dialog lays itself out in a grid; the row goes below it across the full width, so
    // it follows the file-name field when the dialog is resized.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(m_panel, grid->rowCount(), 0, 1, grid->columnCount());
    else if (layout())
        layout()->addWidget(m_panel);

    connect(m_combo, &QComboBox::activated, this,
            [this](int index) { goToFolder(m_combo->itemText(index)); });
    connect(m_clear, &QPushButton::clicked, this, &CXFileDialog::clearHistory);
    connect(this, &QFileDialog::fileSelected, this, &CXFileDialog::fileAccepted);

    m_combo->loadHistory(m_history);
    if (!m_history.current().isEmpty())
        setDirectory(m_history.current());
    retranslate();
}

QString CXFileDialog::typedName() const
{
    // Looks up the name box by its object name in Qt's dialog; if none is found the typed name is
    // empty.
    const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return edit ? edit->text() : QString();
}

bool CXFileDialog::goToFolder(const QString& folder)
{
    // An empty or missing folder leaves the dialog's folder unchanged.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // The name is read before setDirectory, which may replace the box's text.
    const QString name = typedName();
    setDirectory(folder);
    // Changing folders may put a selected entry's name in the box: the user's own text wins.
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(name);
    return true;
}

void CXFileDialog::clearHistory()
{
    m_combo->clearHistory(m_history);
}

void CXFileDialog::fileAccepted(const QString& path)
{
    // Only the folder of the accepted file's absolute path is recorded.
    m_history.add(FolderHistory::folderOf(QFileInfo(path).absoluteFilePath()));
    // saveHistory saves the combo's current text, so the combo is first refreshed from the updated
    // history.
    m_combo->showHistory(m_history);
    m_combo->saveHistory(m_history);
}

void CXFileDialog::retranslate()
{
    if (m_texts)
        translateDialog(m_panel, *m_texts, QLatin1String(kPanelName));
    QString name = m_label->text();
    // The accessible name follows the translated label, with its '&' markers and outer blanks
    // removed.
    m_combo->setAccessibleName(name.remove(QLatin1Char('&')).trimmed());
}

void CXFileDialog::changeEvent(QEvent* event)
{
    // m_panel is null until the constructor has built the row, so an earlier language change is
    // only passed on.
    if (event->type() == QEvent::LanguageChange && m_panel)
        retranslate();
    QFileDialog::changeEvent(event);
}

} // namespace kq
