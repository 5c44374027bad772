#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

class QTableView;

namespace kq {

class ChipCatalogue;
struct ChipRecord;

/// The rows of the chip search: every catalogue record whose name matches the filter, in file
/// order, duplicates included, in four columns (Name, Capacity, Manu, Type).
///
/// The model holds only the matching record indices. A new filter runs the matcher over the
/// names the catalogue already holds and refills the index list; no text is built until the
/// view asks for a visible cell, so a keystroke costs one pass of the matcher.
class ChipListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn,
        CapacityColumn,
        ManufacturerColumn,
        TypeColumn,
        ColumnCount
    };
    /// The record's index in the catalogue, for Qt::UserRole.
    static constexpr int RecordIndexRole = Qt::UserRole;

    explicit ChipListModel(const ChipCatalogue& catalogue, QObject* parent = nullptr);

    /// Lists the records whose name matches filter ('*' and '?' wildcards, any letter case).
    void setFilter(const QString& filter);
    /// Lists exactly these catalogue records, in the order given (the chips a detected ID may be);
    /// the filter becomes empty. A pointer that is not one of the catalogue's records is left out.
    void setRecords(const std::vector<const ChipRecord*>& records);
    const QString& filter() const { return m_filter; }

    /// The record shown in row, or nullptr for a row outside the list.
    const ChipRecord* recordAt(int row) const;
    /// The catalogue index of the record in row, or -1.
    int recordIndexAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const ChipCatalogue& m_catalogue;
    QString m_filter;
    std::vector<int> m_rows;
};

/// Shows model in list as the chip search shows chips: whole rows, one selected, not editable,
/// fixed row heights (a refill of thousands of rows measures none of them), the search's column
/// widths. Returns the width the list needs for every column beside its scroll bar.
int setUpChipTable(QTableView& list, ChipListModel* model);

} // namespace kq
