/*
 * Presents catalogue records as a four-column table through m_rows, a list of indexes into the
 * catalogue's records vector. setFilter and setRecords rebuild that list inside a model reset, one
 * by name match and the other from given record pointers. recordAt and recordIndexAt map a view
 * row back to its record, returning nullptr or -1 outside the list. setUpChipTable configures a
 * QTableView for this model and returns the width it needs.
 */
#include "catalogue/ui/ChipListModel.h"

#include "catalogue/ChipCatalogue.h"
#include "catalogue/ChipText.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <array>

namespace kq {

ChipListModel::ChipListModel(const ChipCatalogue& catalogue, QObject* parent)
    : QAbstractTableModel(parent), m_catalogue(catalogue)
{
    setFilter(QString());
}

void ChipListModel::setFilter(const QString& filter)
{
    // The reset brackets the rebuild so attached views drop their old rows and selection.
    beginResetModel();
    m_filter = filter;
    m_rows.clear();
    const std::vector<ChipRecord>& records = m_catalogue.records();
    // The full record count is the upper bound on matches, so push_back never reallocates.
    m_rows.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Indexes are pushed in ascending order, so the rows keep catalogue order.
        if (matchChipName(m_filter, records[i].chipName))
            m_rows.push_back(int(i));
    }
    endResetModel();
}

void ChipListModel::setRecords(const std::vector<const ChipRecord*>& records)
{
    beginResetModel();
    // The filter is cleared because these rows no longer come from a filter.
    m_filter.clear();
    m_rows.clear();
    const std::vector<ChipRecord>& all = m_catalogue.records();
    // Rows follow the order of records. A pointer not found in the catalogue adds no row, and a
    // pointer given twice adds two rows. Each lookup is a linear scan.
    for (const ChipRecord* record : records) {
        // Compared as addresses, never subtracted: a foreign pointer must not become an index.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (&all[i] == record) {
                m_rows.push_back(int(i));
                break;
            }
        }
    }
    endResetModel();
}

const ChipRecord* ChipListModel::recordAt(int row) const
{
    const int index = recordIndexAt(row);
    return index < 0 ? nullptr : &m_catalogue.at(std::size_t(index));
}

int ChipListModel::recordIndexAt(int row) const
{
    // For example, row 5 of a three-row list, or row -1, gives -1.
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return -1;
    return m_rows[std::size_t(row)];
}

int ChipListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent has no child rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ChipListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ChipListModel::data(const QModelIndex& index, int role) const
{
    const ChipRecord* record = index.isValid() ? recordAt(index.row()) : nullptr;
    if (!record)
        return {};
    // RecordIndexRole answers the catalogue index, not the view row, for any column.
    if (role == RecordIndexRole)
        return recordIndexAt(index.row());
    // The accessible text is the same as the displayed text.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case NameColumn:
        return record->chipName;
    case CapacityColumn:
        return formatCapacityShort(record->capacity);
    case ManufacturerColumn:
        return record->manufacturer;
    case TypeColumn:
        return record->typeName;
    default:
        return {};
    }
}

QVariant ChipListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Fixed header texts: the column headers are not translated.
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case CapacityColumn:
        return QStringLiteral("Capacity");
    case ManufacturerColumn:
        return QStringLiteral("Manu");
    case TypeColumn:
        return QStringLiteral("Type");
    default:
        return {};
    }
}

int setUpChipTable(QTableView& list, ChipListModel* model)
{
    // The pixel widths of Name, Capacity, Manu and Type.
    static constexpr std::array kColumnWidths = {128, 100, 180, 180};
    list.setModel(model);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setShowGrid(true);
    list.setWordWrap(false);
    list.setTabKeyNavigation(false);
    list.setSortingEnabled(false);
    list.verticalHeader()->hide();
    list.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The rows have a fixed height of the font height plus 6 pixels, which CChipChoiceDlg reads
    // back to size its list.
    list.verticalHeader()->setDefaultSectionSize(list.fontMetrics().height() + 6);
    QHeaderView* header = list.horizontalHeader();
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // For example, a 1-pixel frame and a 16-pixel scroll bar give 2 + 16 + 588 = 606.
    int width = 2 * list.frameWidth() + list.verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < int(kColumnWidths.size()); ++column) {
        header->resizeSection(column, kColumnWidths[std::size_t(column)]);
        width += kColumnWidths[std::size_t(column)];
    }
    return width;
}

} // namespace kq
