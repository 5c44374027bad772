/*
 * Computes the hex editor's table geometry from the settings, the buffer size and one character
 * cell. The constructor clamps the settings and fixes the pixel edges of the panes once. The other
 * methods derive units, rows, cell positions and hit tests from those stored values. The static
 * bar functions map between 64-bit row numbers and an int scroll range.
 */
#include "buffer/HexLayout.h"

#include <cmath>

namespace kq {

HexLayout::HexLayout(const HexEditorSettings& settings, quint64 bufferSize, int cellWidth, int cellHeight)
    : m_settings(settings), m_size(bufferSize), m_cellW(std::max(1, cellWidth)),
      m_cellH(std::max(1, cellHeight))
{
    // Clamping keeps columns, sectionSize and bytesPerUnit nonzero, because later methods divide
    // by them.
    m_settings.columns = std::max(1, m_settings.columns);
    m_settings.sectionSize = std::max(1, m_settings.sectionSize);
    if (m_settings.unitDigits != 4 && m_settings.unitDigits != 8)
        m_settings.unitDigits = 2;
    const int c = m_settings.columns;
    const int s = m_settings.sectionSize;
    // The address pane is its digits plus one and a half cells of margin: 8 digits with 10-pixel
    // cells give 95.
    m_addressRight = m_settings.showAddress ? effAddressDigits() * m_cellW + (3 * m_cellW) / 2 : 0;
    // Each unit takes its digits plus one blank, each section adds one blank, and one leading cell
    // is added. When sections divide the row evenly, the last section's extra blank is dropped.
    // For 16 columns, sections of 8 and BYTE units: 2 + 48 + 1 = 51, minus 1 gives 50.
    int dataCells = c / s + c * (m_settings.unitDigits + 1) + 1;
    if (c % s == 0)
        --dataCells;
    m_dataRight = m_addressRight + m_cellW * dataCells;
    m_asciiRight = asciiShown() ? m_dataRight + int((c + 1.5) * m_cellW + 1) : m_dataRight;
}

quint64 HexLayout::caretUnitCount() const
{
    const quint64 b = quint64(bytesPerUnit());
    // Rounds up: 11 bytes in WORD units give 6 caret units.
    return (m_size + b - 1) / b;
}

quint64 HexLayout::lastUnit() const
{
    const quint64 n = caretUnitCount();
    return n ? n - 1 : 0;
}

quint64 HexLayout::totalRows() const
{
    const quint64 rowBytes = quint64(columns()) * quint64(bytesPerUnit());
    return (m_size + rowBytes - 1) / rowBytes;
}

int HexLayout::totalWidthCells() const
{
    return (m_asciiRight + m_cellW - 1) / m_cellW;
}

int HexLayout::unitCell(int column) const
{
    // With BYTE units and sections of 8, column 8 starts at 24 + 1 + 1 = 26 cells.
    return column * (unitDigits() + 1) + column / m_settings.sectionSize + 1;
}

int HexLayout::gapAfter(int column) const
{
    if (column + 1 >= columns())
        return 0;
    return (column + 1) % m_settings.sectionSize == 0 ? 2 : 1;
}

HexLayout::DataHit HexLayout::dataHit(double p) const
{
    const int d = unitDigits();
    const int s = m_settings.sectionSize;
    // One section spans s units of d + 1 cells plus its extra blank: 25 cells for BYTE units in
    // sections of 8. So p = 25 gives g = 1, q = 0 and the hit (8, 0).
    const double group = s * (d + 1) + 1;
    const double g = std::floor(p / group);
    const double q = p - g * group;
    const int inGroup = int(q / (d + 1));
    // The point lies in the section's trailing blank, so it belongs to the first column of the
    // next section.
    if (inGroup >= s)
        return {int(g) * s + s, 0};
    const double offset = q - inGroup * (d + 1);
    const int column = int(g) * s + inGroup;
    // Up to half a cell past the last digit still hits that digit; anything further belongs to the
    // next unit.
    if (offset < d + 0.5)
        return {column, std::min(int(offset), d - 1)};
    return {column + 1, 0};
}

int HexLayout::barMaximum(quint64 maxTopRow)
{
    return int(std::min(maxTopRow, kMaxBarRange));
}

int HexLayout::barValue(quint64 topRow, quint64 maxTopRow)
{
    topRow = std::min(topRow, maxTopRow);
    if (maxTopRow <= kMaxBarRange)
        return int(topRow);
    // Above kMaxBarRange the row is scaled into the bar's range, so the bar's position is
    // proportional and several rows share one bar value.
    return int(std::llround(double(topRow) * double(kMaxBarRange) / double(maxTopRow)));
}

quint64 HexLayout::rowForBarValue(int value, quint64 maxTopRow)
{
    const quint64 v = quint64(std::max(0, value));
    if (maxTopRow <= kMaxBarRange)
        return std::min(v, maxTopRow);
    // This is the inverse scaling, clamped to maxTopRow; a bar value maps back to one row of its
    // group.
    return std::min(maxTopRow, quint64(std::llround(double(v) * double(maxTopRow) / double(kMaxBarRange))));
}

} // namespace kq
