#pragma once

#include "buffer/BufferExport.h"
#include "buffer/BufferUndoStack.h"
#include "buffer/ByteDiff.h"
#include "buffer/CodePageText.h"
#include "buffer/HexEditorSettings.h"
#include "buffer/HexLayout.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QMessageBox>
#include <QPoint>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace kq {

class BufferExportTask;
class BufferModel;
class CMultiLanguage;
class SettingsStore;

/// The hex editor: an address column, the data in BYTE, WORD or DWORD units, and the buffer's
/// text in the interface language's code page, over a BufferModel.
///
/// Overwrite only: no command changes the buffer's length. Every edit goes through the undo
/// stack and ends with one queued bufferChanged. The view scrolls by rows, so the scroll range
/// does not depend on the buffer's size in pixels, and painting visits only the visible rows.
///
/// Units and bytes: the caret and the selection are in units. Every address and length the
/// user reads or types (Fill, Go To, Find, the accessible caret text) and every paste counts
/// bytes: a unit u starts at byte u × bytes per unit, a byte address goes to the unit holding
/// it, a selection of n units is n × bytes per unit bytes (cut at the buffer's end), and Paste
/// leaves the caret on the unit holding the byte after the pasted ones.
class CHexEditCtrl : public QAbstractScrollArea
{
    Q_OBJECT

public:
    /// Command numbers of the context menu.
    enum Command
    {
        IdCut = 57635,
        IdCopy = 57634,
        IdPaste = 57637,
        IdSelectAll = 57642,
    };
    /// The six colours.
    enum class Colour
    {
        AddressBack,
        AddressFore,
        DataBack,
        DataFore,
        AsciiBack,
        AsciiFore
    };

    CHexEditCtrl(BufferModel& model, SettingsStore& settings, const CMultiLanguage& texts,
                 QWidget* parent = nullptr);
    ~CHexEditCtrl() override;

    BufferModel& model() const { return m_model; }
    BufferUndoStack& undoStack() { return m_undo; }
    const HexLayout& layout() const { return m_layout; }
    const CodePageText& codePage() const { return m_codePage; }

    // Display settings; each recomputes the layout and repaints.
    const HexEditorSettings& editorSettings() const { return m_settings; }
    void setColumns(int columns);
    void setSectionSize(int size);
    /// 2, 4 or 8; puts the caret on unit 0 of the data pane.
    void setUnitDigits(int digits);
    void setShowAddress(bool show);
    void setAddressDigits(int digits);
    void setShowAscii(bool show);
    void setShowUnicode(bool show);
    void setColour(Colour which, std::uint32_t bgr);
    std::uint32_t colour(Colour which) const;
    /// Reads section "Edit" of the settings (or the defaults) and applies it.
    void loadEditorSettings(bool useDefaults);
    /// Writes the current settings to section "Edit".
    void saveEditorSettings() const;

    /// Editing refused (a chip operation runs); the view still scrolls and selects.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    /// The context menu's texts and the text pane's code page follow the current language.
    void applyLanguage();

    // View state.
    HexPosition caret() const { return m_caret; }
    HexSelection selection() const { return m_selection; }
    bool asciiActive() const { return m_asciiActive; }
    quint64 topUnit() const { return m_topRow * quint64(m_layout.columns()); }
    int hScroll() const { return m_hScroll; }
    int visibleRows() const { return m_visibleRows; }
    /// The byte the caret stands on.
    quint64 caretAddress() const { return m_caret.unit * quint64(m_layout.bytesPerUnit()); }
    /// The byte range of the selection (cut at the buffer's end), or the caret's position and 0.
    quint64 selectionStart() const;
    quint64 selectionLength() const;
    /// "Address 00000010, value A5" for the caret, as the accessibility interface reports it.
    QString caretDescription() const;
    QMenu* contextMenu() const { return m_menu; }

    /// Fills length bytes from address with value; false (and no change) when the range is not
    /// inside the buffer or the buffer is empty.
    bool fillBuffer(quint64 address, quint64 length, std::uint8_t value);
    /// Puts the caret on the unit holding byte address; an address at or past the end is ignored.
    bool goTo(quint64 address);
    /// Searches for pattern from the caret on (or back), wrapping; selects the match. A search
    /// that wraps says so, and one that finds nothing too, through statusMessage (and
    /// lastFindNote); a plain match clears the note.
    bool findNext(const QByteArray& pattern, bool forward);
    /// The same within the bytes [begin, end), wrapping inside them.
    bool findNextIn(const QByteArray& pattern, bool forward, quint64 begin, quint64 end);
    /// The last pattern searched for.
    const QByteArray& findPattern() const { return m_findPattern; }
    /// The note of the last search: wrapped, not found, or empty.
    const QString& lastFindNote() const { return m_findNote; }

    /// Overwrites the match the last search selected (when its bytes still are pattern) with
    /// replacement, then selects the next match in [begin, end); without such a match it only
    /// searches. Returns whether bytes were replaced; nothing happens when the lengths differ or
    /// the buffer cannot be edited.
    bool replaceNext(const QByteArray& pattern, const QByteArray& replacement, quint64 begin = 0,
                     quint64 end = ~quint64(0));
    /// Overwrites every match of pattern lying wholly in [begin, end) (cut at the buffer's end),
    /// left to right and not overlapping, as one undo step with one bufferChanged. Returns how
    /// many were replaced, or -1 (and no change) when the lengths differ or the buffer cannot be
    /// edited. Reports the count through statusMessage.
    qint64 replaceAll(const QByteArray& pattern, const QByteArray& replacement, quint64 begin = 0,
                      quint64 end = ~quint64(0));

    // ---- Select Range, Export and the value inspector's writes ----
    /// Selects the units holding length bytes from start, caret at the start, scrolled into view.
    /// False (and nothing changes) when length is 0 or the range is not inside the buffer.
    bool selectRange(quint64 start, quint64 length);
    /// Overwrites bytes at address as one undoable edit, followed by bufferChanged like any other
    /// edit. False (and no change) while editing is refused or when the bytes run past the end.
    bool writeBytes(quint64 address, const QByteArray& values);
    /// The export file chooser: the path, and in selectedFilter the filter it was chosen with;
    /// an empty path when cancelled. The default is the program's file dialog.
    using ExportFileChooser =
        std::function<QString(QWidget* parent, const QStringList& filters, QString* selectedFilter)>;
    /// A message box (an export failed or had nothing to export).
    using MessageShower = std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                             const QString& text)>;
    void setExportFileChooser(ExportFileChooser chooser) { m_chooseExportFile = std::move(chooser); }
    void setMessageShower(MessageShower shower) { m_showMessage = std::move(shower); }
    /// The export dialog's filters: the hex dump text (*.txt) first, then the C array (*.c *.h).
    QStringList exportFilters() const;
    /// Starts writing the selection (the whole buffer without one) to path in format, on a worker:
    /// the bytes are copied first, so editing goes on meanwhile, and statusMessage says what is
    /// being exported. When done the result comes through statusMessage or, on failure, a message
    /// naming the reason, then exportFinished. False, with a message and no exportFinished, when
    /// the buffer is empty or busy or another export still runs.
    bool exportTo(const QString& path, ExportFormat format);
    /// Whether an export is being written.
    bool isExporting() const;
    /// The worker that writes exports (made on first use); tests hold it halfway through.
    BufferExportTask& exportTask();

    /// Marks the bytes where diff says the buffer differs from something else (a file, the
    /// chip), painted on a background of their own, until the buffer changes or is replaced, or
    /// the next call. Null clears the marks.
    void setDifferences(std::shared_ptr<const ByteDiff> diff);
    /// The marked differences; null when none are marked.
    const ByteDiff* differences() const { return m_diff.get(); }
    /// Puts the caret on the next (or previous) marked difference after (before) the caret's
    /// unit, wrapping at the ends. False when nothing is marked.
    bool goToDifference(bool forward);
    /// Whether any byte of the unit is marked as differing.
    bool unitDiffers(quint64 unit) const;

public slots:
    void fillDialog();
    void swapBytes();
    void goToDialog();
    void selectAll();
    void copy();
    void paste();
    void undo();
    void redo();
    void find();
    /// Repeats the last search forward (back); opens Find when nothing was searched for yet.
    void findNextCommand();
    void findPreviousCommand();
    void replaceDialog();
    void selectRangeDialog();
    void exportDialog();

signals:
    /// A one-line note for the window's status bar (a search wrapped or found nothing, how many
    /// were replaced, a paste that could not be made); an empty text clears the last note.
    void statusMessage(const QString& text);
    /// Posted once after every edit made here (typing, Delete, Paste, Fill, Swap, Replace, Undo,
    /// Redo); Replace All is one edit.
    void bufferChanged();
    void caretMoved(quint64 address);
    void undoStateChanged();
    /// Differences were marked or their marks cleared.
    void differencesChanged(bool marked);
    /// setReadOnly changed the state.
    void readOnlyChanged(bool readOnly);
    /// An export that exportTo started has ended; message is the status text on success, the
    /// reason shown on failure. Not sent when the editor is destroyed first.
    void exportFinished(bool ok, const QString& message);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Hit
    {
        HexPosition position;
        bool ascii = false;
        bool valid = true;
    };

    void resetView();
    void recomputeMetrics();
    void applySettings(const HexEditorSettings& settings);
    bool ensureCaretVisible();
    bool updateScrollBars();
    quint64 maxTopRow() const;
    void setTopRow(quint64 row);
    void clampCaret();
    void moveCaret(qint64 units);
    void collapseSelection();
    void caretChanged();
    Hit hitTest(QPoint point) const;
    void dragStep();
    void endDrag();

    // Key handling, one group of keys each; each returns whether it used the key.
    bool handleCommandKey(QKeyEvent* event);
    bool handleShiftKey(QKeyEvent* event);
    bool handleControlKey(QKeyEvent* event);
    bool handlePlainKey(QKeyEvent* event);
    bool handleTyping(QKeyEvent* event);
    bool typeHexDigit(int digit);
    bool typeText(const QString& text);
    /// The bytes a paste of the clipboard puts in, or nothing (with a note when there was text
    /// that could not be taken).
    std::optional<QByteArray> clipboardBytes();
    void note(const QString& text);
    /// Selects the bytes [offset, offset + length) as a search match.
    void selectMatch(quint64 offset, quint64 length);
    /// Reports the end of the export exportTo started.
    void exportEnded(bool ok, const QString& error);

    bool canEdit() const;
    void notifyBufferChanged();
    const std::uint8_t* bytes() const;

    /// One row; cells are its text-pane cells (none without the text pane).
    void paintRow(QPainter& painter, quint64 row, int y, const QRect& area, const CodePageText::Cell* cells);
    void paintOutline(QPainter& painter);
    QRect unitRect(quint64 unit, bool ascii) const;
    QColor qcolour(std::uint32_t bgr) const;

    BufferModel& m_model;
    SettingsStore& m_store;
    const CMultiLanguage& m_texts;
    BufferUndoStack m_undo;
    HexEditorSettings m_settings;
    HexLayout m_layout;
    CodePageText m_codePage;

    quint64 m_topRow = 0;
    int m_hScroll = 0;
    int m_visibleRows = 0;
    int m_visibleCols = 0;
    HexPosition m_caret;
    HexSelection m_selection;
    bool m_asciiActive = false;
    bool m_readOnly = false;
    bool m_updatingBars = false;

    bool m_dragging = false;
    bool m_dragInAscii = false;
    QPoint m_dragPoint;
    QTimer m_autoScroll;
    int m_wheelDelta = 0;

    std::shared_ptr<const ByteDiff> m_diff;

    QByteArray m_findPattern;
    bool m_findText = false;
    QString m_findInput;
    QString m_replaceInput;
    QString m_findNote;
    /// The match the last search selected, for Replace: its byte offset and length.
    quint64 m_matchAt = 0;
    quint64 m_matchLength = 0;

    ExportFileChooser m_chooseExportFile;
    MessageShower m_showMessage;
    /// Destroyed with the editor: stops and waits for a running export.
    std::unique_ptr<BufferExportTask> m_export;
    /// The status text of the running export's success.
    QString m_exportDone;

    QMenu* m_menu = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_paste = nullptr;
    QAction* m_selectAll = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QAction* m_findAction = nullptr;
};

} // namespace kq
