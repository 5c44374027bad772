#pragma once

#include <QStringList>
#include <QWidget>

class QListWidget;
class QPushButton;

namespace kq {

class CMultiLanguage;
class SettingsStore;

/// Options page 141 "Auto Program": the steps on the left, the Auto sequence on the right. Add (or
/// a double click on the left) appends the selected steps in list order, Delete (or a double click
/// on the right) removes the selected ones, Delete All empties the sequence; each change is stored
/// at once as setting "Auto" and announced.
class COptionOperationPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 141;

    COptionOperationPage(SettingsStore& settings, const CMultiLanguage& texts, QWidget* parent = nullptr);

    QStringList sequence() const;
    void applyLanguage();

    void addSelected();
    void deleteSelected();
    void deleteAll();

    QListWidget* stepList() const { return m_steps; }
    QListWidget* sequenceList() const { return m_sequence; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* deleteAllButton() const { return m_deleteAll; }

signals:
    void sequenceChanged(const QStringList& steps);

private:
    void save();

    SettingsStore& m_settings;
    const CMultiLanguage& m_texts;
    QListWidget* m_steps;
    QListWidget* m_sequence;
    QPushButton* m_add;
    QPushButton* m_delete;
    QPushButton* m_deleteAll;
};

} // namespace kq
