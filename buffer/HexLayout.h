#pragma once

#include "buffer/HexEditorSettings.h"

#include <QtGlobal>

namespace kq {

/// A place in the hex editor: a unit and the hex digit within it (0 = the most significant digit
/// shown). In the text pane the digit is always 0. Places compare unit first, then digit.
struct HexPosition
{
    quint64 unit = 0;
    int nibble = 0;
    auto operator<=>(const HexPosition&) const = default;
};

/// Anchor and end of a selection. Empty when both are equal; otherwise it covers the units from
/// the smaller to the larger unit index, both included (one unit when they differ in the digit
/// only).
struct HexSelection
{
    HexPosition anchor;
    HexPosition end;

    bool isEmpty() const { return anchor == end; }
    quint64 first() const { return std::min(anchor.unit, end.unit); }
    quint64 last() const { return std::max(anchor.unit, end.unit); }
    quint64 count() const { return isEmpty() ? 0 : last() - first() + 1; }
    bool contains(quint64 unit) const { return !isEmpty() && unit >= first() && unit <= last(); }
    void collapse(HexPosition at) { anchor = end = at; }
};

/// The arithmetic of the hex editor's table: units, rows, columns and sections, and where each
/// pane and each cell lies in pixels, for one set of settings, buffer size and character cell.
/// No widget is involved; x positions are from the left of the unscrolled table.
class HexLayout
{
public:
    HexLayout() = default;
    HexLayout(const HexEditorSettings& settings, quint64 bufferSize, int cellWidth, int cellHeight);

    const HexEditorSettings& settings() const { return m_settings; }
    quint64 bufferSize() const { return m_size; }
    int cellWidth() const { return m_cellW; }
    int cellHeight() const { return m_cellH; }

    int columns() const { return m_settings.columns; }
    int unitDigits() const { return m_settings.unitDigits; }
    int bytesPerUnit() const { return m_settings.bytesPerUnit(); }
    /// Whole units shown; a trailing partial unit is not shown.
    quint64 unitCount() const { return m_size / quint64(bytesPerUnit()); }
    /// Units the caret can stand on: a trailing partial unit counts.
    quint64 caretUnitCount() const;
    /// The last unit the caret can stand on (0 for an empty buffer).
    quint64 lastUnit() const;
    quint64 totalRows() const;
    quint64 rowOfUnit(quint64 unit) const { return unit / quint64(columns()); }
    int columnOfUnit(quint64 unit) const { return int(unit % quint64(columns())); }
    /// The first unit of a row.
    quint64 rowStart(quint64 row) const { return row * quint64(columns()); }

    int effAddressDigits() const { return m_size <= 65536 ? m_settings.addressDigits : 8; }
    /// The text pane exists only for BYTE units.
    bool asciiShown() const { return m_settings.showAscii && m_settings.unitDigits == 2; }

    int addressLeft() const { return 0; }
    int addressRight() const { return m_addressRight; }
    int dataLeft() const { return m_addressRight; }
    int dataRight() const { return m_dataRight; }
    int asciiLeft() const { return m_dataRight; }
    int asciiRight() const { return m_asciiRight; }
    /// Width of the whole table in cells, rounded up.
    int totalWidthCells() const;

    /// Cells from the data pane's left edge to the first digit of column j.
    int unitCell(int column) const;
    /// x of the first digit of column j, and of the text pane's character j.
    int unitX(int column) const { return dataLeft() + m_cellW * unitCell(column); }
    int asciiX(int column) const { return asciiLeft() + m_cellW * (column + 1); }
    /// Blank cells after column j: 0 after the row's last, 2 after each section, else 1.
    int gapAfter(int column) const;

    /// The column and digit under a fractional cell count p from the data pane's first digit
    /// cell (p = x / cellWidth - address cells + scroll - 1). A point in the blank right of a
    /// unit's digits belongs to the next unit (digit 0); the result may be columns() (past the
    /// row) or negative.
    struct DataHit
    {
        int column;
        int nibble;
    };
    DataHit dataHit(double p) const;

    /// Scroll-bar positions: a bar's range is an int, and a 4 GiB buffer in one column has more
    /// rows than that, so above kMaxBarRange top rows the bar moves in steps of several rows.
    static constexpr quint64 kMaxBarRange = 0x3FFFFFFF;
    /// The bar's maximum for top rows 0 ... maxTopRow.
    static int barMaximum(quint64 maxTopRow);
    static int barValue(quint64 topRow, quint64 maxTopRow);
    static quint64 rowForBarValue(int value, quint64 maxTopRow);

private:
    HexEditorSettings m_settings;
    quint64 m_size = 0;
    int m_cellW = 1;
    int m_cellH = 1;
    int m_addressRight = 0;
    int m_dataRight = 0;
    int m_asciiRight = 0;
};

} // namespace kq
