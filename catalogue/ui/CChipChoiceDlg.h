#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <vector>

class QLabel;
class QModelIndex;
class QPushButton;
class QTableView;

namespace kq {

class CMultiLanguage;
class ChipCatalogue;
class ChipListModel;
struct ChipRecord;

/// The chips a detected ID may be (dialog 161). Several catalogue chips answer the same ID (a
/// chip and its successor, a die revision), and the ID alone cannot tell which of them sits in
/// the socket. The dialog lists them in the columns of the chip search (Name, Capacity, Manu,
/// Type), in catalogue order with the first chosen; "OK" or a double click takes the chosen
/// row, "Cancel" or the close box takes none, so the current chip stays.
class CChipChoiceDlg : public QDialog
{
    Q_OBJECT

public:
    enum ControlId
    {
        IdOk = 1,
        IdCancel = 2,
        IdPrompt = 1195,
        IdList = 1196,
    };
    static constexpr int kDialogNumber = 161;

    /// candidates are records of catalogue, which must outlive the dialog; id is the ID read.
    CChipChoiceDlg(const ChipCatalogue& catalogue, const std::vector<const ChipRecord*>& candidates,
                   const std::array<std::uint8_t, 3>& id, const CMultiLanguage& texts,
                   QWidget* parent = nullptr);
    ~CChipChoiceDlg() override;

    /// The record taken by "OK" or a double click; nullptr until then and after "Cancel".
    const ChipRecord* selectedChip() const { return m_selected; }

    /// Takes the dialog's texts from the current language (also on a LanguageChange event).
    void applyLanguage();

    QLabel* promptLabel() const { return m_prompt; }
    QTableView* chipList() const { return m_list; }
    ChipListModel* chipModel() const { return m_model; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void okClicked();
    void rowDoubleClicked(const QModelIndex& index);

    const CMultiLanguage& m_texts;
    std::array<std::uint8_t, 3> m_id;
    const ChipRecord* m_selected = nullptr;

    QLabel* m_prompt;
    QTableView* m_list;
    ChipListModel* m_model;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

} // namespace kq
