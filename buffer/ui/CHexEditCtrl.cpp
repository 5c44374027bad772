/*
 * Draws a fixed-length byte buffer from BufferModel as rows of hex units beside an optional text
 * pane, and edits it. Every edit goes through the undo stack m_undo, after which a queued
 * bufferChanged is posted. The model's reset signal restarts the view, and its changed signal
 * repaints; both drop any compare marks. HexLayout turns the settings, buffer size and cell size
 * into geometry, and recomputeMetrics must run again after each settings, font or size change so
 * the caret, top row and scroll bars stay inside it. Keys pass through a chain of handlers, mouse
 * drags extend the selection, and commands run modal dialogs or a background export task.
 */
#include "buffer/ui/CHexEditCtrl.h"

#include "buffer/BufferExportTask.h"
#include "buffer/BufferModel.h"
#include "buffer/ByteFinder.h"
#include "buffer/ClipboardCodec.h"
#include "buffer/HexDigit.h"
#include "buffer/ui/CFillDlg.h"
#include "buffer/ui/CFindDlg.h"
#include "buffer/ui/CGotoDlg.h"
#include "buffer/ui/CReplaceDlg.h"
#include "buffer/ui/CSelectRangeDlg.h"
#include "files/ui/CXFileDialog.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "buffer/ui/DialogRows.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollBar>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <cstring>
#include <string.h>

namespace kq {
namespace {

/// Reports the caret's address and value to assistive technologies.
class HexEditAccessible : public QAccessibleWidget
{
public:
    explicit HexEditAccessible(CHexEditCtrl* editor) : QAccessibleWidget(editor, QAccessible::EditableText) {}
    QString text(QAccessible::Text t) const override
    {
        // Only the Value text is replaced, with the caret's address and unit value; every other
        // text comes from the widget as usual.
        if (t == QAccessible::Value)
            return static_cast<CHexEditCtrl*>(widget())->caretDescription();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* hexEditAccessibleFactory(const QString& className, QObject* object)
{
    // The factory is asked about every accessible object. It answers only for this editor's class
    // name and returns null for all others, so Qt builds its usual interfaces for them.
    if (className == QLatin1String("kq::CHexEditCtrl") && object && object->isWidgetType())
        return new HexEditAccessible(static_cast<CHexEditCtrl*>(object));
    return nullptr;
}

/// The clipboard entry of a copy: the private block is made at once (one copy of the bytes, so
/// later edits do not change what was copied); the hex text, three times as large, only when a
/// program asks for it, so copying a whole large buffer does not stall on text nobody reads.
class BufferMimeData : public QMimeData
{
public:
    // The block is the form copy() builds: four bytes of little-endian length, then the copied
    // bytes.
    explicit BufferMimeData(QByteArray block) : m_block(std::move(block)) {}

    QStringList formats() const override
    {
        return {QLatin1String(ClipboardCodec::kBinaryMimeType), QStringLiteral("text/plain")};
    }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    // Answers with the stored block for the private type, with hex text for text/plain, and with
    // an empty QVariant for any other type.
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (type == QLatin1String(ClipboardCodec::kBinaryMimeType))
            return m_block;
        if (type == QLatin1String("text/plain")) {
            // The hex text is built on the first request and kept in the mutable m_text for later
            // ones. fromRawData views the block past its 4-byte length prefix without copying it.
            if (m_text.isNull())
                m_text = ClipboardCodec::encodeHexText(
                    QByteArray::fromRawData(m_block.constData() + 4, m_block.size() - 4));
            return m_text;
        }
        return {};
    }

private:
    QByteArray m_block;
    mutable QByteArray m_text;
};

} // namespace

CHexEditCtrl::CHexEditCtrl(BufferModel& model, SettingsStore& settings, const CMultiLanguage& texts,
                           QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_store(settings), m_texts(texts), m_undo(model)
{
    // A function-local static runs the lambda once per process, so the factory is installed once
    // however many editors are created.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hexEditAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setObjectName(QStringLiteral("hexEdit"));
    setAccessibleName(QStringLiteral("Hex editor"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Colours before the stored ones apply: the desktop's own.
    const QPalette pal = palette();
    // Colours are stored as 0xBBGGRR, red in the low byte and blue in the high one; qcolour()
    // turns them back into QColor.
    const auto bgr = [](const QColor& c) { return std::uint32_t(c.red() | c.green() << 8 | c.blue() << 16); };
    m_settings.addressBack = m_settings.dataBack = m_settings.asciiBack = bgr(pal.color(QPalette::Button));
    m_settings.addressFore = m_settings.dataFore = m_settings.asciiFore =
        bgr(pal.color(QPalette::WindowText));

    // While a drag is outside the viewport, dragStep runs every 100 ms so the view keeps scrolling
    // toward the pointer.
    m_autoScroll.setInterval(100);
    connect(&m_autoScroll, &QTimer::timeout, this, &CHexEditCtrl::dragStep);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("hexEditMenu"));
    setControlId(m_menu, 132);
    // Adds one context-menu action wired to a slot. An id of 0 leaves the action without a control
    // id.
    const auto add = [this](const QString& text, int id, const QKeySequence& keys,
                            void (CHexEditCtrl::*slot)()) {
        QAction* action = m_menu->addAction(text);
        if (id > 0)
            setControlId(action, id);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut); // the keys themselves are handled below
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    m_copy =
        add(QStringLiteral("Copy(&C)"), IdCopy, QKeySequence(QStringLiteral("Ctrl+C")), &CHexEditCtrl::copy);
    m_paste = add(QStringLiteral("Paste(&V)"), IdPaste, QKeySequence(QStringLiteral("Ctrl+V")),
                  &CHexEditCtrl::paste);
    m_selectAll = add(QStringLiteral("Select all(&A)"), IdSelectAll, QKeySequence(QStringLiteral("Ctrl+A")),
                      &CHexEditCtrl::selectAll);
    m_menu->addSeparator();
    m_undoAction =
        add(QStringLiteral("Undo"), 0, QKeySequence(QStringLiteral("Ctrl+Z")), &CHexEditCtrl::undo);
    m_redoAction =
        add(QStringLiteral("Redo"), 0, QKeySequence(QStringLiteral("Ctrl+Y")), &CHexEditCtrl::redo);
    m_findAction =
        add(QStringLiteral("Find"), 0, QKeySequence(QStringLiteral("Ctrl+F")), &CHexEditCtrl::find);
    m_undoAction->setObjectName(QStringLiteral("hexEditUndo"));
    m_redoAction->setObjectName(QStringLiteral("hexEditRedo"));
    m_findAction->setObjectName(QStringLiteral("hexEditFind"));

    // A reset puts the caret, selection and scroll back to the start; a change only repaints the
    // viewport.
    connect(&m_model, &BufferModel::reset, this, &CHexEditCtrl::resetView);
    connect(&m_model, &BufferModel::changed, viewport(), qOverload<>(&QWidget::update));
    // Marks of a compare describe the bytes as they were: any change or a new buffer ends them.
    connect(&m_model, &BufferModel::reset, this, [this] { setDifferences(nullptr); });
    connect(&m_model, &BufferModel::changed, this, [this] { setDifferences(nullptr); });
    connect(&m_undo, &BufferUndoStack::stateChanged, this, &CHexEditCtrl::undoStateChanged);

    // applyLanguage sets the menu texts and the code page; resetView then builds the first layout
    // and announces the caret.
    applyLanguage();
    resetView();
}

CHexEditCtrl::~CHexEditCtrl() = default;

// ---- settings ---------------------------------------------------------------------------------

void CHexEditCtrl::applySettings(const HexEditorSettings& settings)
{
    // A new unit width makes the old caret and top row name different bytes, so both restart at
    // unit 0 in the data pane.
    const bool unitChanged = settings.unitDigits != m_settings.unitDigits;
    m_settings = settings;
    if (unitChanged) {
        m_topRow = 0;
        m_caret = {};
        m_selection.collapse(m_caret);
        m_asciiActive = false;
    }
    // The text pane can hold the caret only while it is shown and units are single bytes (two
    // digits). Otherwise the caret returns to the data pane on its first digit.
    if (m_asciiActive && !(m_settings.showAscii && m_settings.unitDigits == 2)) {
        m_asciiActive = false;
        m_caret.nibble = 0;
    }
    // The horizontal scroll restarts at 0, and recomputeMetrics rebuilds the layout, clamps the
    // top row and caret, and updates the bars.
    m_hScroll = 0;
    recomputeMetrics();
}

void CHexEditCtrl::setColumns(int columns)
{
    // The assert does not run in release builds; there, 0 becomes 1 column.
    Q_ASSERT_X(columns >= 0, "setColumns", "Value must be non-negative");
    HexEditorSettings s = m_settings;
    s.columns = std::max(1, columns);
    applySettings(s);
}

void CHexEditCtrl::setSectionSize(int size)
{
    // The assert does not run in release builds; there, any value below 1 becomes 1.
    Q_ASSERT_X(size > 0, "setSectionSize", "Value must be greater than 0");
    HexEditorSettings s = m_settings;
    s.sectionSize = std::max(1, size);
    applySettings(s);
}

void CHexEditCtrl::setUnitDigits(int digits)
{
    // In release builds any other width is refused and nothing changes.
    Q_ASSERT_X(digits == 2 || digits == 4 || digits == 8, "setUnitDigits", "Value must be 2, 4 or 8");
    if (digits != 2 && digits != 4 && digits != 8)
        return;
    HexEditorSettings s = m_settings;
    s.unitDigits = digits;
    applySettings(s);
    // A unit change puts the caret on unit 0 even when the width stays.
    m_topRow = 0;
    m_caret = {};
    m_selection.collapse(m_caret);
    m_asciiActive = false;
    // Metrics are recomputed a second time because the caret reset above comes after applySettings
    // has already laid out and clamped.
    recomputeMetrics();
}

void CHexEditCtrl::setShowAddress(bool show)
{
    HexEditorSettings s = m_settings;
    s.showAddress = show;
    applySettings(s);
}

void CHexEditCtrl::setAddressDigits(int digits)
{
    // Only 4 or 8 address digits are taken; other values leave the settings as they are.
    if (digits != 4 && digits != 8)
        return;
    HexEditorSettings s = m_settings;
    s.addressDigits = digits;
    applySettings(s);
}

void CHexEditCtrl::setShowAscii(bool show)
{
    HexEditorSettings s = m_settings;
    s.showAscii = show;
    // The nibble is reset before applySettings, which may move the caret out of a text pane that
    // is now hidden.
    m_caret.nibble = 0;
    applySettings(s);
    // The caret is then scrolled into view in the new layout.
    ensureCaretVisible();
    updateScrollBars();
}

void CHexEditCtrl::setShowUnicode(bool show)
{
    m_settings.showUnicode = show;
    // The layout is rebuilt with the current cell size, without recomputeMetrics, so the caret,
    // top row and scroll bars stay as they are.
    m_layout = HexLayout(m_settings, m_model.size(), m_layout.cellWidth(), m_layout.cellHeight());
    viewport()->update();
}

void CHexEditCtrl::setColour(Colour which, std::uint32_t bgr)
{
    // Only the low 24 bits, 0xBBGGRR, are kept.
    bgr &= 0xFFFFFF;
    switch (which) {
    case Colour::AddressBack:
        m_settings.addressBack = bgr;
        break;
    case Colour::AddressFore:
        m_settings.addressFore = bgr;
        break;
    case Colour::DataBack:
        m_settings.dataBack = bgr;
        break;
    case Colour::DataFore:
        m_settings.dataFore = bgr;
        break;
    case Colour::AsciiBack:
        m_settings.asciiBack = bgr;
        break;
    case Colour::AsciiFore:
        m_settings.asciiFore = bgr;
        break;
    }
    // As in setShowUnicode, the layout is rebuilt and repainted without moving the caret or the
    // scroll.
    m_layout = HexLayout(m_settings, m_model.size(), m_layout.cellWidth(), m_layout.cellHeight());
    viewport()->update();
}

std::uint32_t CHexEditCtrl::colour(Colour which) const
{
    switch (which) {
    case Colour::AddressBack:
        return m_settings.addressBack;
    case Colour::AddressFore:
        return m_settings.addressFore;
    case Colour::DataBack:
        return m_settings.dataBack;
    case Colour::DataFore:
        return m_settings.dataFore;
    case Colour::AsciiBack:
        return m_settings.asciiBack;
    case Colour::AsciiFore:
        return m_settings.asciiFore;
    }
    // Reached only for a value outside the enum.
    return 0;
}

void CHexEditCtrl::loadEditorSettings(bool useDefaults)
{
    const HexEditorSettings s = readEditorSettings(m_store, useDefaults, m_settings);
    const bool unitChanged = s.unitDigits != m_settings.unitDigits;
    applySettings(s);
    // applySettings has already reset the caret for a new unit width. setUnitDigits repeats that
    // reset after the layout is built, as it does when it is called directly.
    if (unitChanged)
        setUnitDigits(s.unitDigits);
}

void CHexEditCtrl::saveEditorSettings() const
{
    writeEditorSettings(m_store, m_settings);
}

void CHexEditCtrl::setReadOnly(bool readOnly)
{
    // readOnlyChanged is emitted only on a real change. A drag is ended whenever read-only is set,
    // even when it already was.
    const bool changed = m_readOnly != readOnly;
    m_readOnly = readOnly;
    if (readOnly)
        endDrag();
    if (changed)
        emit readOnlyChanged(readOnly);
}

void CHexEditCtrl::applyLanguage()
{
    translateMenu(m_menu, m_texts, 132);
    // Cut never applies: the buffer's length is fixed.
    m_undoAction->setText(editorText(m_texts, "IDS_HEXEDIT_UNDO"));
    m_redoAction->setText(editorText(m_texts, "IDS_HEXEDIT_REDO"));
    m_findAction->setText(editorText(m_texts, "IDS_HEXEDIT_FIND"));
    // The text pane's code page follows the interface language. A new code page needs only a
    // repaint, since the byte grid stays the same.
    const QByteArray page = CodePageText::codePageForLanguage(m_texts.languageName());
    if (page != m_codePage.codePage()) {
        m_codePage = CodePageText(page);
        viewport()->update();
    }
}

// ---- geometry and scrolling -------------------------------------------------------------------

void CHexEditCtrl::resetView()
{
    // A new buffer starts with the caret, selection and both scroll positions at 0 and any drag
    // ended. It then gets a fresh layout and a caret announcement.
    m_caret = {};
    m_selection.collapse(m_caret);
    m_topRow = 0;
    m_hScroll = 0;
    m_asciiActive = false;
    endDrag();
    recomputeMetrics();
    caretChanged();
}

void CHexEditCtrl::recomputeMetrics()
{
    const QFontMetrics metrics(font());
    // A cell is the width of '0' in the current font and its line height. Each is at least 1
    // pixel, so the divisions below never divide by 0.
    const int cellW = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    const int cellH = std::max(1, metrics.height());
    m_layout = HexLayout(m_settings, m_model.size(), cellW, cellH);
    // These count the whole rows and columns that fit, with at least one of each even in a tiny
    // viewport. Example: a 310-pixel-high viewport with 16-pixel lines gives 19 rows.
    m_visibleRows = std::max(1, viewport()->height() / cellH);
    m_visibleCols = std::max(1, viewport()->width() / cellW);
    // The top row is clamped before the caret, so ensureCaretVisible starts from a valid view.
    m_topRow = std::min(m_topRow, maxTopRow());
    clampCaret();
    ensureCaretVisible();
    updateScrollBars();
    viewport()->update();
}

quint64 CHexEditCtrl::maxTopRow() const
{
    // The last top row that still fills the viewport: 100 rows with 19 visible give 81, and fewer
    // rows than fit give 0.
    const quint64 rows = m_layout.totalRows();
    return rows > quint64(m_visibleRows) ? rows - quint64(m_visibleRows) : 0;
}

void CHexEditCtrl::setTopRow(quint64 row)
{
    row = std::min(row, maxTopRow());
    if (row == m_topRow)
        return;
    m_topRow = row;
    updateScrollBars();
    viewport()->update();
}

bool CHexEditCtrl::updateScrollBars()
{
    // m_updatingBars makes scrollContentsBy ignore the value changes made here, so m_topRow is not
    // rewritten from a rounded bar value.
    m_updatingBars = true;
    const quint64 maxTop = maxTopRow();
    QScrollBar* v = verticalScrollBar();
    // Qt bars hold int values, so HexLayout maps top rows onto a bar range capped at kMaxBarRange,
    // and the page step shrinks in the same ratio. Example: with maxTop at four times kMaxBarRange
    // and 20 visible rows, the page step is 5.
    v->setRange(0, HexLayout::barMaximum(maxTop));
    v->setPageStep(maxTop <= HexLayout::kMaxBarRange
                       ? m_visibleRows
                       : std::max(1, int(double(m_visibleRows) * HexLayout::kMaxBarRange / double(maxTop))));
    v->setSingleStep(1);
    v->setValue(HexLayout::barValue(m_topRow, maxTop));
    QScrollBar* h = horizontalScrollBar();
    // The widest layout minus the columns that fit gives the furthest horizontal scroll, and the
    // stored position is clamped into it.
    const int maxH = std::max(0, m_layout.totalWidthCells() - m_visibleCols);
    m_hScroll = std::clamp(m_hScroll, 0, maxH);
    h->setRange(0, maxH);
    h->setPageStep(m_visibleCols);
    h->setSingleStep(1);
    h->setValue(m_hScroll);
    m_updatingBars = false;
    return false;
}

void CHexEditCtrl::scrollContentsBy(int, int)
{
    // Runs when a bar moves. The top row is read back from the bar value through the same mapping,
    // and the pixel deltas are not used.
    if (m_updatingBars)
        return;
    m_topRow = HexLayout::rowForBarValue(verticalScrollBar()->value(), maxTopRow());
    m_hScroll = horizontalScrollBar()->value();
    viewport()->update();
}

bool CHexEditCtrl::ensureCaretVisible()
{
    const quint64 oldTop = m_topRow;
    const int oldH = m_hScroll;
    const quint64 row = m_layout.rowOfUnit(m_caret.unit);
    const quint64 rows = quint64(m_visibleRows);
    // A caret below the view becomes its bottom row, and one above becomes its top row. Example:
    // 19 visible rows, top 0, caret on row 25 give a top of 7.
    if (row >= m_topRow + rows)
        m_topRow = row - rows + 1;
    else if (row < m_topRow)
        m_topRow = row;
    m_topRow = std::min(m_topRow, maxTopRow());

    const int j = m_layout.columnOfUnit(m_caret.unit);
    const int cellW = m_layout.cellWidth();
    const int maxH = std::max(0, m_layout.totalWidthCells() - m_visibleCols);
    if (!m_asciiActive) {
        // Horizontal positions are in cells, counted from the pane's first cell a. When the unit's
        // end passes the right edge the view scrolls right; when its start lies left of the view
        // it scrolls left, and this second test wins when both hold.
        const int a = m_layout.dataLeft() / cellW;
        const int start = a + m_layout.unitCell(j) - 1;
        const int end = a + m_layout.unitCell(j) + m_layout.unitDigits();
        if (end > m_hScroll + m_visibleCols)
            m_hScroll = std::min(end - m_visibleCols, maxH);
        if (start < m_hScroll)
            m_hScroll = std::max(0, start);
    } else {
        // In the text pane each unit takes one cell, j cells after the pane's first cell, and the
        // same two tests keep it in view.
        const int a = m_layout.asciiLeft() / cellW;
        if (m_hScroll + m_visibleCols < j + a + 2)
            m_hScroll = std::min(j + a - m_visibleCols + 2, maxH);
        else if (j + a + 1 < m_hScroll)
            m_hScroll = j + a + 1;
    }
    // The bars are updated and the viewport repainted only after a real change. The result tells
    // dragStep whether the view moved.
    const bool changed = oldTop != m_topRow || oldH != m_hScroll;
    if (changed) {
        updateScrollBars();
        viewport()->update();
    }
    return changed;
}

void CHexEditCtrl::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    recomputeMetrics();
}

void CHexEditCtrl::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // A font change alters the cell size, so the layout is rebuilt.
    if (event->type() == QEvent::FontChange)
        recomputeMetrics();
}

// ---- caret and selection ----------------------------------------------------------------------

void CHexEditCtrl::clampCaret()
{
    // Keeps the caret on an existing unit. A data-pane drag past the last unit puts it on that
    // unit's last digit, so the drag still covers the whole last unit.
    const quint64 last = m_layout.lastUnit();
    if (m_caret.unit >= last) {
        if (m_caret.unit > last && m_dragging && !m_asciiActive)
            m_caret.nibble = m_layout.unitDigits() - 1;
        m_caret.unit = last;
    }
    // An empty buffer, and the text pane, keep the nibble at 0.
    if (m_caret.nibble < 0 || m_model.size() == 0)
        m_caret.nibble = 0;
    if (m_asciiActive)
        m_caret.nibble = 0;
}

void CHexEditCtrl::moveCaret(qint64 units)
{
    // A move back past unit 0 stops at 0 instead of wrapping the unsigned unit. A move forward
    // past the end is left to clampCaret.
    if (units < 0 && quint64(-units) > m_caret.unit)
        m_caret.unit = 0;
    else
        m_caret.unit += quint64(units);
    clampCaret();
    ensureCaretVisible();
}

void CHexEditCtrl::collapseSelection()
{
    clampCaret();
    m_selection.collapse(m_caret);
    viewport()->update();
}

void CHexEditCtrl::caretChanged()
{
    viewport()->update();
    const QString text = caretDescription();
    // Assistive tools are told only while one is active. The description is set either way, and
    // caretMoved carries the byte address.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, text);
        QAccessible::updateAccessibility(&event);
    }
    setAccessibleDescription(text);
    emit caretMoved(caretAddress());
}

quint64 CHexEditCtrl::selectionStart() const
{
    // Units are turned into bytes, and the start never passes the buffer's size. Example: with
    // 4-byte units and unit 3 first, the start is byte 12.
    const quint64 b = quint64(m_layout.bytesPerUnit());
    return std::min(m_model.size(), (m_selection.isEmpty() ? m_caret.unit : m_selection.first()) * b);
}

quint64 CHexEditCtrl::selectionLength() const
{
    if (m_selection.isEmpty())
        return 0;
    const quint64 b = quint64(m_layout.bytesPerUnit());
    const quint64 start = selectionStart();
    // A selection that reaches into a trailing partial unit is cut at the buffer's end. Example:
    // with 10 bytes and 4-byte units, selecting only unit 2 (from byte 8) gives 2 bytes, not 4.
    return std::min(m_model.size() - start, m_selection.count() * b);
}

QString CHexEditCtrl::caretDescription() const
{
    const quint64 size = m_model.size();
    const quint64 address = caretAddress();
    // An empty buffer, or a caret past the end, has no value to report.
    if (size == 0 || address >= size)
        return QStringLiteral("Empty buffer");
    // The unit's bytes are read little-endian, the last byte highest, and a partial unit at the
    // end uses only the bytes there. Example: bytes 34 12 in a 2-byte unit read as 1234.
    const int b = int(std::min<quint64>(quint64(m_layout.bytesPerUnit()), size - address));
    quint32 value = 0;
    for (int i = b - 1; i >= 0; --i)
        value = value << 8 | bytes()[address + quint64(i)];
    const QString addressText =
        QString::number(address, 16).toUpper().rightJustified(m_layout.effAddressDigits(), QLatin1Char('0'));
    const QString valueText = QString::number(value, 16).toUpper().rightJustified(2 * b, QLatin1Char('0'));
    return QStringLiteral("Address %1, value %2").arg(addressText, valueText);
}

const std::uint8_t* CHexEditCtrl::bytes() const
{
    return m_model.dataBuffer().constData();
}

bool CHexEditCtrl::canEdit() const
{
    // Edits need a non-empty, writable buffer that no worker holds busy.
    return !m_readOnly && !m_model.isBusy() && m_model.size() > 0;
}

void CHexEditCtrl::notifyBufferChanged()
{
    // bufferChanged is emitted through the event loop once the current handler returns, not from
    // inside the edit.
    QMetaObject::invokeMethod(this, &CHexEditCtrl::bufferChanged, Qt::QueuedConnection);
}

// ---- keys -------------------------------------------------------------------------------------

bool CHexEditCtrl::event(QEvent* event)
{
    // Keys the editor handles itself win over window shortcuts (the Edit menu's Ctrl+C and so on).
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is dropped so keypad keys match their main-keyboard twins; the handlers
        // below drop it the same way.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const int k = key->key();
        // These Ctrl letters are the ones handleCommandKey takes, Ctrl+X included.
        const bool ctrlLetter = mods == Qt::ControlModifier &&
                                (k == Qt::Key_A || k == Qt::Key_C || k == Qt::Key_V || k == Qt::Key_X ||
                                 k == Qt::Key_Z || k == Qt::Key_Y || k == Qt::Key_F || k == Qt::Key_H);
        const bool plain = mods == Qt::NoModifier || mods == Qt::ShiftModifier;
        // Enter, Escape, Tab and Backspace carry control characters: they stay the window's.
        const bool printable =
            !key->text().isEmpty() && key->text().at(0).unicode() > 31 && key->text().at(0).unicode() != 127;
        const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier) &&
                               (k == Qt::Key_Home || k == Qt::Key_End || k == Qt::Key_Z);
        // Accepting the override makes Qt deliver the key here as a KeyPress instead of firing a
        // window shortcut.
        if (ctrlLetter || ctrlShift ||
            (plain && (printable || k == Qt::Key_Delete || k == Qt::Key_Home || k == Qt::Key_End))) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void CHexEditCtrl::keyPressEvent(QKeyEvent* event)
{
    // With an empty buffer or a drag in progress, keys are ignored and go on to the parent.
    if (m_model.size() == 0 || m_dragging) {
        event->ignore();
        return;
    }
    // The handlers are tried in order, and the first that takes the key stops the chain. Typing
    // comes last, so Ctrl combinations and navigation keys never reach it.
    const bool used = handleCommandKey(event) || handleShiftKey(event) || handleControlKey(event) ||
                      handlePlainKey(event) || handleTyping(event);
    if (!used)
        QAbstractScrollArea::keyPressEvent(event);
}

bool CHexEditCtrl::handleCommandKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_A:
            selectAll();
            return true;
        case Qt::Key_C:
            copy();
            return true;
        case Qt::Key_V:
            paste();
            return true;
        case Qt::Key_X:
            return true; // no Cut: the buffer's length is fixed
        case Qt::Key_Z:
            undo();
            return true;
        case Qt::Key_Y:
            redo();
            return true;
        case Qt::Key_F:
            find();
            return true;
        case Qt::Key_H:
            replaceDialog();
            return true;
        default:
            break;
        }
    }
    // Ctrl+Shift+Z is a second key for redo. F3 repeats the last search forward, and Ctrl+Shift+F3
    // repeats it backward.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Z) {
        redo();
        return true;
    }
    if (mods == Qt::NoModifier && event->key() == Qt::Key_F3) {
        findNextCommand();
        return true;
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_F3) {
        findPreviousCommand();
        return true;
    }
    return false;
}

bool CHexEditCtrl::handleShiftKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Shift alone extends the selection. With Ctrl as well, only Home and End are taken; that
    // check comes after the switch.
    const bool ctrl = mods == (Qt::ShiftModifier | Qt::ControlModifier);
    if (mods != Qt::ShiftModifier && !ctrl)
        return false;
    const qint64 columns = m_layout.columns();
    const qint64 rows = m_visibleRows;
    // The anchor and end are read before the move. Home and End use them to tell whether the
    // moving end lies before or after the anchor.
    const HexPosition anchor = m_selection.anchor;
    const HexPosition end = m_selection.end;
    const bool wasEmpty = m_selection.isEmpty();
    const quint64 unit = m_caret.unit;
    const qint64 column = qint64(unit % quint64(columns));
    const bool otherRow = m_layout.rowOfUnit(anchor.unit) != m_layout.rowOfUnit(unit);
    qint64 move = 0;
    bool toStart = false;
    bool toEnd = false;
    switch (event->key()) {
    case Qt::Key_Left:
        move = -1;
        break;
    case Qt::Key_Right:
        move = 1;
        break;
    case Qt::Key_Up:
        move = -columns;
        break;
    case Qt::Key_Down:
        move = columns;
        break;
    case Qt::Key_PageUp:
        // From an empty selection a page moves one unit less. Example: 19 rows of 16 units move
        // 303 units the first time and 304 once a selection exists.
        move = -rows * columns + (wasEmpty ? 1 : 0);
        break;
    case Qt::Key_PageDown:
        move = rows * columns - (wasEmpty ? 1 : 0);
        break;
    case Qt::Key_Home:
        if (ctrl) {
            toStart = true;
            break;
        }
        if (!m_asciiActive)
            m_hScroll = 0;
        // Off column 0, Shift+Home goes to the row's first unit, or one unit further when a
        // forward selection started on another row. At column 0 it steps back a row, or one unit
        // when the end is after the anchor on a different unit.
        if (column != 0)
            move = end > anchor && otherRow ? -column - 1 : -column;
        else if (end < anchor)
            move = -columns;
        else
            move = end.unit != anchor.unit ? -1 : -columns;
        break;
    case Qt::Key_End:
        if (ctrl) {
            toEnd = true;
            break;
        }
        // Shift+End goes to the row's last unit, or on to the next row's first unit when a
        // backward selection started on another row. At the last column it steps one unit when
        // backward on a different unit, else a whole row.
        if (column != columns - 1)
            move = end < anchor && otherRow ? columns - column : columns - 1 - column;
        else if (end < anchor && end.unit != anchor.unit)
            move = 1;
        else
            move = columns;
        break;
    default:
        return false;
    }
    // Ctrl+Shift with any other key is refused here and goes on down the chain.
    if (ctrl && !toStart && !toEnd)
        return false;
    if (toStart)
        m_caret = {};
    else if (toEnd)
        m_caret = {m_layout.lastUnit(), 0};
    else
        moveCaret(move);
    // The nibble returns to 0 and only the end moves, so the anchor stays where the selection
    // began.
    m_caret.nibble = 0;
    clampCaret();
    ensureCaretVisible();
    m_selection.end = m_caret;
    viewport()->update();
    caretChanged();
    return true;
}

bool CHexEditCtrl::handleControlKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::ControlModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Home:
        m_caret = {};
        break;
    case Qt::Key_End:
        m_caret = {m_layout.lastUnit(), 0};
        break;
    case Qt::Key_Up:
        // Ctrl+Up and Ctrl+Down scroll by one row without moving the caret or the selection.
        setTopRow(m_topRow > 0 ? m_topRow - 1 : 0);
        return true;
    case Qt::Key_Down:
        setTopRow(m_topRow + 1);
        return true;
    case Qt::Key_Tab:
        // Ctrl+Tab switches panes, but only while the text pane is shown; the key is taken even
        // when it is not.
        if (m_layout.asciiShown()) {
            m_asciiActive = !m_asciiActive;
            m_caret.nibble = 0;
            ensureCaretVisible();
            viewport()->update();
            caretChanged();
        }
        return true;
    default:
        return false;
    }
    // Ctrl+Home and Ctrl+End move the caret and collapse the selection.
    ensureCaretVisible();
    collapseSelection();
    caretChanged();
    return true;
}

bool CHexEditCtrl::handlePlainKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier)
        return false;
    const qint64 columns = m_layout.columns();
    const qint64 column = qint64(m_caret.unit % quint64(columns));
    switch (event->key()) {
    case Qt::Key_Left:
        moveCaret(-1);
        break;
    case Qt::Key_Right:
        moveCaret(1);
        break;
    case Qt::Key_Up:
        moveCaret(-columns);
        break;
    case Qt::Key_Down:
        moveCaret(columns);
        break;
    case Qt::Key_PageUp:
        // Page keys move a full viewport of rows.
        moveCaret(-qint64(m_visibleRows) * columns);
        break;
    case Qt::Key_PageDown:
        moveCaret(qint64(m_visibleRows) * columns);
        break;
    case Qt::Key_Home:
        if (!m_asciiActive)
            m_hScroll = 0;
        moveCaret(-column);
        break;
    case Qt::Key_End:
        moveCaret(columns - 1 - column);
        break;
    case Qt::Key_Delete:
        // Delete with a selection writes zeros over the selected bytes through the undo stack, so
        // the length never changes. Without a selection it only collapses.
        if (!m_selection.isEmpty() && canEdit()) {
            if (m_undo.fill(selectionStart(), selectionLength(), 0) == BufferError::None)
                notifyBufferChanged();
        }
        break;
    // Backspace is taken so it never reaches the window, and it edits nothing.
    case Qt::Key_Backspace:
        break;
    default:
        return false;
    }
    // Every plain key ends with the nibble at 0, the bars updated, the selection collapsed onto
    // the caret and the caret announced.
    m_caret.nibble = 0;
    updateScrollBars();
    collapseSelection();
    caretChanged();
    return true;
}

bool CHexEditCtrl::handleTyping(QKeyEvent* event)
{
    const QString text = event->text();
    // Empty text, control characters, and keys with Ctrl, Alt or Meta are left for other handlers
    // and the window.
    if (text.isEmpty() || text[0].unicode() < 32 || text[0].unicode() == 127 ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false; // control characters (Enter, Escape) go on to the window
    if (!m_asciiActive) {
        // In the data pane only a single hex digit is typed. Multi-character text and non-hex
        // letters are taken and dropped.
        const int digit = text.size() == 1 ? hexDigitValue(text[0]) : -1;
        if (digit >= 0)
            typeHexDigit(digit);
        return true; // other characters are swallowed, never passed to the window
    }
    if (text[0].unicode() > 31)
        typeText(text);
    return true;
}

bool CHexEditCtrl::typeHexDigit(int digit)
{
    if (!canEdit())
        return false;
    const int b = m_layout.bytesPerUnit();
    const quint64 address = caretAddress();
    // A trailing partial unit can hold the caret but takes no digits: half a unit has no
    // value of its own to edit.
    if (address + quint64(b) > m_model.size())
        return false;
    m_selection.collapse(m_caret);
    QByteArray unitBytes = m_model.read(address, quint64(b));
    // One unit is read, changed and written back. Its bytes are assembled little-endian, the digit
    // under the caret is replaced, and the value is split again. Example: a 4-digit unit 1234 at
    // nibble 1, digit A: the shift is 8, giving 1A34.
    quint32 value = 0;
    for (int i = b - 1; i >= 0; --i)
        value = value << 8 | std::uint8_t(unitBytes[i]);
    const int shift = 4 * (m_layout.unitDigits() - 1 - m_caret.nibble);
    value = (value & ~(0xFu << shift)) | quint32(digit) << shift;
    for (int i = 0; i < b; ++i)
        unitBytes[i] = char(value >> (8 * i));
    if (m_undo.write(address, unitBytes) != BufferError::None)
        return false;
    // After the unit's last digit the caret moves to the next unit's first digit; at the last
    // unit, clampCaret holds it in place.
    if (++m_caret.nibble >= m_layout.unitDigits()) {
        m_caret.nibble = 0;
        moveCaret(1);
        m_caret.nibble = 0;
    }
    collapseSelection();
    caretChanged();
    notifyBufferChanged();
    return true;
}

bool CHexEditCtrl::typeText(const QString& text)
{
    if (!canEdit())
        return false;
    // Text is written in the text pane's code page, so one character may take more than one byte.
    const QByteArray encoded = m_codePage.encode(text);
    const quint64 address = caretAddress();
    // A character with no room for all its bytes is refused whole: nothing is written past the
    // end, and half a character would be a different one.
    if (encoded.isEmpty() || address >= m_model.size() || quint64(encoded.size()) > m_model.size() - address)
        return false;
    m_selection.collapse(m_caret);
    if (m_undo.write(address, encoded) != BufferError::None)
        return false;
    // The caret moves past the written bytes. The text pane exists only with one-byte units, so
    // each byte is one unit.
    moveCaret(encoded.size());
    collapseSelection();
    caretChanged();
    notifyBufferChanged();
    return true;
}

// ---- mouse ------------------------------------------------------------------------------------

CHexEditCtrl::Hit CHexEditCtrl::hitTest(QPoint point) const
{
    Hit hit;
    const int cellW = m_layout.cellWidth();
    const int cellH = m_layout.cellHeight();
    const qint64 columns = m_layout.columns();
    // The row is rounded down, so points above the viewport give negative rows. At the very top
    // they clamp to row 0, and on the last page points below the rows clamp to the last visible
    // row.
    qint64 r = qint64(std::floor(double(point.y()) / cellH));
    if (m_topRow == 0 && r < 0)
        r = 0;
    if (m_topRow + quint64(m_visibleRows) >= m_layout.totalRows() && r >= m_visibleRows)
        r = m_visibleRows - 1;
    // Adding the horizontal scroll turns x into a layout coordinate.
    const int x = point.x() + m_hScroll * cellW;
    // Outside a drag, a click right of the text pane hits nothing; during a drag every point maps
    // to a position.
    if (!m_dragging && x > m_layout.asciiRight()) {
        hit.valid = false;
        return hit;
    }
    // A drag stays in the pane where it began.
    hit.ascii = m_dragging ? m_dragInAscii : (m_layout.asciiShown() && x > m_layout.asciiLeft());
    const qint64 rowStart = (qint64(m_topRow) + r) * columns;
    qint64 column;
    int nibble = 0;
    bool before;
    if (hit.ascii) {
        // The -1 skips the cell in front of the pane's first character, and anything left of it
        // counts as before the row.
        column = qint64(std::floor(double(x - m_layout.asciiLeft()) / cellW)) - 1;
        before = column < 0;
    } else {
        const double p = double(x - m_layout.dataLeft()) / cellW - 1;
        const HexLayout::DataHit d = m_layout.dataHit(p);
        column = d.column;
        nibble = d.nibble;
        before = p <= 0;
    }
    const HexPosition anchor = m_selection.anchor;
    const qint64 plainUnit = rowStart + column;
    // Whether the point is at or before the anchor decides which side of a row edge a drag lands
    // on, so the selection either includes the unit there or stops short of it.
    const bool atOrBeforeAnchor = plainUnit < 0 || HexPosition{quint64(plainUnit), nibble} <= anchor;
    const int lastDigit = hit.ascii ? 0 : m_layout.unitDigits() - 1;
    qint64 unit;
    // Left of a row during a forward drag means the row above's last unit at its last digit;
    // otherwise it means the row's first unit.
    if (before) {
        if (m_dragging && !atOrBeforeAnchor) {
            unit = rowStart - 1;
            nibble = lastDigit;
        } else {
            unit = rowStart;
            nibble = 0;
        }
    } else if (column >= columns) {
        if (atOrBeforeAnchor) {
            unit = rowStart + columns;
            nibble = 0;
        } else {
            unit = rowStart + columns - 1;
            nibble = lastDigit;
        }
    } else {
        unit = plainUnit;
    }
    if (unit < 0) {
        unit = 0;
        nibble = 0;
    }
    const quint64 last = m_layout.lastUnit();
    // Past the last unit the position is the last unit, at its last digit while dragging, so a
    // drag takes that unit whole.
    if (quint64(unit) > last) {
        unit = qint64(last);
        nibble = m_dragging ? lastDigit : nibble;
    }
    hit.position = {quint64(unit), hit.ascii ? 0 : nibble};
    return hit;
}

void CHexEditCtrl::mousePressEvent(QMouseEvent* event)
{
    // Only the left button on a non-empty buffer places the caret; other presses go to the base
    // class.
    if (event->button() != Qt::LeftButton || m_model.size() == 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const Hit hit = hitTest(event->position().toPoint());
    if (!hit.valid)
        return;
    m_asciiActive = hit.ascii;
    m_caret = hit.position;
    clampCaret();
    // Shift moves only the end, extending the selection from the old anchor; a plain click starts
    // a new selection here.
    if (event->modifiers() & Qt::ShiftModifier)
        m_selection.end = m_caret;
    else
        m_selection.collapse(m_caret);
    // The drag keeps its pane; the auto-scroll timer starts only when the pointer leaves the
    // viewport.
    m_dragging = true;
    m_dragInAscii = hit.ascii;
    m_dragPoint = event->position().toPoint();
    viewport()->update();
    caretChanged();
}

void CHexEditCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_dragPoint = event->position().toPoint();
    // The timer runs only while the pointer is outside the viewport; inside it, pointer moves
    // alone update the selection.
    if (viewport()->rect().contains(m_dragPoint))
        m_autoScroll.stop();
    else if (!m_autoScroll.isActive())
        m_autoScroll.start();
    dragStep();
}

void CHexEditCtrl::dragStep()
{
    const Hit hit = hitTest(m_dragPoint);
    m_caret = hit.position;
    clampCaret();
    const bool scrolled = ensureCaretVisible();
    // Nothing repaints when the caret did not move and the view did not scroll.
    if (m_caret == m_selection.end && !scrolled)
        return;
    m_selection.end = m_caret;
    viewport()->update();
    caretChanged();
}

void CHexEditCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

// Left empty so that the second click of a double click neither moves the caret nor restarts the
// drag, as the base class would through mousePressEvent.
void CHexEditCtrl::mouseDoubleClickEvent(QMouseEvent*) {}

void CHexEditCtrl::endDrag()
{
    m_dragging = false;
    m_autoScroll.stop();
}

void CHexEditCtrl::wheelEvent(QWheelEvent* event)
{
    // Wheel deltas add up in steps of 120, so small touchpad steps count too. Each full step
    // scrolls two rows, and any remainder waits for the next event. Example: three events of 50
    // scroll 2 rows and keep 30.
    m_wheelDelta += event->angleDelta().y();
    while (m_wheelDelta >= 120) {
        m_wheelDelta -= 120;
        setTopRow(m_topRow > 2 ? m_topRow - 2 : 0);
    }
    while (m_wheelDelta <= -120) {
        m_wheelDelta += 120;
        setTopRow(m_topRow + 2);
    }
    event->accept();
}

void CHexEditCtrl::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void CHexEditCtrl::focusOutEvent(QFocusEvent* event)
{
    // Losing focus ends a drag, so the selection stops following the pointer.
    endDrag();
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void CHexEditCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    endDrag();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    const bool empty = m_model.size() == 0;
    // The enabled states are worked out each time the menu opens, from the buffer, selection,
    // clipboard and undo history.
    m_copy->setEnabled(!empty && !m_selection.isEmpty());
    m_paste->setEnabled(canEdit() && mime &&
                        (mime->hasFormat(QLatin1String(ClipboardCodec::kBinaryMimeType)) || mime->hasText()));
    m_selectAll->setEnabled(!empty);
    m_undoAction->setEnabled(canEdit() && m_undo.canUndo());
    m_redoAction->setEnabled(canEdit() && m_undo.canRedo());
    m_findAction->setEnabled(!empty);
    // A menu opened from the keyboard appears near the viewport's top-left, not at the pointer.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? viewport()->mapToGlobal(QPoint(5, 5))
                                                                     : event->globalPos();
    m_menu->popup(at);
}

// ---- commands ---------------------------------------------------------------------------------

void CHexEditCtrl::selectAll()
{
    if (m_model.size() == 0)
        return;
    // The caret goes to the start, and the selection runs from unit 0 to the last unit.
    m_caret = {};
    m_selection.anchor = {};
    m_selection.end = {m_layout.lastUnit(), 0};
    ensureCaretVisible();
    viewport()->update();
    caretChanged();
}

void CHexEditCtrl::copy()
{
    if (m_model.size() == 0 || m_selection.isEmpty())
        return;
    const quint64 length = selectionLength();
    QByteArray block;
    try {
        // The block holds 4 bytes of length and then the selected bytes.
        block = QByteArray(qsizetype(4 + length), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return; // no memory for the copy: the clipboard keeps what it had
    }
    // The length goes into the first four bytes little-endian, and the bytes are read straight in
    // after it. A failed read leaves the clipboard as it was.
    qToLittleEndian(quint32(length), block.data());
    if (m_model.read(selectionStart(), length, reinterpret_cast<std::uint8_t*>(block.data()) + 4) !=
        BufferError::None)
        return;
    auto* mime = new BufferMimeData(std::move(block));
    // The clipboard takes ownership of the mime data.
    QApplication::clipboard()->setMimeData(mime);
}

void CHexEditCtrl::paste()
{
    if (!canEdit())
        return;
    const std::optional<QByteArray> pasted = clipboardBytes();
    if (!pasted || pasted->isEmpty())
        return;
    const quint64 b = quint64(m_layout.bytesPerUnit());
    quint64 length = quint64(pasted->size());
    // With a selection the paste starts at its first unit and is cut to its length. Without one it
    // starts at the caret. Either way it is cut at the buffer's end and never grows the buffer.
    if (!m_selection.isEmpty()) {
        m_caret = {m_selection.first(), 0};
        length = std::min(length, selectionLength());
        m_selection.collapse(m_caret);
    }
    const quint64 start = caretAddress();
    if (start >= m_model.size())
        return;
    length = std::min(length, m_model.size() - start);
    if (length == 0 || m_undo.write(start, pasted->left(qsizetype(length))) != BufferError::None)
        return;
    notifyBufferChanged();
    // The caret moves to the unit after the pasted bytes, or to the last byte's unit when the
    // paste reached the end. Example: 2-byte units and 3 bytes pasted at byte 4 put the caret on
    // unit 3.
    m_caret = {std::min(start + length, m_model.size() - 1) / b, 0};
    clampCaret();
    ensureCaretVisible();
    collapseSelection();
    caretChanged();
}

std::optional<QByteArray> CHexEditCtrl::clipboardBytes()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime)
        return std::nullopt;
    // Our own copy first: its bytes are exact in either pane.
    if (mime->hasFormat(QLatin1String(ClipboardCodec::kBinaryMimeType))) {
        if (auto block =
                ClipboardCodec::decodeBinary(mime->data(QLatin1String(ClipboardCodec::kBinaryMimeType))))
            return block;
    }
    if (!mime->hasText())
        return std::nullopt;
    const QString text = mime->text();
    if (text.isEmpty())
        return std::nullopt;
    // In the data pane a hex text means its bytes; any other text, and every text in the text
    // pane, goes in as the code page shown writes it.
    if (!m_asciiActive) {
        // A hex text that decodes to nothing falls through to the code page.
        if (auto hex = ClipboardCodec::decodeHexText(text); hex && !hex->isEmpty())
            return hex;
    }
    const QByteArray encoded = m_codePage.encode(text);
    // Text the code page cannot write gives an empty result, so the note is shown and nothing is
    // pasted.
    if (encoded.isEmpty()) {
        note(editorText(m_texts, "IDS_FIND_NO_ENCODING"));
        return std::nullopt;
    }
    return encoded;
}

void CHexEditCtrl::note(const QString& text)
{
    // m_findNote keeps the text so the dialogs can show it on their status line.
    m_findNote = text;
    emit statusMessage(text);
}

void CHexEditCtrl::undo()
{
    if (!canEdit())
        return;
    std::uint64_t offset = 0, length = 0;
    // After an undo the caret moves to the first unit the restored range touches. A failure or an
    // empty range changes nothing.
    if (m_undo.undo(&offset, &length) == BufferError::None && length > 0) {
        m_caret = {offset / quint64(m_layout.bytesPerUnit()), 0};
        ensureCaretVisible();
        collapseSelection();
        caretChanged();
        notifyBufferChanged();
    }
}

void CHexEditCtrl::redo()
{
    if (!canEdit())
        return;
    std::uint64_t offset = 0, length = 0;
    if (m_undo.redo(&offset, &length) == BufferError::None && length > 0) {
        m_caret = {offset / quint64(m_layout.bytesPerUnit()), 0};
        ensureCaretVisible();
        collapseSelection();
        caretChanged();
        notifyBufferChanged();
    }
}

bool CHexEditCtrl::fillBuffer(quint64 address, quint64 length, std::uint8_t value)
{
    const quint64 size = m_model.size();
    // The range must lie inside the buffer. This method repaints, but leaves posting bufferChanged
    // to its caller.
    if (size == 0 || !canEdit() || address >= size || length > size - address)
        return false;
    if (m_undo.fill(address, length, value) != BufferError::None)
        return false;
    viewport()->update();
    return true;
}

void CHexEditCtrl::fillDialog()
{
    if (m_model.size() == 0 || !canEdit())
        return;
    CFillDlg dialog(m_texts, this);
    // The dialog is told the buffer's size so it can check the range against it.
    dialog.setBufferSize(m_model.size());
    // The selection, or else the whole buffer (from byte 0, wherever the caret stands).
    if (m_selection.isEmpty())
        dialog.setValues(0, m_model.size(), 0xFF);
    else
        dialog.setValues(selectionStart(), selectionLength(), 0xFF);
    // The dialog accepts only a range inside the buffer.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Only the low byte of the dialog's value is written.
    if (fillBuffer(dialog.address(), dialog.length(), std::uint8_t(dialog.data() & 0xFF)))
        notifyBufferChanged();
}

void CHexEditCtrl::swapBytes()
{
    if (m_model.size() == 0 || !canEdit())
        return;
    // The length is rounded down to an even number: 7 bytes give 6, leaving the last byte out.
    if (m_undo.swap(0, m_model.size() & ~quint64(1)) == BufferError::None) {
        viewport()->update();
        notifyBufferChanged();
    }
}

bool CHexEditCtrl::goTo(quint64 address)
{
    // An address outside the buffer is refused. A valid one puts the caret on its unit's first
    // digit.
    if (address >= m_model.size())
        return false;
    m_caret = {address / quint64(m_layout.bytesPerUnit()), 0};
    clampCaret();
    // A jump starts a new selection at the new caret: Shift+arrow after it selects from here,
    // never from where the caret was before.
    m_selection.collapse(m_caret);
    ensureCaretVisible();
    updateScrollBars();
    viewport()->update();
    setFocus(Qt::OtherFocusReason);
    caretChanged();
    return true;
}

void CHexEditCtrl::setDifferences(std::shared_ptr<const ByteDiff> diff)
{
    // Clearing when nothing is marked returns at once, so edits do not emit differencesChanged
    // every time.
    if (!diff && !m_diff)
        return;
    m_diff = std::move(diff);
    viewport()->update();
    emit differencesChanged(m_diff != nullptr);
}

bool CHexEditCtrl::unitDiffers(quint64 unit) const
{
    if (!m_diff)
        return false;
    // The unit counts as differing when the range rangeFrom gives for its first byte begins before
    // the unit's end.
    const quint64 first = unit * quint64(m_layout.bytesPerUnit());
    const std::size_t i = m_diff->rangeFrom(first);
    return i < m_diff->ranges().size() &&
           m_diff->ranges()[i].offset < first + quint64(m_layout.bytesPerUnit());
}

bool CHexEditCtrl::goToDifference(bool forward)
{
    if (!m_diff || m_diff->isEmpty() || m_model.size() == 0)
        return false;
    const quint64 bpu = quint64(m_layout.bytesPerUnit());
    const quint64 unitStart = caretAddress();
    // From the unit's last byte forward, from its first byte back: a difference inside the
    // caret's own unit is never the next one.
    const std::optional<std::uint64_t> target =
        forward ? m_diff->next(unitStart + bpu - 1, true) : m_diff->previous(unitStart, true);
    return target && goTo(*target);
}

void CHexEditCtrl::goToDialog()
{
    CGotoDlg dialog(m_texts, this);
    dialog.setCurrentAddress(caretAddress());
    // The target is a 32-bit value, and goTo refuses it when it lies past the buffer's end.
    if (dialog.exec() == QDialog::Accepted)
        goTo(dialog.target());
}

bool CHexEditCtrl::findNext(const QByteArray& pattern, bool forward)
{
    return findNextIn(pattern, forward, 0, m_model.size());
}

void CHexEditCtrl::selectMatch(quint64 offset, quint64 length)
{
    const quint64 b = quint64(m_layout.bytesPerUnit());
    const quint64 first = offset / b;
    // The match's first and last bytes give the units. Example: 4-byte units and 6 bytes from byte
    // 10 cover units 2 to 3. m_matchAt and m_matchLength record the match for replaceNext.
    const quint64 last = (offset + length - 1) / b;
    m_selection.anchor = {first, 0};
    // A match inside one unit still shows as a selection: the end differs in the digit.
    m_selection.end = last == first ? HexPosition{first, 1} : HexPosition{last, 0};
    m_caret = {first, 0};
    m_matchAt = offset;
    m_matchLength = length;
    ensureCaretVisible();
    viewport()->update();
    caretChanged();
}

bool CHexEditCtrl::findNextIn(const QByteArray& pattern, bool forward, quint64 begin, quint64 end)
{
    const quint64 size = m_model.size();
    end = std::min(end, size);
    if (pattern.isEmpty() || size == 0 || begin >= end)
        return false;
    // The pattern is kept for F3 even when nothing is found.
    m_findPattern = pattern;
    const quint64 b = quint64(m_layout.bytesPerUnit());
    // With a selection the search position is its first byte. A forward search then starts one
    // byte later, so the match already selected is not found again.
    const quint64 here = m_selection.isEmpty() ? caretAddress() : m_selection.first() * b;
    const quint64 length = end - begin;
    const std::uint8_t* base = bytes() + begin;
    std::optional<std::uint64_t> hit;
    bool wrapped = false;
    if (forward) {
        quint64 from = m_selection.isEmpty() ? here : here + 1;
        if (from < begin || from > end)
            from = begin; // the caret outside the range: from its start, nothing passed yet
        hit = ByteFinder::find(base, length, pattern, from - begin, true, true);
        // A forward hit below the start position means the search came round from the range's end.
        wrapped = hit && *hit + begin < from;
    } else if (here > begin && here <= end) {
        // A backward search starts one byte before the position, and a hit above that start means
        // it came round from the range's end.
        const quint64 from = here - 1 - begin;
        hit = ByteFinder::find(base, length, pattern, from, false, true);
        wrapped = hit && *hit > from;
    } else {
        // At the range's first byte (or outside it): the search goes on from its end.
        hit = ByteFinder::find(base, length, pattern, length, false, false);
        wrapped = here == begin;
    }
    if (!hit) {
        note(editorText(m_texts, "IDS_FIND_NOT_FOUND"));
        return false;
    }
    selectMatch(*hit + begin, quint64(pattern.size()));
    // The note is cleared when the search did not come round. A search in a selection reports that
    // it went round the selection; a search of the whole buffer reports which end it passed.
    if (!wrapped)
        note(QString());
    else if (begin != 0 || end != size)
        note(editorText(m_texts, "IDS_FIND_WRAPPED_SELECTION"));
    else
        note(editorText(m_texts, forward ? "IDS_FIND_WRAPPED_END" : "IDS_FIND_WRAPPED_START"));
    return true;
}

void CHexEditCtrl::find()
{
    if (m_model.size() == 0)
        return;
    CFindDlg dialog(m_texts, m_codePage, this);
    // The dialog opens with the last input and mode. Each request saves them, searches, and shows
    // the resulting note in the dialog.
    dialog.setInput(m_findInput, m_findText);
    connect(&dialog, &CFindDlg::findRequested, this,
            [this, &dialog](const QByteArray& pattern, bool forward) {
                m_findInput = dialog.input();
                m_findText = dialog.isText();
                findNext(pattern, forward);
                dialog.showStatus(m_findNote);
            });
    dialog.exec();
    // Saving again on close keeps what was typed even when no search ran.
    m_findInput = dialog.input();
    m_findText = dialog.isText();
}

void CHexEditCtrl::findNextCommand()
{
    // F3 with no pattern yet opens the Find dialog instead.
    if (m_findPattern.isEmpty())
        find();
    else
        findNext(m_findPattern, true);
}

void CHexEditCtrl::findPreviousCommand()
{
    if (m_findPattern.isEmpty())
        find();
    else
        findNext(m_findPattern, false);
}

bool CHexEditCtrl::replaceNext(const QByteArray& pattern, const QByteArray& replacement, quint64 begin,
                               quint64 end)
{
    // The replacement must be exactly as long as the pattern, because the buffer's length is
    // fixed.
    if (pattern.isEmpty() || pattern.size() != replacement.size() || !canEdit())
        return false;
    end = std::min(end, m_model.size());
    const quint64 n = quint64(pattern.size());
    const quint64 b = quint64(m_layout.bytesPerUnit());
    // Only the match the last search selected is replaced, and only while it still is one.
    const bool onMatch = m_matchLength == n && !m_selection.isEmpty() &&
                         m_selection.first() == m_matchAt / b && m_matchAt >= begin && m_matchAt + n <= end &&
                         m_model.read(m_matchAt, n) == pattern;
    bool replaced = false;
    if (onMatch) {
        if (m_undo.write(m_matchAt, replacement) != BufferError::None)
            return false;
        replaced = true;
        notifyBufferChanged();
        // The next search starts behind the replaced bytes.
        m_caret = {std::min(m_matchAt + n, m_model.size() - 1) / b, 0};
        m_selection.collapse(m_caret);
        m_matchLength = 0;
    }
    // In either case the next match in the range is searched for and selected. The result tells
    // only whether a replacement was written.
    findNextIn(pattern, true, begin, end);
    return replaced;
}

qint64 CHexEditCtrl::replaceAll(const QByteArray& pattern, const QByteArray& replacement, quint64 begin,
                                quint64 end)
{
    if (pattern.isEmpty() || pattern.size() != replacement.size() || !canEdit())
        return -1;
    end = std::min(end, m_model.size());
    if (begin >= end) {
        note(editorText(m_texts, "IDS_FIND_NOT_FOUND"));
        return 0;
    }
    const auto n = std::uint64_t(pattern.size());
    // Sparse matches: the history keeps only the replaced bytes and their offsets. Dense ones
    // (the offsets would outweigh the bytes they cover) keep the range as one block instead.
    const std::size_t sparseLimit = std::size_t(std::max<std::uint64_t>(1, (end - begin) / (n + 8)));
    // Example: 1000 bytes and a 2-byte pattern allow 100 hits written one by one. More hits than
    // sparseLimit switch to the block path below.
    std::vector<std::uint64_t> hits = ByteFinder::findAll(bytes(), begin, end, pattern, sparseLimit);
    if (hits.empty()) {
        note(editorText(m_texts, "IDS_FIND_NOT_FOUND"));
        return 0;
    }
    qint64 count = 0;
    BufferError e;
    if (hits.size() <= sparseLimit) {
        e = m_undo.writeAt(hits, replacement);
        count = qint64(hits.size());
    } else {
        const std::uint64_t first = hits.front();
        // The offsets are released before the block rewrite, since that path does not use them.
        hits = {};
        // The block path rewrites from the first hit to the range's end in one modify call. It
        // scans with memmem and resumes after each replaced match, so matches never overlap.
        // Example: pattern AA in AAA replaces only the first two bytes.
        e = m_undo.modify(first, end - first, [&](std::uint8_t* base) {
            std::uint8_t* at = base;
            std::uint8_t* const stop = base + (end - first);
            while (std::uint64_t(stop - at) >= n) {
                void* hit = memmem(at, std::size_t(stop - at), pattern.constData(), std::size_t(n));
                if (!hit)
                    break;
                at = static_cast<std::uint8_t*>(hit);
                std::memcpy(at, replacement.constData(), std::size_t(n));
                at += n;
                ++count;
            }
        });
    }
    if (e != BufferError::None)
        return -1;
    // The recorded match is dropped, so a later replaceNext searches before it replaces.
    m_matchLength = 0;
    viewport()->update();
    notifyBufferChanged();
    // The count replaces the message's "%s".
    note(editorText(m_texts, "IDS_REPLACE_DONE").replace(QLatin1String("%s"), QString::number(count)));
    return count;
}

void CHexEditCtrl::replaceDialog()
{
    if (!canEdit())
        return;
    const quint64 b = quint64(m_layout.bytesPerUnit());
    const bool withSelection = !m_selection.isEmpty();
    // The selection the dialog opened on stays its scope while searches select the matches.
    const quint64 scopeBegin = withSelection ? selectionStart() : 0;
    const quint64 scopeEnd = withSelection ? scopeBegin + selectionLength() : m_model.size();
    CReplaceDlg dialog(m_texts, m_codePage, withSelection, this);
    dialog.setInput(m_findInput, m_replaceInput, m_findText);
    const auto remember = [this, &dialog] {
        m_findInput = dialog.findInput();
        m_replaceInput = dialog.replaceInput();
        m_findText = dialog.isText();
    };
    // The range to search, and the first search in the selection starts at its first byte.
    const auto range = [&, this]() -> std::pair<quint64, quint64> {
        if (!dialog.inSelection())
            return {0, m_model.size()};
        // Only while the selection still equals the whole scope, as just after the dialog opens,
        // is the caret moved to the scope's start, so a match at its first byte is found. Once a
        // search has selected a match, later searches go on from it.
        if (selectionStart() == scopeBegin && selectionLength() == scopeEnd - scopeBegin) {
            m_caret = {scopeBegin / b, 0};
            m_selection.collapse(m_caret);
        }
        return {scopeBegin, scopeEnd};
    };
    connect(&dialog, &CReplaceDlg::findRequested, this, [&, this](const QByteArray& pattern) {
        remember();
        const auto [begin, end] = range();
        findNextIn(pattern, true, begin, end);
        dialog.showStatus(m_findNote);
    });
    connect(&dialog, &CReplaceDlg::replaceRequested, this,
            [&, this](const QByteArray& pattern, const QByteArray& replacement) {
                remember();
                const auto [begin, end] = range();
                replaceNext(pattern, replacement, begin, end);
                dialog.showStatus(m_findNote);
            });
    connect(&dialog, &CReplaceDlg::replaceAllRequested, this,
            [&, this](const QByteArray& pattern, const QByteArray& replacement) {
                remember();
                // Replace All always covers the whole scope, whatever match is selected.
                const auto [begin, end] = dialog.inSelection()
                                              ? std::pair<quint64, quint64>{scopeBegin, scopeEnd}
                                              : std::pair<quint64, quint64>{0, m_model.size()};
                replaceAll(pattern, replacement, begin, end);
                dialog.showStatus(m_findNote);
            });
    dialog.exec();
    // The inputs are saved once more when the dialog closes.
    remember();
}

// ---- painting ---------------------------------------------------------------------------------

QColor CHexEditCtrl::qcolour(std::uint32_t bgr) const
{
    // Unpacks 0xBBGGRR: red from the low byte, blue from the high one.
    return QColor(int(bgr & 0xFF), int(bgr >> 8 & 0xFF), int(bgr >> 16 & 0xFF));
}

QRect CHexEditCtrl::unitRect(quint64 unit, bool ascii) const
{
    const int cellW = m_layout.cellWidth();
    const int column = m_layout.columnOfUnit(unit);
    // The row is counted from the top row and may be negative for a unit scrolled above the view.
    const qint64 row = qint64(m_layout.rowOfUnit(unit)) - qint64(m_topRow);
    // A data unit is as wide as its digits, and a text cell is one cell wide; both are shifted by
    // the horizontal scroll.
    const int x = (ascii ? m_layout.asciiX(column) : m_layout.unitX(column)) - m_hScroll * cellW;
    const int width = ascii ? cellW : cellW * m_layout.unitDigits();
    return QRect(x, int(row * m_layout.cellHeight()), width, m_layout.cellHeight());
}

void CHexEditCtrl::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const QRect area = event->rect();
    const int cellW = m_layout.cellWidth();
    const int cellH = m_layout.cellHeight();
    const int shift = -m_hScroll * cellW;
    const int height = viewport()->height();
    const int width = viewport()->width();

    // Each pane's background is filled over the viewport's full height, before any text.
    if (m_settings.showAddress)
        painter.fillRect(QRect(shift, 0, m_layout.addressRight(), height), qcolour(m_settings.addressBack));
    painter.fillRect(
        QRect(shift + m_layout.dataLeft(), 0, m_layout.dataRight() - m_layout.dataLeft(), height),
        qcolour(m_settings.dataBack));
    int restLeft = m_layout.dataRight();
    if (m_layout.asciiShown()) {
        painter.fillRect(
            QRect(shift + m_layout.asciiLeft(), 0, m_layout.asciiRight() - m_layout.asciiLeft(), height),
            qcolour(m_settings.asciiBack));
        // With the text pane shown, the remaining width starts half a cell inside it and takes its
        // colour; otherwise it takes the data pane's.
        restLeft = m_layout.asciiRight() - cellW / 2;
    }
    painter.fillRect(QRect(shift + restLeft, 0, std::max(0, width - shift - restLeft), height),
                     qcolour(m_layout.asciiShown() ? m_settings.asciiBack : m_settings.dataBack));
    if (m_model.size() == 0)
        return;

    // Only the rows in the area being painted, never the buffer as a whole.
    const int firstRow = std::max(0, area.top() / cellH);
    // lastRow may be one row past the last full one, so a partly shown bottom row is drawn too.
    const int lastRow = std::min(height / cellH + 1, area.bottom() / cellH + 1);
    // The text of all rows in one walk: a double-byte character finds its footing once a frame.
    std::vector<CodePageText::Cell> cells;
    const quint64 columns = quint64(m_layout.columns());
    // The text cells are fetched for the painted rows only, one per column, from the first painted
    // row's first unit.
    if (m_layout.asciiShown() && lastRow >= firstRow)
        cells = m_codePage.cells(bytes(), m_model.size(), (m_topRow + quint64(firstRow)) * columns,
                                 quint64(lastRow - firstRow + 1) * columns, m_settings.showUnicode);
    for (int r = firstRow; r <= lastRow; ++r) {
        const quint64 row = m_topRow + quint64(r);
        if (row >= m_layout.totalRows() + quint64(m_visibleRows))
            break;
        paintRow(painter, row, r * cellH, area,
                 cells.empty() ? nullptr : cells.data() + std::size_t(r - firstRow) * columns);
    }
    paintOutline(painter);

    // The caret is drawn only while the editor has focus. It is XORed in white over one digit in
    // the data pane or one cell in the text pane.
    if (hasFocus() && m_layout.rowOfUnit(m_caret.unit) >= m_topRow) {
        QRect caret = unitRect(m_caret.unit, m_asciiActive);
        if (!m_asciiActive)
            caret = QRect(caret.x() + cellW * m_caret.nibble, caret.y(), cellW, cellH);
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.fillRect(caret, Qt::white);
    }
}

void CHexEditCtrl::paintRow(QPainter& painter, quint64 row, int y, const QRect& area,
                            const CodePageText::Cell* cells)
{
    const int cellW = m_layout.cellWidth();
    const int cellH = m_layout.cellHeight();
    // Rows outside the area being painted are skipped.
    if (y > area.bottom() || y + cellH <= area.top())
        return;
    const int shift = -m_hScroll * cellW;
    const int ascent = painter.fontMetrics().ascent();
    const quint64 size = m_model.size();
    const int columns = m_layout.columns();
    const int digits = m_layout.unitDigits();
    const int bpu = m_layout.bytesPerUnit();
    const quint64 rowUnit = m_layout.rowStart(row);
    const quint64 address = rowUnit * quint64(bpu);
    const std::uint8_t* buffer = bytes();
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightText = palette().color(QPalette::HighlightedText);
    // Differing bytes on a red tint that keeps the text readable on a light or a dark pane.
    const QColor differenceBack =
        qcolour(m_settings.dataBack).lightness() < 128 ? QColor(128, 24, 24) : QColor(255, 190, 190);

    if (m_settings.showAddress) {
        painter.setPen(qcolour(m_settings.addressFore));
        const int n = m_layout.effAddressDigits();
        // Rows past the end show a blank address of the same width.
        const QString text = address < size
                                 ? QStringLiteral("%1").arg(address, n, 16, QLatin1Char('0')).toUpper()
                                 : QString(n, QLatin1Char(' '));
        painter.drawText(shift + cellW / 2, y + ascent, text);
    }

    const QColor dataFore = qcolour(m_settings.dataFore);
    const quint64 unitCount = m_layout.unitCount();
    for (int j = 0; j < columns; ++j) {
        const quint64 unit = rowUnit + quint64(j);
        if (unit >= unitCount)
            break;
        const int x = shift + m_layout.unitX(j);
        quint32 value = 0;
        const std::uint8_t* p = buffer + unit * quint64(bpu);
        // The unit's bytes form its value little-endian, as in caretDescription.
        for (int i = bpu - 1; i >= 0; --i)
            value = value << 8 | p[i];
        const bool selected = !m_asciiActive && m_selection.contains(unit);
        if (selected) {
            int w = digits * cellW;
            // Every selected unit but the last also fills the gap after it, so the selection reads
            // as one band.
            if (unit != m_selection.last())
                w += m_layout.gapAfter(j) * cellW;
            painter.fillRect(QRect(x, y, w, cellH), highlight);
            painter.setPen(highlightText);
        } else {
            // Unselected units that differ in the compare get the red tint behind their digits.
            if (m_diff && unitDiffers(unit))
                painter.fillRect(QRect(x, y, digits * cellW, cellH), differenceBack);
            painter.setPen(dataFore);
        }
        painter.drawText(x, y + ascent,
                         QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper());
    }

    if (!cells)
        return;
    const QColor asciiFore = qcolour(m_settings.asciiFore);
    for (int j = 0; j < columns; ++j) {
        const quint64 unit = rowUnit + quint64(j);
        const int x = shift + m_layout.asciiX(j);
        const bool selected = m_asciiActive && m_selection.contains(unit);
        if (selected) {
            painter.fillRect(QRect(x, y, cellW, cellH), highlight);
            painter.setPen(highlightText);
        } else {
            // The text loop covers every column, so the cells for positions past the buffer's end
            // are drawn too, but differences are marked only on existing units.
            if (m_diff && unit < unitCount && unitDiffers(unit))
                painter.fillRect(QRect(x, y, cellW, cellH), differenceBack);
            painter.setPen(asciiFore);
        }
        const CodePageText::Cell& cell = cells[j];
        // A double-byte character spans two cells. The lead cell draws it left-aligned over itself
        // and the next cell, and the trail cell draws it right-aligned over the cell before and
        // itself.
        if (cell.lead)
            painter.drawText(QRect(x, y, 2 * cellW, cellH), Qt::AlignLeft | Qt::AlignVCenter, cell.text);
        else if (cell.trail)
            painter.drawText(QRect(x - cellW, y, 2 * cellW, cellH), Qt::AlignRight | Qt::AlignVCenter,
                             cell.text);
        else
            painter.drawText(x, y + ascent, cell.text);
    }
}

void CHexEditCtrl::paintOutline(QPainter& painter)
{
    // The pane that is not active frames the selection (or the caret's unit) in its own cells.
    const bool ascii = !m_asciiActive;
    if (ascii && !m_layout.asciiShown())
        return;
    if (m_selection.isEmpty() && !hasFocus())
        return;
    // The outline covers the selection, or the caret's unit, clipped to the visible units plus one
    // more row.
    const quint64 first = m_selection.isEmpty() ? m_caret.unit : m_selection.first();
    const quint64 last = m_selection.isEmpty() ? m_caret.unit : m_selection.last();
    const quint64 topUnit = this->topUnit();
    const quint64 endUnit = topUnit + quint64(m_visibleRows + 1) * quint64(m_layout.columns());
    if (last < topUnit || first >= endUnit)
        return;
    const quint64 from = std::max(first, topUnit);
    const quint64 to = std::min(last, endUnit - 1);
    QRegion region;
    const quint64 columns = quint64(m_layout.columns());
    // There is one rectangle per row, from its first to its last covered unit. The region merges
    // them, and simplified() traces a single outline around the whole.
    for (quint64 rowStart = from - from % columns; rowStart <= to; rowStart += columns) {
        const quint64 a = std::max(from, rowStart);
        const quint64 b = std::min(to, rowStart + columns - 1);
        region += unitRect(a, ascii).united(unitRect(b, ascii));
    }
    QPainterPath path;
    path.addRegion(region);
    const std::uint32_t back = ascii ? m_settings.asciiBack : m_settings.dataBack;
    const QColor backColour = qcolour(back);
    // Black as usual; white on a dark pane, where black would vanish.
    painter.setPen(QPen(backColour.lightness() < 96 ? Qt::white : Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path.simplified());
}

// ---- Select Range, Export and the value inspector's writes ------------------------------------

namespace {

/// The pattern's "%s" in order replaced by args, in one pass: an argument holding "%s" itself (a
/// file name) stays as it is.
QString fillStrings(const QString& pattern, const QStringList& args)
{
    QString text;
    qsizetype next = 0;
    // Example: the pattern "%s of %s" with args a and b gives "a of b". A "%s" left with no
    // argument stays as written.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('s') &&
            next < args.size()) {
            text += args[next++];
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

/// Whether filter (as given, or as the file dialog shows it) is the C array's.
bool isCArrayFilter(const QString& filter)
{
    // Any filter that mentions *.c, *.c;*.h included, counts as the C array one.
    return filter.contains(QLatin1String("*.c"));
}

QString chooseExportFileWithDialog(QWidget* parent, const CMultiLanguage& texts, const QStringList& filters,
                                   QString* selectedFilter)
{
    CXFileDialog dialog(CXFileDialog::Save, &texts, parent);
    dialog.setWindowTitle(editorText(texts, "IDS_EXPORT_CAPTION"));
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // A name typed without extension takes the chosen filter's.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(isCArrayFilter(filter) ? QStringLiteral("c") : QStringLiteral("txt"));
    });
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    // The first selected file, or an empty string when there is none.
    return dialog.selectedFiles().value(0);
}

void showMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    // Plain text, so a file name holding markup characters shows as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

bool CHexEditCtrl::selectRange(quint64 start, quint64 length)
{
    const quint64 size = m_model.size();
    // The range must be non-empty and lie inside the buffer.
    if (length == 0 || start >= size || length > size - start)
        return false;
    const quint64 b = quint64(m_layout.bytesPerUnit());
    const quint64 first = start / b;
    // The last unit is clamped to the layout's last unit.
    const quint64 last = std::min((start + length - 1) / b, m_layout.lastUnit());
    m_selection.anchor = {first, 0};
    // One unit still shows as a selection: the end differs in the digit.
    m_selection.end = last == first ? HexPosition{first, 1} : HexPosition{last, 0};
    m_caret = {first, 0};
    ensureCaretVisible();
    updateScrollBars();
    viewport()->update();
    caretChanged();
    return true;
}

bool CHexEditCtrl::writeBytes(quint64 address, const QByteArray& values)
{
    const quint64 size = m_model.size();
    // The bytes must be non-empty and fit inside the buffer from address; the editor must be
    // editable.
    if (!canEdit() || values.isEmpty() || address >= size || quint64(values.size()) > size - address)
        return false;
    if (m_undo.write(address, values) != BufferError::None)
        return false;
    notifyBufferChanged();
    return true;
}

QStringList CHexEditCtrl::exportFilters() const
{
    // The file dialog hides Qt's pattern list: the description shows it, as the Open and Save filters do.
    return {editorText(m_texts, "IDS_EXPORT_DUMP_FILES") + QStringLiteral("[*.txt] (*.txt)"),
            editorText(m_texts, "IDS_EXPORT_C_FILES") + QStringLiteral("[*.c;*.h] (*.c *.h)")};
}

bool CHexEditCtrl::isExporting() const
{
    // m_export exists only after exportTask() has created it, so no export is running before that.
    return m_export && m_export->isRunning();
}

BufferExportTask& CHexEditCtrl::exportTask()
{
    if (!m_export) {
        m_export = std::make_unique<BufferExportTask>();
        // The task is created on first use and connected once, so exportEnded runs once for each
        // finished export.
        connect(m_export.get(), &BufferExportTask::finished, this, &CHexEditCtrl::exportEnded);
    }
    return *m_export;
}

bool CHexEditCtrl::exportTo(const QString& path, ExportFormat format)
{
    // m_showMessage, when set, replaces the message box.
    const MessageShower show = m_showMessage ? m_showMessage : MessageShower(showMessageBox);
    const QString caption = editorText(m_texts, "IDS_EXPORT_CAPTION");
    // One file at a time: a second export of the same file would race the first one's commit.
    if (isExporting()) {
        show(this, QMessageBox::Information, caption, editorText(m_texts, "IDS_EXPORT_STILL_RUNNING"));
        return false;
    }
    // A worker may be changing the bytes: the file would hold a mix of old and new.
    if (m_model.isBusy()) {
        show(this, QMessageBox::Warning, caption, editorText(m_texts, "IDS_EXPORT_BUSY"));
        return false;
    }
    // rangeFor picks the range to export from the buffer size and the selection.
    const BufferExport::Range range =
        BufferExport::rangeFor(m_model.size(), selectionStart(), selectionLength());
    if (range.length == 0) {
        show(this, QMessageBox::Information, caption, editorText(m_texts, "IDS_EXPORT_EMPTY"));
        return false;
    }
    // A copy rather than the buffer held busy: the copy takes milliseconds, and meanwhile the
    // user keeps editing and chip operations and Save are not refused for the seconds the text
    // takes to write.
    QString error;
    // The task gets a pointer into the buffer, the length and the range's start. On failure, the
    // message's %s is replaced by the error the task reports.
    if (!exportTask().start(path, format, bytes() + range.start, range.length, range.start, &error)) {
        show(this, QMessageBox::Warning, caption,
             fillStrings(editorText(m_texts, "IDS_EXPORT_FAILED"), {error}));
        return false;
    }
    // The done text is built now and shown by exportEnded when the task finishes successfully.
    m_exportDone = fillStrings(editorText(m_texts, "IDS_EXPORT_DONE"),
                               {QString::number(range.length), QDir::toNativeSeparators(path)});
    emit statusMessage(fillStrings(editorText(m_texts, "IDS_EXPORT_RUNNING"), {QFileInfo(path).fileName()}));
    return true;
}

void CHexEditCtrl::exportEnded(bool ok, const QString& error)
{
    if (ok) {
        emit statusMessage(m_exportDone);
        emit exportFinished(true, m_exportDone);
        return;
    }
    // The running note goes; the reason is shown where it cannot be missed.
    emit statusMessage(QString());
    const MessageShower show = m_showMessage ? m_showMessage : MessageShower(showMessageBox);
    const QString text = fillStrings(editorText(m_texts, "IDS_EXPORT_FAILED"), {error});
    show(this, QMessageBox::Warning, editorText(m_texts, "IDS_EXPORT_CAPTION"), text);
    emit exportFinished(false, text);
}

void CHexEditCtrl::exportDialog()
{
    // Refused before the file chooser, so no name is picked for nothing.
    if (isExporting()) {
        const MessageShower show = m_showMessage ? m_showMessage : MessageShower(showMessageBox);
        show(this, QMessageBox::Information, editorText(m_texts, "IDS_EXPORT_CAPTION"),
             editorText(m_texts, "IDS_EXPORT_STILL_RUNNING"));
        return;
    }
    if (m_model.size() == 0) {
        const MessageShower show = m_showMessage ? m_showMessage : MessageShower(showMessageBox);
        show(this, QMessageBox::Information, editorText(m_texts, "IDS_EXPORT_CAPTION"),
             editorText(m_texts, "IDS_EXPORT_EMPTY"));
        return;
    }
    const QStringList filters = exportFilters();
    QString filter;
    // m_chooseExportFile, when set, replaces the file dialog; an empty path means no file was
    // chosen.
    const QString path = m_chooseExportFile ? m_chooseExportFile(this, filters, &filter)
                                            : chooseExportFileWithDialog(this, m_texts, filters, &filter);
    if (path.isEmpty())
        return;
    // The format the filter implies is passed along with the path to formatForPath, which returns
    // the format that is used.
    const ExportFormat chosen = isCArrayFilter(filter) ? ExportFormat::CArray : ExportFormat::HexDump;
    exportTo(path, BufferExport::formatForPath(path, chosen));
}

void CHexEditCtrl::selectRangeDialog()
{
    if (m_model.size() == 0)
        return;
    CSelectRangeDlg dialog(m_texts, m_model.size(), this);
    // The dialog starts on the selection, or on one unit at the caret when nothing is selected.
    dialog.setRange(selectionStart(),
                    m_selection.isEmpty() ? quint64(m_layout.bytesPerUnit()) : selectionLength());
    if (dialog.exec() == QDialog::Accepted)
        selectRange(dialog.start(), dialog.length());
}

} // namespace kq
