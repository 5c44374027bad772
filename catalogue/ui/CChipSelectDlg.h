#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;

namespace kq {

class CMultiLanguage;
class ChipCatalogue;
class ChipListModel;
struct ChipRecord;

/// Chip search (dialog 142): a filter field with the wildcards '*' and '?', the list of matching
/// catalogue records (Name, Capacity, Manu, Type), "Select" and "Cancel". Every keystroke in the
/// filter refills the list. "Select" or a double click on a row takes that row's record and
/// closes the dialog; the caller then hands the record's three texts to the selection panel.
///
///     CChipSelectDlg dialog(catalogue, texts, this);
///     if (dialog.exec() == QDialog::Accepted && dialog.selectedChip())
///         panel->selectChip(chip->typeName, chip->manufacturer, chip->chipName);
class CChipSelectDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 142;

    CChipSelectDlg(const ChipCatalogue& catalogue, const CMultiLanguage& texts, QWidget* parent = nullptr);
    ~CChipSelectDlg() override;

    /// The record taken by "Select" or a double click; nullptr after "Cancel", the close box, or
    /// "Select" without a selected row.
    const ChipRecord* selectedChip() const { return m_selected; }

    /// Takes the dialog's texts from the current language (also on a LanguageChange event).
    void applyLanguage();

    QLineEdit* filterEdit() const { return m_filter; }
    QTableView* chipList() const { return m_list; }
    ChipListModel* chipModel() const { return m_model; }
    QPushButton* selectButton() const { return m_select; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent* event) override;
    /// Up, Down, Page Up and Page Down in the filter field move through the list, so a user can
    /// type and pick without leaving the field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillChipList(const QString& filter);
    void selectClicked();
    void rowDoubleClicked(const QModelIndex& index);
    void take(const ChipRecord* record);

    const CMultiLanguage& m_texts;
    const ChipRecord* m_selected = nullptr;

    QLabel* m_filterLabel;
    QLineEdit* m_filter;
    QLabel* m_wildcards;
    QTableView* m_list;
    ChipListModel* m_model;
    QPushButton* m_select;
    QPushButton* m_cancel;
};

} // namespace kq
