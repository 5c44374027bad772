// The editor widget driven by keys, mouse and clipboard, offscreen.

#include "HexEditFixture.h"

#include "buffer/ClipboardCodec.h"
#include "buffer/ui/CFindDlg.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/CaseName.h"

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

namespace kq {
namespace {

using test::bytesOf;

// ---- caret and selection keys -----------------------------------------------------------------

struct KeyStep
{
    Qt::Key key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};

// One parameterised case: starting at unit start in a 256-byte buffer, the keys are pressed in
// order, then the caret and selection are checked; the fixture's rows hold 16 units, so Down adds
// 0x10 and Home/End go to 0x10/0x1F on the row of 0x13.
struct KeyCase
{
    const char* name;
    quint64 start;
    std::vector<KeyStep> keys;
    quint64 caret;
    quint64 first; // selection, or caret when empty
    // Selection length in units, counted inclusively from anchor to caret: Shift+Down from 5
    // reaches 0x15 and covers 0x15 - 5 + 1 = 17 units; 0 means no selection, and first is then not
    // checked.
    quint64 count;
};

class HexEditKeyTest : public test::HexEditFixture, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(HexEditKeyTest, MovesCaretAndSelection)
{
    makeBuffer(256);
    // Clicking sets both caret and selection anchor, so every case starts with no selection at
    // start.
    clickUnit(GetParam().start);
    ASSERT_EQ(m_editor->caret().unit, GetParam().start);
    for (const KeyStep& k : GetParam().keys)
        key(k.key, k.mods);
    EXPECT_EQ(m_editor->caret().unit, GetParam().caret);
    const HexSelection s = m_editor->selection();
    EXPECT_EQ(s.count(), GetParam().count);
    if (GetParam().count) {
        EXPECT_EQ(s.first(), GetParam().first);
    }
    // No key here may change the buffer size; navigation never writes.
    EXPECT_EQ(m_model.size(), 256u);
}

const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

// ShiftHomeAfterShiftDown shows Home inside a downward selection stopping at the end of the row
// above the caret: 0x13 goes down to 0x23, then Home lands on 0x1F, leaving 0x13..0x1F, 13 units.
// PlainKeyCollapses shows an unshifted key moving from the caret (6 to 7) and dropping the
// selection.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexEditKeyTest,
    ::testing::Values(KeyCase{"Right", 5, {{Qt::Key_Right}}, 6, 6, 0},
                      KeyCase{"LeftAtStart", 0, {{Qt::Key_Left}}, 0, 0, 0},
                      KeyCase{"DownUp", 5, {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Up}}, 0x15, 0, 0},
                      KeyCase{"HomeEnd", 0x13, {{Qt::Key_Home}}, 0x10, 0, 0},
                      KeyCase{"End", 0x13, {{Qt::Key_End}}, 0x1F, 0, 0},
                      KeyCase{"CtrlEndThenRight", 5, {{Qt::Key_End, kCtrl}, {Qt::Key_Right}}, 255, 0, 0},
                      KeyCase{"CtrlHome", 0x40, {{Qt::Key_Home, kCtrl}}, 0, 0, 0},
                      KeyCase{"ShiftRight", 5, {{Qt::Key_Right, kShift}}, 6, 5, 2},
                      KeyCase{"ShiftDown", 5, {{Qt::Key_Down, kShift}}, 0x15, 5, 17},
                      KeyCase{"ShiftHome", 0x13, {{Qt::Key_Home, kShift}}, 0x10, 0x10, 4},
                      KeyCase{"ShiftEnd", 0x13, {{Qt::Key_End, kShift}}, 0x1F, 0x13, 13},
                      KeyCase{"ShiftEndTwiceGoesDownARow",
                              0x13,
                              {{Qt::Key_End, kShift}, {Qt::Key_End, kShift}},
                              0x2F,
                              0x13,
                              29},
                      KeyCase{"ShiftHomeAfterShiftDown",
                              0x13,
                              {{Qt::Key_Down, kShift}, {Qt::Key_Home, kShift}},
                              0x1F,
                              0x13,
                              13},
                      KeyCase{"CtrlShiftEnd", 5, {{Qt::Key_End, kCtrl | kShift}}, 255, 5, 251},
                      KeyCase{"CtrlShiftHome", 5, {{Qt::Key_Home, kCtrl | kShift}}, 0, 0, 6},
                      KeyCase{"PlainKeyCollapses", 5, {{Qt::Key_Right, kShift}, {Qt::Key_Right}}, 7, 0, 0},
                      KeyCase{"CtrlDownScrollsOnly", 5, {{Qt::Key_Down, kCtrl}}, 5, 0, 0}),
    test::CaseName());

// ---- typing -----------------------------------------------------------------------------------

class HexEditTest : public test::HexEditFixture
{
};

TEST_F(HexEditTest, TypingHexDigitsOverwrites)
{
    makeBuffer(256);
    // The spy is attached before any edit so that the count below covers exactly the keystrokes of
    // this test.
    QSignalSpy changed(m_editor.get(), &CHexEditCtrl::bufferChanged);
    clickUnit(0x10);
    // The buffer starts as 0xFF, so typing A at nibble 0 replaces only the high nibble, giving
    // 0xAF, and the caret moves to the low nibble of the same unit.
    type(QStringLiteral("A"));
    EXPECT_EQ(bytes(0x10, 1), bytesOf({0xAF}));
    EXPECT_EQ(m_editor->caret(), (HexPosition{0x10, 1}));
    // 5 fills the low nibble (0xA5) and moves the caret to unit 0x11; g and - are not hex digits,
    // are ignored, and leave 0x11 at 0xFF.
    type(QStringLiteral("5g-"));
    EXPECT_EQ(bytes(0x10, 2), bytesOf({0xA5, 0xFF}));
    EXPECT_EQ(m_editor->caret(), (HexPosition{0x11, 0}));
    // Posted, one per keystroke that changed bytes.
    EXPECT_EQ(changed.count(), 0);
    QApplication::processEvents();
    // Only A and 5 changed bytes, hence two signals, and only after the event loop runs.
    EXPECT_EQ(changed.count(), 2);
    // 255 bytes still 0xFF plus the one 0xA5 byte give the byte sum the model reports.
    EXPECT_EQ(m_model.checksum(), 0xFFu * 255 + 0xA5);

    // At the last byte the caret stays on it.
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral("12"));
    EXPECT_EQ(bytes(255, 1), bytesOf({0x12}));
    // Both digits land in byte 255: 1 then 2 overwrite its nibbles, and the caret does not run
    // past the buffer end.
    EXPECT_EQ(m_editor->caret().unit, 255u);
}

TEST_F(HexEditTest, WordUnitsTypeLittleEndianAndKeepTheTailUnwritten)
{
    makeBuffer(5);
    m_model.fill(0, 5, bytesOf({0}));
    // Four digits per unit make WORD units of two bytes, so the 5-byte buffer has units 0..1 full
    // and unit 2 holding only byte 4; with these units the text pane is hidden.
    m_editor->setUnitDigits(4);
    EXPECT_FALSE(m_editor->layout().asciiShown());
    clickUnit(1);
    type(QStringLiteral("1234"));
    // Unit 1 covers bytes 2 and 3; the typed value 0x1234 is stored low byte first as 34 12.
    EXPECT_EQ(bytes(0, 5), bytesOf({0, 0, 0x34, 0x12, 0}));
    EXPECT_EQ(m_editor->caret().unit, 2u); // the partial unit holds the caret
    type(QStringLiteral("FF"));
    EXPECT_EQ(bytes(4, 1), bytesOf({0})) << "no digit goes into half a unit";
}

// Typing in the text pane stores the characters encoded in the editor's code page, and the chosen
// language decides that code page.
TEST_F(HexEditTest, TextPaneTypesInTheCodePage)
{
    makeBuffer(16);
    clickUnit(2, true);
    EXPECT_TRUE(m_editor->asciiActive());
    type(QStringLiteral("Hi"));
    EXPECT_EQ(bytes(2, 2), QByteArray("Hi"));
    // Ctrl+Tab switches the active pane back to hex.
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_FALSE(m_editor->asciiActive());

    ASSERT_TRUE(m_texts->installBuiltInLanguages());
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("简体中文")));
    m_editor->applyLanguage();
    EXPECT_EQ(m_editor->codePage().codePage(), QByteArray("GBK"));
    clickUnit(4, true);
    // A key event carrying only text, with key code 0, as an input method sends it, so the
    // character goes in without a key press mapping.
    QKeyEvent chinese(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("中"));
    QApplication::sendEvent(m_editor.get(), &chinese);
    // GBK encodes this character in two bytes, so both are written and the caret advances by two
    // units, from 4 to 6.
    EXPECT_EQ(bytes(4, 2), bytesOf({0xD6, 0xD0}));
    EXPECT_EQ(m_editor->caret().unit, 6u);
    // No room for the second byte at the end: nothing is written.
    clickUnit(15, true);
    QApplication::sendEvent(m_editor.get(), &chinese);
    EXPECT_EQ(bytes(15, 1), bytesOf({0xFF}));
}

// Delete does not shrink the buffer; it writes zeros over the selected units and clears the
// selection.
TEST_F(HexEditTest, DeleteZeroFillsTheSelection)
{
    makeBuffer(16);
    clickUnit(2);
    // Two Shift+Right presses from 2 select units 2..4, so bytes 1 and 5 on either side keep 0xFF.
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Delete);
    EXPECT_EQ(bytes(1, 5), bytesOf({0xFF, 0, 0, 0, 0xFF}));
    EXPECT_TRUE(m_editor->selection().isEmpty());
    key(Qt::Key_Delete); // without a selection nothing changes
    EXPECT_EQ(bytes(1, 5), bytesOf({0xFF, 0, 0, 0, 0xFF}));
    EXPECT_EQ(m_model.size(), 16u);
}

TEST_F(HexEditTest, UndoRedoEveryKindOfEdit)
{
    makeBuffer(8, true);
    const QByteArray original = bytes(0, 8);
    clickUnit(0);
    type(QStringLiteral("AB"));
    m_editor->swapBytes();
    m_editor->selectAll();
    key(Qt::Key_Delete);
    ASSERT_TRUE(m_editor->fillBuffer(2, 2, 0x77));
    // Five undo steps: one per typed hex digit (A and B), one for the swap, one for the Delete,
    // one for the fill.
    EXPECT_EQ(m_editor->undoStack().undoCount(), 5);
    const QByteArray edited = bytes(0, 8);
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(bytes(0, 8), original);
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(bytes(0, 8), edited);
    // A chip read replaces the bytes behind the editor's back: the history goes.
    m_model.notifyChanged(0, 8);
    EXPECT_FALSE(m_editor->undoStack().canUndo());
    m_editor->setReadOnly(true);
    type(QStringLiteral("1"));
    // With read-only set, typing is ignored and the bytes stay as edited.
    EXPECT_EQ(bytes(0, 8), edited) << "read-only while an operation runs";
}

// ---- mouse ------------------------------------------------------------------------------------

TEST_F(HexEditTest, MouseClickDragAndMargins)
{
    makeBuffer(256);
    QWidget* view = m_editor->viewport();
    // The point of nibble 1 places the caret on that nibble, not just on the unit.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, pointOf(0x21, 1));
    EXPECT_EQ(m_editor->caret(), (HexPosition{0x21, 1}));
    // Dragging from 0x12 to the left margin of the next row ends at the end of row 0x10.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, pointOf(0x12));
    // x = 2 lies in the left margin, left of the first cell, so the drag end resolves to the last
    // unit of the row above rather than to 0x20.
    QTest::mouseMove(view, QPoint(2, pointOf(0x20).y()));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(2, pointOf(0x20).y()));
    EXPECT_EQ(m_editor->selection().first(), 0x12u);
    EXPECT_EQ(m_editor->selection().last(), 0x1Fu);
    // Shift+click extends from the anchor; a click in the text pane makes it active.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, pointOf(0x30));
    EXPECT_EQ(m_editor->selection().last(), 0x30u);
    clickUnit(0x44, true);
    EXPECT_TRUE(m_editor->asciiActive());
    EXPECT_EQ(m_editor->caret().unit, 0x44u);
    // A press right of the text pane leaves the caret.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                      QPoint(m_editor->layout().asciiRight() + 5, pointOf(0x50).y()));
    EXPECT_EQ(m_editor->caret().unit, 0x44u);
}

TEST_F(HexEditTest, ScrollsStopAtTheLastRow)
{
    // 4096 bytes at 16 units per row give enough rows to scroll.
    makeBuffer(4096);
    const quint64 rows = m_editor->layout().totalRows();
    QScrollBar* bar = m_editor->verticalScrollBar();
    // The scroll range stops where the last row is at the bottom of the view: maximum = total rows
    // - visible rows.
    EXPECT_EQ(quint64(bar->maximum()), rows - quint64(m_editor->visibleRows()));
    // A value past the maximum is clamped by the scroll bar, so the top unit equals that maximum
    // row times 16.
    bar->setValue(bar->maximum() + 10);
    EXPECT_EQ(m_editor->topUnit(), (rows - quint64(m_editor->visibleRows())) * 16);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(m_editor->topUnit(), 0u);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(m_editor->topUnit(), (rows - quint64(m_editor->visibleRows())) * 16);
}

// ---- clipboard --------------------------------------------------------------------------------

TEST_F(HexEditTest, CopyGivesBothFormsAndPasteRoundTrips)
{
    makeBuffer(16);
    m_model.write(0, bytesOf({0x00, 0x41, 0x42}));
    // Clearing history makes the later paste the only recorded edit.
    m_editor->undoStack().clear();
    clickUnit(0);
    // Two Shift+Right presses from 0 select units 0..2, the three bytes written above.
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    // The binary form is a 4-byte length, low byte first (3, 0, 0, 0), followed by the raw bytes;
    // the text form is the same bytes as spaced hex.
    EXPECT_EQ(mime->data(QLatin1String(ClipboardCodec::kBinaryMimeType)),
              bytesOf({3, 0, 0, 0, 0, 0x41, 0x42}));
    EXPECT_EQ(mime->text(), QStringLiteral("00 41 42"));

    clickUnit(8);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(bytes(8, 4), bytesOf({0, 0x41, 0x42, 0xFF}));
    // Three bytes go in at 8..10, byte 11 keeps 0xFF, and the caret ends on the unit after the
    // last written byte.
    EXPECT_EQ(m_editor->caret().unit, 11u);
}

// One parameterised paste: zero-filled 16-byte buffer, clipboard content, caret and optional
// selection, then the expected bytes at writeAt and the expected caret unit.
struct PasteCase
{
    const char* name;
    int unitDigits;
    QByteArray clip; // BinaryData bytes, or text when textClip
    bool textClip;
    quint64 caretUnit;
    quint64 selectUnits; // Shift+Right presses
    // Byte offset where the written bytes start; with wider units it is the unit index times bytes
    // per unit.
    quint64 writeAt;
    QByteArray written;
    quint64 caretAfter;
};

class HexEditPasteTest : public test::HexEditFixture, public ::testing::WithParamInterface<PasteCase>
{
};

// Every case expects the paste to be cut short by the selection, if one exists, or by the buffer
// end, and to clear the selection.
TEST_P(HexEditPasteTest, PastesWithinSelectionAndBuffer)
{
    const PasteCase& c = GetParam();
    makeBuffer(16);
    m_model.fill(0, 16, bytesOf({0}));
    m_editor->setUnitDigits(c.unitDigits);
    // The clipboard takes ownership of the mime object passed to setMimeData.
    auto* mime = new QMimeData;
    if (c.textClip)
        mime->setText(QString::fromLatin1(c.clip));
    else
        mime->setData(QLatin1String(ClipboardCodec::kBinaryMimeType), ClipboardCodec::encodeBinary(c.clip));
    QApplication::clipboard()->setMimeData(mime);
    clickUnit(c.caretUnit);
    for (quint64 i = 0; i < c.selectUnits; ++i)
        key(Qt::Key_Right, Qt::ShiftModifier);
    m_editor->paste();
    // The expected image is the zeroed buffer with only the written bytes replaced; comparing as
    // spaced hex makes a failure show readable bytes.
    QByteArray expected(16, '\0');
    expected.replace(qsizetype(c.writeAt), c.written.size(), c.written);
    EXPECT_EQ(bytes(0, 16).toHex(' '), expected.toHex(' '));
    EXPECT_EQ(m_editor->caret().unit, c.caretAfter);
    EXPECT_TRUE(m_editor->selection().isEmpty());
}

const QByteArray kTen = test::bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

INSTANTIATE_TEST_SUITE_P(
    Cases, HexEditPasteTest,
    ::testing::Values(
        PasteCase{"TenIntoFourSelected", 2, kTen, false, 2, 3, 2, test::bytesOf({1, 2, 3, 4}), 6},
        PasteCase{"AtTheLastByte", 2, kTen, false, 15, 0, 15, test::bytesOf({1}), 15},
        PasteCase{"HexTextFromAnotherProgram", 2, QByteArray("de ad"), true, 4, 0, 4,
                  test::bytesOf({0xDE, 0xAD}), 6},
        // Text that is no hex goes in as the code page writes it.
        PasteCase{"TextThatIsNoHex", 2, QByteArray("hello"), true, 4, 0, 4, QByteArray("hello"), 9},
        // Wider units count bytes: two WORDs selected take four bytes, the caret lands on the
        // unit holding the next byte.
        PasteCase{"WordsSelected", 4, kTen, false, 1, 1, 2, test::bytesOf({1, 2, 3, 4}), 3},
        PasteCase{"OddLengthIntoWords", 4, test::bytesOf({9, 9, 9}), false, 2, 0, 4, test::bytesOf({9, 9, 9}),
                  3},
        PasteCase{"DwordAtTheEnd", 8, kTen, false, 3, 0, 12, test::bytesOf({1, 2, 3, 4}), 3}),
    test::CaseName());

TEST_F(HexEditTest, SelectAllAndCopyOf64MiB)
{
    // 64 << 20 is 67,108,864 bytes.
    makeBuffer(64ull << 20);
    m_model.fill(0, 3, bytesOf({0x5A}));
    m_editor->selectAll();
    EXPECT_EQ(m_editor->selectionLength(), 64ull << 20);
    m_editor->copy();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    const QByteArray block = mime->data(QLatin1String(ClipboardCodec::kBinaryMimeType));
    // The binary block is the whole buffer plus its 4-byte length prefix.
    ASSERT_EQ(block.size(), (64 << 20) + 4);
    // Skipping the prefix, the first four data bytes show the three filled 0x5A bytes then the
    // untouched 0xFF.
    EXPECT_EQ(block.mid(4, 4), bytesOf({0x5A, 0x5A, 0x5A, 0xFF}));
    // The end of the buffer paints and scrolls as the start does.
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(m_editor->caret().unit, (64ull << 20) - 1);
    // A non-null grab shows that painting near the 64 MiB end works.
    EXPECT_FALSE(m_editor->grab().isNull());
}

// ---- commands ---------------------------------------------------------------------------------

TEST_F(HexEditTest, FillSwapAndGoTo)
{
    makeBuffer(256);
    struct Case
    {
        quint64 address, length;
        bool done;
    } fills[] = {{0xFF, 2, false}, {0x100, 0, false}, {0xFF, 1, true}, {0, 0x100, true}};
    for (const Case& c : fills)
        EXPECT_EQ(m_editor->fillBuffer(c.address, c.length, 0x11), c.done) << c.address << "+" << c.length;

    makeBuffer(5);
    m_model.write(0, bytesOf({1, 2, 3, 4, 5}));
    m_editor->swapBytes();
    // Bytes are swapped in pairs; the odd last byte has no partner and stays, and a second swap
    // restores the original.
    EXPECT_EQ(bytes(0, 5), bytesOf({2, 1, 4, 3, 5}));
    m_editor->swapBytes();
    EXPECT_EQ(bytes(0, 5), bytesOf({1, 2, 3, 4, 5}));

    makeBuffer(4096);
    // 4096 is one past the last address, so goTo fails and leaves the caret on 0.
    EXPECT_FALSE(m_editor->goTo(4096));
    EXPECT_EQ(m_editor->caret().unit, 0u);
    EXPECT_TRUE(m_editor->goTo(0xFF0));
    EXPECT_EQ(m_editor->caret().unit, 0xFF0u);
    EXPECT_LE(m_editor->topUnit(), 0xFF0u);
    // After a jump the target row lies within the visible rows.
    EXPECT_GT(m_editor->topUnit() + quint64(m_editor->visibleRows()) * 16, 0xFF0u);
    // With DWORD units a byte address goes to the unit holding it.
    m_editor->setUnitDigits(8);
    EXPECT_TRUE(m_editor->goTo(0x13));
    // DWORD units are 4 bytes, so address 0x13 lies in unit 0x13 / 4 = 4, whose first byte address
    // is 0x10.
    EXPECT_EQ(m_editor->caret().unit, 4u);
    EXPECT_EQ(m_editor->caretAddress(), 0x10u);
}

TEST_F(HexEditTest, FindHexAndTextBothWaysWithWrap)
{
    makeBuffer(4096);
    m_model.write(0x100, QByteArray("KQ3857V"));
    m_model.write(0xE00, QByteArray("KQ3857V"));
    // The search runs from the caret, finds each match in turn, and selects the matched bytes.
    EXPECT_TRUE(m_editor->findNext(bytesOf({0x4B, 0x51}), true));
    EXPECT_EQ(m_editor->selection().first(), 0x100u);
    EXPECT_EQ(m_editor->selection().count(), 2u);
    EXPECT_TRUE(m_editor->findNext(bytesOf({0x4B, 0x51}), true));
    EXPECT_EQ(m_editor->selection().first(), 0xE00u);
    EXPECT_TRUE(m_editor->findNext(bytesOf({0x4B, 0x51}), true)); // wraps
    EXPECT_EQ(m_editor->selection().first(), 0x100u);
    EXPECT_TRUE(m_editor->findNext(bytesOf({0x4B, 0x51}), false)); // back, wrapping to the end
    EXPECT_EQ(m_editor->selection().first(), 0xE00u);
    EXPECT_FALSE(m_editor->findNext(bytesOf({0x12, 0x34}), true));

    // Through the dialog: a text in the code page, then a bad hex string.
    clickUnit(0);
    // The first lambda opens the modal dialog; the second runs while it is shown and must close
    // it.
    withModal([&] { m_editor->find(); },
              [&](QWidget* d) {
                  auto* dialog = qobject_cast<CFindDlg*>(d);
                  ASSERT_TRUE(dialog);
                  dialog->findChild<QLineEdit*>(QStringLiteral("findInput"))->setText(QStringLiteral("857V"));
                  dialog->findChild<QRadioButton*>(QStringLiteral("findText"))->setChecked(true);
                  dialog->findChild<QPushButton*>(QStringLiteral("findNext"))->click();
                  EXPECT_EQ(m_editor->selection().first(), 0x103u);
                  // The text 857V starts 3 bytes into the match at 0x100 and is 4 bytes long.
                  EXPECT_EQ(m_editor->selection().count(), 4u);
                  dialog->findChild<QRadioButton*>(QStringLiteral("findHex"))->setChecked(true);
                  dialog->findChild<QLineEdit*>(QStringLiteral("findInput"))->setText(QStringLiteral("4"));
                  dialog->findChild<QPushButton*>(QStringLiteral("findNext"))->click();
                  // A single hex digit is not a whole byte, so the dialog reports it in its status
                  // text and the selection stays where it was.
                  EXPECT_FALSE(dialog->statusText().isEmpty());
                  EXPECT_EQ(m_editor->selection().first(), 0x103u);
                  dialog->reject();
              });
}

TEST_F(HexEditTest, ContextMenuHasNoCutAndFollowsTheLanguage)
{
    makeBuffer(16);
    QMenu* menu = m_editor->contextMenu();
    QList<int> ids;
    for (QAction* a : menu->actions())
        ids << controlId(a);
    // The editor cannot change the buffer size, so its menu has no Cut entry.
    EXPECT_FALSE(ids.contains(CHexEditCtrl::IdCut));
    EXPECT_TRUE(ids.contains(CHexEditCtrl::IdCopy));
    EXPECT_TRUE(ids.contains(CHexEditCtrl::IdPaste));
    EXPECT_TRUE(ids.contains(CHexEditCtrl::IdSelectAll));
    ASSERT_TRUE(m_texts->installBuiltInLanguages());
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("繁體中文")));
    m_editor->applyLanguage();
    // Selecting the language also switches the code page, here to Big5.
    EXPECT_EQ(m_editor->codePage().codePage(), QByteArray("Big5"));
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        // Once translated, no entry may still show the English Copy or Undo text.
        EXPECT_FALSE(a->text().contains(QLatin1String("Copy")) || a->text().contains(QLatin1String("Undo")))
            << a->text().toStdString();
    }
}

TEST_F(HexEditTest, SelectionOutlineStaysVisibleOnDarkColours)
{
    makeBuffer(256);
    clickUnit(0x12);
    key(Qt::Key_Right, Qt::ShiftModifier);
    // The sample point is half a cell width left of the point pointOf gives for unit 0x12 in the
    // text pane, the spot where this test expects the outline.
    const QPoint cell = pointOf(0x12, 0, true) - QPoint(m_editor->layout().cellWidth() / 2, 0);
    const auto outlineAt = [&] { return m_editor->viewport()->grab().toImage().pixelColor(cell); };
    m_editor->setColour(CHexEditCtrl::Colour::AsciiBack, 0xFFFFFF);
    // On a white text pane the outline is black.
    EXPECT_EQ(outlineAt(), QColor(Qt::black));
    // A user's dark text pane: the frame turns light instead of vanishing.
    m_editor->setColour(CHexEditCtrl::Colour::AsciiBack, 0x202020);
    EXPECT_EQ(outlineAt(), QColor(Qt::white));
}

TEST_F(HexEditTest, AccessibilityReportsCaretAddressAndValue)
{
    makeBuffer(256);
    m_model.write(0x10, bytesOf({0xA5}));
    clickUnit(0x10);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(m_editor.get());
    ASSERT_TRUE(a);
    // With default address digits the address prints as eight hex digits.
    EXPECT_EQ(
        a->text(QAccessible::Value),
        QStringLiteral("Address 0010, value A5").replace(QLatin1String("0010"), QLatin1String("00000010")));
    m_editor->setAddressDigits(4);
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("Address 0010, value A5"));
    // WORD units read little-endian: bytes 34 12 are the unit 1234.
    m_model.write(0, bytesOf({0x34, 0x12}));
    m_editor->setUnitDigits(4);
    // Changing the unit width puts the caret back on unit 0, so the report now names address 0000.
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("Address 0000, value 1234"));
}

TEST_F(HexEditTest, SettingsLoadAndUnitChangeResetsTheCaret)
{
    makeBuffer(256);
    clickUnit(0x33);
    // The stored Data value sets 4 digits per unit and a data background of 0.
    ASSERT_TRUE(m_store->write(QStringLiteral("Edit"), QStringLiteral("Data"), QStringLiteral("4|0|FFFFFF")));
    ASSERT_TRUE(m_store->write(QStringLiteral("Edit"), QStringLiteral("Columns"), QStringLiteral("0")));
    m_editor->loadEditorSettings(false);
    EXPECT_EQ(m_editor->editorSettings().unitDigits, 4);
    // A stored column count of 0 comes back as 16.
    EXPECT_EQ(m_editor->editorSettings().columns, 16);
    EXPECT_EQ(m_editor->editorSettings().dataBack, 0u);
    // Loading a different unit width resets the caret from 0x33 to unit 0.
    EXPECT_EQ(m_editor->caret().unit, 0u);
    m_editor->loadEditorSettings(true);
    // With true, the result equals a default-constructed HexEditorSettings whatever the stored
    // values are.
    EXPECT_EQ(m_editor->editorSettings(), HexEditorSettings());
}

} // namespace
} // namespace kq
