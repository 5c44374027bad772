// The editor's core pieces without widgets: table layout, settings file, code-page text, undo,
// search and the clipboard forms.

#include "buffer/BufferModel.h"
#include "buffer/BufferUndoStack.h"
#include "buffer/ByteFinder.h"
#include "buffer/ClipboardCodec.h"
#include "buffer/CodePageText.h"
#include "buffer/HexEditorSettings.h"
#include "buffer/HexLayout.h"
#include "settings/SettingsStore.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string.h>

namespace kq {
namespace {

// Builds a byte array from integers so byte values such as 0xD6 can be written without casts; each
// int is converted to char, which keeps its low byte.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// ---- layout -----------------------------------------------------------------------------------

HexEditorSettings settingsWith(int columns, int sections, int digits)
{
    // Starts from default settings and changes only the three fields that shape a row, so every
    // other field stays at its default.
    HexEditorSettings s;
    s.columns = columns;
    s.sectionSize = sections;
    s.unitDigits = digits;
    return s;
}

// Worked numbers for the default eight address digits and a 10-wide cell: the data pane adds 50
// cells, which is 500, and the text pane adds int(175 + 1), which is 176. 256 bytes at 16 per row
// give 16 rows.
TEST(HexLayoutTest, PaneEdgesFollowTheCellArithmetic)
{
    // 16 columns, sections of 8, bytes, 8 address digits, cell 10 x 20.
    const HexLayout l(settingsWith(16, 8, 2), 256, 10, 20);
    EXPECT_EQ(l.effAddressDigits(), 8);
    EXPECT_EQ(l.addressRight(), 8 * 10 + 15);
    // 16/8 + 16*3 + 1 cells, minus one because 16 is a multiple of 8.
    EXPECT_EQ(l.dataRight(), l.addressRight() + 10 * (2 + 48 + 1 - 1));
    EXPECT_EQ(l.asciiRight(), l.dataRight() + int(17.5 * 10 + 1));
    EXPECT_EQ(l.totalRows(), 16u);
    // Unit 8 starts after the double gap: 8*3 + 1 + 1 cells in.
    EXPECT_EQ(l.unitCell(8), 26);
    // Unit 7 starts at 22 and its two digits end at 24. The double gap after a section (2, as the
    // next test shows) brings unit 8 to 26. The last column has no gap after it.
    EXPECT_EQ(l.unitCell(7) + 2 + l.gapAfter(7), l.unitCell(8));
    EXPECT_EQ(l.gapAfter(15), 0);
}

TEST(HexLayoutTest, GapsAfterEverySection)
{
    // Ten columns in sections of 4 end two sections inside the row, so two of the gaps are wider.
    const HexLayout l(settingsWith(10, 4, 2), 100, 8, 16);
    std::string gaps;
    for (int j = 0; j < 10; ++j)
        gaps += char('0' + l.gapAfter(j));
    // Each unit gets a one-cell gap. Units 3 and 7 close a section and get two. Unit 9 is the last
    // column and gets none, even though it does not close a section.
    EXPECT_EQ(gaps, "1112111210");
}

TEST(HexLayoutTest, AddressDigitsAndUnitsFollowTheBufferSize)
{
    HexEditorSettings s;
    s.addressDigits = 4;
    // 65536 bytes end at address FFFF, which fits in four digits. One more byte needs a fifth
    // digit, and the width then goes straight to 8.
    EXPECT_EQ(HexLayout(s, 65536, 8, 16).effAddressDigits(), 4);
    EXPECT_EQ(HexLayout(s, 65537, 8, 16).effAddressDigits(), 8);
    s.unitDigits = 4;
    // With four-digit units each unit covers two bytes, so five bytes make two whole units and a
    // partial third.
    const HexLayout words(s, 5, 8, 16);
    EXPECT_EQ(words.unitCount(), 2u);      // the fifth byte is not shown
    EXPECT_EQ(words.caretUnitCount(), 3u); // but the caret may stand on it
    // With the other settings at their defaults, four-digit units turn the text pane off.
    EXPECT_FALSE(words.asciiShown());
    // An empty buffer still reports unit 0 as its last unit, so callers get no underflow.
    EXPECT_EQ(HexLayout(s, 0, 8, 16).lastUnit(), 0u);
}

TEST(HexLayoutTest, HitWithinUnitsAndGaps)
{
    // Positions are in cells from the left of unit 0. Each unit covers cells 3k and 3k+1. Within a
    // one-cell gap, the left half counts as the previous unit's low nibble, and from the middle
    // (2.5) it counts as the next unit's high nibble.
    const HexLayout l(settingsWith(16, 8, 2), 256, 10, 20);
    struct Case
    {
        double p;
        int column;
        int nibble;
    } cases[] = {
        {0.2, 0, 0},
        {1.2, 0, 1},
        {2.2, 0, 1},
        {2.7, 1, 0},
        {3.0, 1, 0},
        {4.5, 1, 1},
        {23.2, 7, 1},
        {24.2, 8, 0}, // the second blank of a section gap belongs to the next
                      // unit
        {25.0, 8, 0},
        {47.5, 15, 1},
        {49.0, 16, 0},
    };
    // Worked example: 47.5 lies in unit 15's second digit at cells 46 to 47, and 49.0 is past the
    // row, reported as column 16, one past the last unit.
    for (const Case& c : cases) {
        const HexLayout::DataHit hit = l.dataHit(c.p);
        EXPECT_EQ(hit.column, c.column) << c.p;
        EXPECT_EQ(hit.nibble, c.nibble) << c.p;
    }
}

TEST(HexLayoutTest, ScrollBarCoversMoreRowsThanAnInt)
{
    // 4 GiB in one column: 2^32 rows, past any widget range.
    const quint64 maxTop = (1ull << 32) - 40;
    // A range of about 2^32 rows does not fit the bar, so the maximum is capped at kMaxBarRange
    // and bar values are scaled to rows.
    const int top = HexLayout::barMaximum(maxTop);
    EXPECT_EQ(quint64(top), HexLayout::kMaxBarRange);
    EXPECT_EQ(HexLayout::barValue(maxTop, maxTop), top);
    EXPECT_EQ(HexLayout::rowForBarValue(top, maxTop), maxTop);
    EXPECT_EQ(HexLayout::rowForBarValue(0, maxTop), 0u);
    // Scaling loses precision, so the row at the bar's midpoint only has to land within 8 rows of
    // the true middle, and mapping it back has to give the same bar value.
    const quint64 middle = HexLayout::rowForBarValue(top / 2, maxTop);
    EXPECT_NEAR(double(middle), double(maxTop) / 2, 8.0);
    EXPECT_EQ(HexLayout::barValue(middle, maxTop), top / 2);
    // Small ranges are rows one for one.
    EXPECT_EQ(HexLayout::barMaximum(1000), 1000);
    EXPECT_EQ(HexLayout::barValue(17, 1000), 17);
    // Bar values past the maximum are clamped to the last top row.
    EXPECT_EQ(HexLayout::rowForBarValue(2000, 1000), 1000u);
}

// ---- settings ---------------------------------------------------------------------------------

struct SettingsCase
{
    // The test name comes from this field through test::CaseName.
    const char* name;
    const char* key;
    const char* value;
    // Takes the expected settings with defaults filled in and changes only the fields this one key
    // should set.
    HexEditorSettings (*expect)(HexEditorSettings);
};

class EditorSettingsTest : public test::TempFolderTest, public ::testing::WithParamInterface<SettingsCase>
{
};

TEST_P(EditorSettingsTest, BadValuesFallBack)
{
    // Each case writes a single key into the Edit section, so the other keys are absent from the
    // file.
    const SettingsStore store(path(QStringLiteral("Setting.ini")));
    ASSERT_TRUE(
        store.write(QStringLiteral("Edit"), QLatin1String(GetParam().key), QLatin1String(GetParam().value)));
    // Both fields differ from the defaults. This lets the cases tell "kept the current value"
    // apart from "fell back to the default".
    HexEditorSettings current; // what the editor showed before
    current.unitDigits = 8;
    current.addressDigits = 4;
    HexEditorSettings expected = current;
    // Keys not in the file fall back to their defaults.
    const HexEditorSettings d;
    expected.columns = d.columns;
    expected.sectionSize = d.sectionSize;
    expected.unitDigits = d.unitDigits;
    expected.dataBack = d.dataBack;
    expected.dataFore = d.dataFore;
    expected.addressDigits = d.addressDigits;
    // Cases with an identity function expect the whole value to be rejected. For example, "0",
    // "101" and "abc" for Columns, two parts instead of three for Data, and an empty part in
    // Ascii.
    expected = GetParam().expect(expected);
    EXPECT_EQ(readEditorSettings(store, false, current), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditorSettingsTest,
    ::testing::Values(SettingsCase{"ColumnsZero", "Columns", "0", [](HexEditorSettings s) { return s; }},
                      SettingsCase{"Columns101", "Columns", "101", [](HexEditorSettings s) { return s; }},
                      SettingsCase{"ColumnsText", "Columns", "abc", [](HexEditorSettings s) { return s; }},
                      SettingsCase{"Columns24", "Columns", "24x",
                                   [](HexEditorSettings s) {
                                       // A value with trailing text is accepted: "24x" reads as
                                       // 24.
                                       s.columns = 24;
                                       return s;
                                   }},
                      SettingsCase{"Sections100", "Sections", "100",
                                   [](HexEditorSettings s) {
                                       s.sectionSize = 100;
                                       return s;
                                   }},
                      SettingsCase{"DataTwoParts", "Data", "4|FFFFFF", [](HexEditorSettings s) { return s; }},
                      SettingsCase{"DataBadUnitKeepsUnit", "Data", "3|000000|FFFFFF",
                                   [](HexEditorSettings s) {
                                       // The digit part "3" is rejected but the colour parts still
                                       // apply, so the unit keeps the current 8 rather than the
                                       // default.
                                       s.unitDigits = 8;
                                       s.dataBack = 0;
                                       s.dataFore = 0xFFFFFF;
                                       return s;
                                   }},
                      SettingsCase{"DataWord", "Data", "4|ff|8000",
                                   [](HexEditorSettings s) {
                                       // Colours are read as hex without a prefix and without
                                       // leading zeros: "ff" gives 0xFF.
                                       s.unitDigits = 4;
                                       s.dataBack = 0xFF;
                                       s.dataFore = 0x8000;
                                       return s;
                                   }},
                      SettingsCase{"AsciiEmptyPartDropped", "Ascii", "0||000000|800080",
                                   [](HexEditorSettings s) { return s; }},
                      SettingsCase{"AsciiFlags", "Ascii", "0|7|0|FF",
                                   [](HexEditorSettings s) {
                                       s.showAscii = false;
                                       // Any nonzero flag counts as true: "7" turns showUnicode
                                       // on.
                                       s.showUnicode = true;
                                       s.asciiBack = 0;
                                       s.asciiFore = 0xFF;
                                       return s;
                                   }},
                      SettingsCase{"AddressBadDigitsKeeps", "Address", "0|6|1|2",
                                   [](HexEditorSettings s) {
                                       s.showAddress = false;
                                       // An address width of 6 is rejected and the current 4 is
                                       // kept, while the flag and both colours come from the file.
                                       s.addressDigits = 4;
                                       s.addressBack = 1;
                                       s.addressFore = 2;
                                       return s;
                                   }}),
    test::CaseName());

class EditorSettingsFileTest : public test::TempFolderTest
{
};

TEST_F(EditorSettingsFileTest, DefaultsWriteTheDocumentedLines)
{
    const SettingsStore store(path(QStringLiteral("Setting.ini")));
    HexEditorSettings s;
    s.columns = 33;
    s.asciiFore = 0xFF; // pure red
    ASSERT_TRUE(writeEditorSettings(store, s));
    // The Ascii line is two flags, then background and foreground as hex, with no zero padding on
    // "FF".
    EXPECT_EQ(store.read(QStringLiteral("Edit"), QStringLiteral("Ascii")), QStringLiteral("1|1|FFFFFF|FF"));
    EXPECT_EQ(readEditorSettings(store, false), s);
    // The stored value has red in its low byte, so 0xFF shows as #FF0000 and 0x408000 shows as
    // #008040.
    EXPECT_EQ(colourRgbText(0xFF), QStringLiteral("#FF0000"));
    EXPECT_EQ(colourRgbText(0x408000), QStringLiteral("#008040"));

    // With the flag true, the read yields the defaults even though the file holds 33 columns. The
    // lines written back show those default values.
    ASSERT_TRUE(writeEditorSettings(store, readEditorSettings(store, true, s)));
    const auto read = [&](const char* key) { return store.read(QStringLiteral("Edit"), QLatin1String(key)); };
    EXPECT_EQ(read("Columns"), QStringLiteral("16"));
    EXPECT_EQ(read("Sections"), QStringLiteral("8"));
    EXPECT_EQ(read("Data"), QStringLiteral("2|FFFFFF|408000"));
    EXPECT_EQ(read("Ascii"), QStringLiteral("1|1|FFFFFF|800080"));
    EXPECT_EQ(read("Address"), QStringLiteral("1|8|E4E4E4|808080"));
}

// ---- code page text ---------------------------------------------------------------------------

QString rowText(const std::vector<CodePageText::Cell>& cells)
{
    // Each trail cell is marked with "]" before its text, so one string shows both the characters
    // and where the pairs split.
    QString s;
    for (const auto& c : cells)
        s += (c.trail ? QStringLiteral("]") : QString()) + c.text;
    return s;
}

TEST(CodePageTextTest, LanguageChoosesTheCodePage)
{
    // Only the two Chinese language names choose a double-byte page. Every other language name
    // tested gives windows-1252.
    EXPECT_EQ(CodePageText::codePageForLanguage(QStringLiteral("简体中文")), QByteArray("GBK"));
    EXPECT_EQ(CodePageText::codePageForLanguage(QStringLiteral("繁體中文")), QByteArray("Big5"));
    EXPECT_EQ(CodePageText::codePageForLanguage(QStringLiteral("English")), QByteArray("windows-1252"));
    EXPECT_EQ(CodePageText::codePageForLanguage(QStringLiteral("Deutsch")), QByteArray("windows-1252"));
}

TEST(CodePageTextTest, PairsDotsAndTheBufferEnd)
{
    const CodePageText gbk("GBK");
    ASSERT_TRUE(gbk.isDoubleByte());
    // Bytes: an ASCII letter, a control byte, a complete GBK pair D6 D0, and a lone lead byte D6
    // at the end.
    const QByteArray data = bytesOf({'A', 0x01, 0xD6, 0xD0, 0xD6});
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    // The pair shows 中 on its lead cell and again on its trail cell. Control bytes and the cut-off
    // lead show as dots, and the sixth cell, past the buffer's five bytes, is a blank.
    EXPECT_EQ(rowText(gbk.cells(p, 5, 0, 6, true)), QStringLiteral("A.中]中. "));
    // With the last argument false, the pair is not decoded and shows as dots.
    EXPECT_EQ(rowText(gbk.cells(p, 5, 0, 5, false)), QStringLiteral("A...."));
    // A view starting on the trail byte still shows the pair's character.
    EXPECT_EQ(rowText(gbk.cells(p, 5, 3, 2, true)), QStringLiteral("]中."));
    // A single-byte page decodes D6 and D0 as two separate characters.
    EXPECT_EQ(rowText(CodePageText("windows-1252").cells(p, 5, 2, 2, true)), QStringLiteral("ÖÐ"));
    EXPECT_EQ(CodePageText("Big5").encode(QStringLiteral("中")), bytesOf({0xA4, 0xA4}));
    // A character the page cannot hold encodes to an empty array rather than a substitute byte.
    EXPECT_TRUE(CodePageText("windows-1252").encode(QStringLiteral("中")).isEmpty());
}

TEST(CodePageTextTest, EveryStartOffsetAgreesWithTheWalkFromTheTop)
{
    // Pairs, lone low bytes and a run of high bytes longer than the look-back.
    QByteArray data;
    // 3000 copies of the 6-byte pattern give 18000 bytes, followed by a run of B0 bytes that is
    // 501 longer than kLookBack.
    for (int i = 0; i < 3000; ++i)
        data += bytesOf({0xD6, 0xD0, 0x41, 0xB0, 0xA1, 0xB0});
    data += QByteArray(int(CodePageText::kLookBack) + 501, char(0xB0));
    data += bytesOf({0x41, 0xB0, 0xA1});
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const auto size = std::uint64_t(data.size());
    const CodePageText gbk("GBK");
    CodePageText::WalkState state;
    std::vector<bool> openBefore(data.size());
    // The reference answer: step() walks every byte from offset 0 and records whether a pair was
    // open before each one.
    for (std::uint64_t i = 0; i < size; ++i) {
        openBefore[i] = state.open;
        CodePageText::step(state, p[i], i);
    }
    // Every 97th offset is checked, so both the periodic part and the long run are sampled against
    // the reference walk.
    for (std::uint64_t i = 0; i < size; i += 97)
        ASSERT_EQ(gbk.pairOpenAt(p, size, i), openBefore[i]) << "offset " << i;
    const auto whole = gbk.cells(p, size, 0, size, true);
    // Offset 18003 lies inside the long B0 run, where a look-back of kLookBack bytes alone cannot
    // reach the run's start.
    for (std::uint64_t start : {std::uint64_t(1), std::uint64_t(17), std::uint64_t(18003), size - 40}) {
        const auto part = gbk.cells(p, size, start, 32, true);
        for (std::size_t j = 0; j < part.size(); ++j)
            ASSERT_EQ(part[j].text, whole[start + j].text) << "offset " << start + j;
    }
}

// ---- undo -------------------------------------------------------------------------------------

TEST(BufferUndoStackTest, EditsUndoAndRedoInOrder)
{
    BufferModel model;
    model.resetBuffer(8);
    BufferUndoStack undo(model);
    ASSERT_EQ(undo.write(1, bytesOf({1, 2})), BufferError::None);
    ASSERT_EQ(undo.fill(4, 3, 0), BufferError::None);
    // Swap exchanges adjacent bytes. FF 01 02 FF 00 00 00 FF becomes 01 FF FF 02 00 00 FF 00.
    ASSERT_EQ(undo.swap(0, 8), BufferError::None);
    const QByteArray edited = model.read(0, 8);
    EXPECT_EQ(edited, bytesOf({1, 0xFF, 0xFF, 2, 0, 0, 0xFF, 0}));
    std::uint64_t offset = 0, length = 0;
    // Undo reports the span it restored, here the 8 swapped bytes.
    ASSERT_EQ(undo.undo(&offset, &length), BufferError::None);
    EXPECT_EQ(length, 8u);
    undo.undo();
    EXPECT_EQ(model.read(0, 8), bytesOf({0xFF, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    undo.undo();
    EXPECT_EQ(model.read(0, 8), QByteArray(8, char(0xFF)));
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    undo.redo();
    undo.redo();
    EXPECT_EQ(model.read(0, 8), edited);
    // A new edit drops what could be redone.
    undo.undo();
    // After one undo, three steps remain: the write, the fill and this new write.
    undo.write(0, bytesOf({7}));
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoCount(), 3);
}

TEST(BufferUndoStackTest, BoundForgetsTheOldestAndForeignChangesClear)
{
    BufferModel model;
    model.resetBuffer(100);
    BufferUndoStack undo(model);
    // The bound counts bytes kept in the history. Each 10-byte fill keeps 10.
    undo.setMemoryBound(25);
    undo.fill(0, 10, 1);
    undo.fill(10, 10, 2);
    undo.fill(20, 10, 3); // 30 bytes kept would pass the bound: the first edit goes
    EXPECT_EQ(undo.undoCount(), 2);
    EXPECT_LE(undo.memoryUsed(), 25u);
    // The edit itself still applies even though it cannot be recorded.
    undo.fill(0, 50, 9); // larger than the bound: the history goes
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(model.read(0, 1), bytesOf({9}));

    undo.setMemoryBound(BufferUndoStack::kDefaultMemoryBound);
    undo.fill(0, 1, 5);
    ASSERT_TRUE(undo.canUndo());
    // A change made on the model directly, not through the stack, makes the history stale, so it
    // is cleared.
    model.write(50, bytesOf({1})); // a file load or chip read
    EXPECT_FALSE(undo.canUndo());
    undo.fill(0, 1, 6);
    // Resetting the buffer also clears the history.
    model.resetBuffer(10);
    EXPECT_FALSE(undo.canUndo());
    // A refused edit records nothing.
    model.setBusy(true);
    EXPECT_EQ(undo.fill(0, 1, 1), BufferError::Busy);
    model.setBusy(false);
    // Two bytes at offset 9 of a 10-byte buffer run past the end.
    EXPECT_EQ(undo.write(9, bytesOf({1, 2})), BufferError::OutOfRange);
    EXPECT_FALSE(undo.canUndo());
}

TEST(BufferUndoStackTest, ManyRangesAreOneStepKeepingOnlyTheirBytes)
{
    BufferModel model;
    model.resetBuffer(16);
    model.write(0, QByteArray("0123456789abcdef"));
    BufferUndoStack undo(model);
    std::vector<std::pair<quint64, quint64>> changes;
    // Collects every changed signal, to check that a multi-range edit emits just one.
    QObject::connect(&model, &BufferModel::changed,
                     [&](quint64 offset, quint64 length) { changes.emplace_back(offset, length); });
    // Writes "XY" at each offset in the list as one undo step.
    ASSERT_EQ(undo.writeAt({1, 5, 12}, QByteArray("XY")), BufferError::None);
    EXPECT_EQ(model.read(0, 16), QByteArray("0XY34XY789abXYef"));
    // The signal spans from the first offset to the end of the last write: 12 + 2 - 1 = 13 bytes
    // from offset 1.
    EXPECT_EQ(changes, (std::vector<std::pair<quint64, quint64>>{{1, 13}})) << "one signal over the span";
    EXPECT_EQ(undo.undoCount(), 1);
    // The step keeps only the 6 overwritten bytes plus one 8-byte offset per range, not the
    // 13-byte span.
    EXPECT_EQ(undo.memoryUsed(), 6u + 3 * sizeof(std::uint64_t));
    std::uint64_t offset = 0, length = 0;
    ASSERT_EQ(undo.undo(&offset, &length), BufferError::None);
    EXPECT_EQ(model.read(0, 16), QByteArray("0123456789abcdef"));
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(length, 13u);
    undo.redo();
    EXPECT_EQ(model.read(0, 16), QByteArray("0XY34XY789abXYef"));

    // Ranges out of order, overlapping or past the end change nothing and record nothing.
    EXPECT_EQ(undo.writeAt({5, 1}, QByteArray("..")), BufferError::BadArgument);
    // {1, 2} with a two-byte value overlaps at byte 2.
    EXPECT_EQ(undo.writeAt({1, 2}, QByteArray("..")), BufferError::BadArgument);
    // 15 + 2 runs past 16 bytes.
    EXPECT_EQ(undo.writeAt({1, 15}, QByteArray("..")), BufferError::OutOfRange);
    model.setBusy(true);
    EXPECT_EQ(undo.writeAt({1}, QByteArray("..")), BufferError::Busy);
    model.setBusy(false);
    EXPECT_EQ(model.read(0, 16), QByteArray("0XY34XY789abXYef"));
    EXPECT_EQ(undo.undoCount(), 1);
}

// ---- find -------------------------------------------------------------------------------------

TEST(ByteFinderTest, ForwardBackwardAndWrap)
{
    // The pattern {1, 2} starts at offsets 0, 3 and 6.
    const QByteArray data = bytesOf({1, 2, 3, 1, 2, 3, 1, 2});
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const QByteArray pat = bytesOf({1, 2});
    struct Case
    {
        std::uint64_t from;
        bool forward;
        bool wrap;
        int expect;
    } cases[] = {
        {0, true, false, 0},  {1, true, false, 3},  {7, true, false, -1}, {7, true, true, 0},
        {7, false, false, 6}, {5, false, false, 3}, {0, false, false, 0}, {2, false, true, 0},
        {8, false, false, 6}, {6, true, false, 6},
    };
    for (const Case& c : cases) {
        const auto hit = ByteFinder::find(p, 8, pat, c.from, c.forward, c.wrap);
        EXPECT_EQ(hit ? int(*hit) : -1, c.expect) << c.from << (c.forward ? " forward" : " back");
    }
    EXPECT_FALSE(ByteFinder::find(p, 8, bytesOf({3, 3}), 0, true, true));
    // An empty pattern never matches.
    EXPECT_FALSE(ByteFinder::find(p, 8, QByteArray(), 0, true, true));
    // A match that starts before the origin and runs across it is found when wrapping.
    EXPECT_EQ(*ByteFinder::find(p, 8, bytesOf({3, 1, 2}), 6, true, true), 2u);
}

TEST(ByteFinderTest, FindAllIsLeftToRightWithoutOverlap)
{
    const QByteArray data("aaaaabaab");
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    using Offsets = std::vector<std::uint64_t>;
    // Matches do not overlap: after "aa" at 0 the search resumes at 2, which skips 1.
    EXPECT_EQ(ByteFinder::findAll(p, 0, 9, QByteArray("aa")), (Offsets{0, 2, 6}));
    // Starting at 1 shifts the pairing, so 1 and 3 are found instead of 0 and 2.
    EXPECT_EQ(ByteFinder::findAll(p, 1, 8, QByteArray("aa")), (Offsets{1, 3, 6}));
    EXPECT_EQ(ByteFinder::findAll(p, 0, 7, QByteArray("ab")), (Offsets{4})) << "only wholly inside";
    // With a limit of 2, three offsets come back, one more than the limit.
    EXPECT_EQ(ByteFinder::findAll(p, 0, 9, QByteArray("a"), 2), (Offsets{0, 1, 2})) << "stops past the limit";
    EXPECT_TRUE(ByteFinder::findAll(p, 0, 9, QByteArray()).empty());
}

TEST(ByteFinderTest, HexTextParses)
{
    EXPECT_EQ(*ByteFinder::parseHex(QStringLiteral("01 02 ff")), bytesOf({1, 2, 0xFF}));
    EXPECT_EQ(*ByteFinder::parseHex(QStringLiteral("0x0102,FF")), bytesOf({1, 2, 0xFF}));
    // Each byte needs exactly two hex digits. A one-digit group, an odd digit count and a non-hex
    // letter are all refused.
    EXPECT_FALSE(ByteFinder::parseHex(QStringLiteral("1 02")));
    EXPECT_FALSE(ByteFinder::parseHex(QStringLiteral("0g")));
    EXPECT_FALSE(ByteFinder::parseHex(QStringLiteral("012")));
}

// ---- clipboard forms --------------------------------------------------------------------------

TEST(ClipboardCodecTest, BinaryAndHexText)
{
    const QByteArray data = bytesOf({0, 0x41, 0x42});
    // The block is a 4-byte little-endian length followed by the bytes.
    const QByteArray block = ClipboardCodec::encodeBinary(data);
    EXPECT_EQ(block, bytesOf({3, 0, 0, 0, 0, 0x41, 0x42}));
    EXPECT_EQ(*ClipboardCodec::decodeBinary(block), data);
    // A length larger than the bytes that follow is cut to what is there. A block shorter than the
    // 4-byte header is refused.
    EXPECT_EQ(*ClipboardCodec::decodeBinary(bytesOf({9, 0, 0, 0, 7})), bytesOf({7})); // cut to the block
    EXPECT_FALSE(ClipboardCodec::decodeBinary(bytesOf({1, 0})));
    // Hex text uses upper-case pairs separated by single spaces.
    EXPECT_EQ(ClipboardCodec::encodeHexText(bytesOf({1, 2, 0xFF})), QByteArray("01 02 FF"));
    EXPECT_EQ(ClipboardCodec::encodeHexText({}), QByteArray());
    EXPECT_EQ(*ClipboardCodec::decodeHexText(QStringLiteral("01 02 FF")), bytesOf({1, 2, 0xFF}));
}

} // namespace
} // namespace kq
