// The editor's commands as a user meets them: Fill's proposal and its range check, a jump
// starting a new selection, Find's notes and repeat commands, Replace, and Paste of plain text.

#include "HexEditFixture.h"

#include "buffer/ByteDiff.h"
#include "buffer/ClipboardCodec.h"
#include "buffer/ui/CFillDlg.h"
#include "buffer/ui/CFindDlg.h"
#include "buffer/ui/CGotoDlg.h"
#include "buffer/ui/CReplaceDlg.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/CaseName.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <cstring>

namespace kq {
namespace {

using test::bytesOf;

// Adds helpers to the editor fixture: find a named control in an open dialog, type into a named
// field, and collect the status notes a spy caught.
class HexEditCommandsTest : public test::HexEditFixture
{
protected:
    // Looks the widget up by object name; a missing widget fails the check but still returns null,
    // so the caller decides whether to go on.
    template <typename T = QPushButton> static T* child(QWidget* dialog, const char* name)
    {
        T* w = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(w) << "no " << name;
        return w;
    }
    static void setText(QWidget* dialog, const char* name, const QString& text)
    {
        child<QLineEdit>(dialog, name)->setText(text);
    }
    /// The texts of statusMessage since spy began.
    static QStringList notes(const QSignalSpy& spy)
    {
        // Takes the first argument of each caught statusMessage, in the order they were emitted;
        // an emitted empty note is kept as an empty string.
        QStringList texts;
        for (const QList<QVariant>& args : spy)
            texts << args.at(0).toString();
        return texts;
    }
};

// ---- Fill -------------------------------------------------------------------------------------

TEST_F(HexEditCommandsTest, FillWithoutSelectionProposesTheWholeBufferFromByteZero)
{
    makeBuffer(256);
    // Moving the caret to 0x40 shows that the proposed start comes from byte zero and not from the
    // caret.
    clickUnit(0x40); // the caret away from byte 0
    QSignalSpy changed(m_editor.get(), &CHexEditCtrl::bufferChanged);
    // withModal runs the first lambda to open the modal dialog and the second against that dialog
    // while it is open.
    withModal([&] { m_editor->fillDialog(); },
              [&](QWidget* d) {
                  auto* dialog = qobject_cast<CFillDlg*>(d);
                  ASSERT_TRUE(dialog);
                  EXPECT_EQ(dialog->addressBox()->text(), QStringLiteral("0"));
                  // Address and length are in hex: "100" is 256 bytes, the whole buffer, and "12"
                  // fills each byte with 0x12.
                  EXPECT_EQ(dialog->lengthBox()->text(), QStringLiteral("100"));
                  dialog->dataBox()->setText(QStringLiteral("12"));
                  dialog->accept();
                  EXPECT_FALSE(dialog->isVisible());
              });
    EXPECT_EQ(bytes(0, 256), QByteArray(256, 0x12));
    // Lets deferred work run before bufferChanged is counted, so exactly one change is seen for
    // the whole fill.
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(HexEditCommandsTest, FillOutsideTheBufferStaysOpenWithTheReasonAndChangesNothing)
{
    makeBuffer(256);
    // Each case leaves the 256-byte buffer: FF+2 reaches 0x100, 100+1 starts at 256, a zero length
    // covers nothing, 0+101 runs to 0x100, and FFFFFFFF+FFFFFFFF overflows 32 bits.
    struct Case
    {
        const char* address;
        const char* length;
    } cases[] = {{"FF", "2"}, {"100", "1"}, {"0", "0"}, {"0", "101"}, {"FFFFFFFF", "FFFFFFFF"}};
    QSignalSpy changed(m_editor.get(), &CHexEditCtrl::bufferChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + "+" + c.length);
        withModal([&] { m_editor->fillDialog(); },
                  [&](QWidget* d) {
                      auto* dialog = static_cast<CFillDlg*>(d);
                      dialog->addressBox()->setText(QLatin1String(c.address));
                      dialog->lengthBox()->setText(QLatin1String(c.length));
                      dialog->dataBox()->setText(QStringLiteral("0"));
                      dialog->accept();
                      // A refused range keeps the dialog open, so the test has to close it with
                      // reject.
                      EXPECT_TRUE(dialog->isVisible()) << "closed on a range outside the buffer";
                      // The note names FF, the last address of the 256 bytes, and has no unfilled
                      // "%s" left in it.
                      EXPECT_TRUE(dialog->statusText().contains(QLatin1String("FF")))
                          << "names the last address";
                      EXPECT_FALSE(dialog->statusText().contains(QLatin1String("%s")));
                      dialog->reject();
                  });
    }
    // None of the five attempts wrote a byte, sent bufferChanged or added an undo step.
    EXPECT_EQ(bytes(0, 256), QByteArray(256, char(0xFF)));
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(m_editor->undoStack().canUndo());
}

// ---- a jump starts a new selection ------------------------------------------------------------

TEST_F(HexEditCommandsTest, ShiftArrowAfterGoToSelectsFromTheNewCaret)
{
    makeBuffer(256);
    // Ctrl+End moves the caret to the end first, so a selection anchored at the old caret would
    // span the whole buffer.
    key(Qt::Key_End, Qt::ControlModifier);
    withModal([&] { m_editor->goToDialog(); },
              [&](QWidget* d) {
                  static_cast<CGotoDlg*>(d)->targetBox()->setText(QStringLiteral("10"));
                  static_cast<CGotoDlg*>(d)->accept();
              });
    // After a jump to 0x10 the anchor is the new caret, so Shift+Right selects 0x10 and 0x11;
    // Delete then zeroes those two bytes without changing the buffer's size.
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(m_editor->selection().first(), 0x10u);
    EXPECT_EQ(m_editor->selection().count(), 2u);
    key(Qt::Key_Delete);
    QByteArray expected(256, char(0xFF));
    expected[0x10] = expected[0x11] = 0;
    EXPECT_EQ(bytes(0, 256).toHex(' '), expected.toHex(' '));

    // A selection before the jump collapses onto the new caret as well.
    key(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_FALSE(m_editor->selection().isEmpty());
    // A jump clears an existing selection, so Shift+Left from 0x80 selects only 0x7F and 0x80.
    ASSERT_TRUE(m_editor->goTo(0x80));
    EXPECT_TRUE(m_editor->selection().isEmpty());
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(m_editor->selection().first(), 0x7Fu);
    EXPECT_EQ(m_editor->selection().count(), 2u);
}

TEST_F(HexEditCommandsTest, ShiftArrowAfterNextDifferenceSelectsFromTheDifference)
{
    makeBuffer(256);
    // One zero byte at 0x30 gives the only difference from an all-0xFF buffer; clearing the undo
    // stack keeps this setup out of the history.
    m_model.write(0x30, bytesOf({0}));
    m_editor->undoStack().clear();
    key(Qt::Key_End, Qt::ControlModifier);
    // Compares the buffer's 256 bytes with a 0xFF fill, so the diff holds just that one byte.
    auto diff =
        std::make_shared<ByteDiff>(ByteDiff::compareWith(m_model.dataBuffer().constData(), 0xFF, 256));
    m_editor->setDifferences(diff);
    ASSERT_TRUE(m_editor->goToDifference(true)); // wraps from the end to 0x30
    EXPECT_EQ(m_editor->caret().unit, 0x30u);
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(m_editor->selection().first(), 0x30u);
    EXPECT_EQ(m_editor->selection().count(), 2u);
}

// ---- Find -------------------------------------------------------------------------------------

TEST_F(HexEditCommandsTest, FindSaysWhenItWrapsOrFindsNothing)
{
    // Two "KQ" matches, at 0x100 and 0xE00, so each direction can either find the next match or
    // wrap.
    makeBuffer(4096);
    m_model.write(0x100, QByteArray("KQ"));
    m_model.write(0xE00, QByteArray("KQ"));
    const QByteArray kq("KQ");
    const QString wrappedEnd = englishText("IDS_FIND_WRAPPED_END");
    const QString wrappedStart = englishText("IDS_FIND_WRAPPED_START");
    const QString notFound = englishText("IDS_FIND_NOT_FOUND");
    ASSERT_FALSE(wrappedEnd.isEmpty());
    ASSERT_FALSE(wrappedStart.isEmpty());
    ASSERT_NE(wrappedEnd, wrappedStart);

    // Each step places the caret, then searches once. From 0xE01 forward nothing is left, so the
    // search wraps to 0x100 with the end note; from 0x100 backward it wraps to 0xE00 with the
    // start note; from 0xE00 backward it reaches 0x100 without wrapping.
    struct Step
    {
        quint64 caret; // the caret before the search (a click, no selection)
        bool forward;
        quint64 found;
        QString note;
    } steps[] = {{0, true, 0x100, QString()},         {0x101, true, 0xE00, QString()},
                 {0xE01, true, 0x100, wrappedEnd},    {0xFFF, true, 0x100, wrappedEnd},
                 {0x100, false, 0xE00, wrappedStart}, {0, false, 0xE00, wrappedStart},
                 {0xE00, false, 0x100, QString()}};
    for (const Step& s : steps) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(s.caret, 0, 16).arg(s.forward).toStdString());
        ASSERT_TRUE(m_editor->goTo(s.caret));
        // A new spy for each step: every search sends exactly one note, an empty one when it did
        // not wrap, which clears an earlier note.
        QSignalSpy spy(m_editor.get(), &CHexEditCtrl::statusMessage);
        EXPECT_TRUE(m_editor->findNext(kq, s.forward));
        EXPECT_EQ(m_editor->selection().first(), s.found);
        EXPECT_EQ(notes(spy), QStringList{s.note});
        EXPECT_EQ(m_editor->lastFindNote(), s.note);
    }
    QSignalSpy spy(m_editor.get(), &CHexEditCtrl::statusMessage);
    // The bytes 0x12 0x34 are nowhere in the buffer, so the search fails and sends only the
    // not-found note.
    EXPECT_FALSE(m_editor->findNext(bytesOf({0x12, 0x34}), true));
    EXPECT_EQ(notes(spy), QStringList{notFound});

    // The dialog's own status line shows the same note.
    ASSERT_TRUE(m_editor->goTo(0xE01));
    withModal([&] { m_editor->find(); },
              [&](QWidget* d) {
                  // The hex bytes 4B 51 are "KQ". From 0xE01, Next wraps to 0x100; Previous from
                  // there wraps to 0xE00; a second Previous reaches 0x100 and clears the status
                  // line.
                  setText(d, "findInput", QStringLiteral("4B 51"));
                  child(d, "findNext")->click();
                  EXPECT_EQ(static_cast<CFindDlg*>(d)->statusText(), wrappedEnd);
                  child(d, "findPrevious")->click();
                  EXPECT_EQ(static_cast<CFindDlg*>(d)->statusText(), wrappedStart);
                  child(d, "findPrevious")->click();
                  EXPECT_EQ(static_cast<CFindDlg*>(d)->statusText(), QString());
                  static_cast<QDialog*>(d)->reject();
              });
}

TEST_F(HexEditCommandsTest, FindNextAndPreviousRepeatTheLastSearchOrOpenFind)
{
    makeBuffer(4096);
    m_model.write(0x100, QByteArray("KQ"));
    m_model.write(0x200, QByteArray("KQ"));
    m_model.write(0x300, QByteArray("KQ"));
    // Nothing searched yet: the command opens Find.
    withModal([&] { m_editor->findNextCommand(); },
              [&](QWidget* d) {
                  ASSERT_TRUE(qobject_cast<CFindDlg*>(d));
                  setText(d, "findInput", QStringLiteral("4B51"));
                  child(d, "findNext")->click();
                  static_cast<QDialog*>(d)->reject();
              });
    EXPECT_EQ(m_editor->selection().first(), 0x100u);
    // The repeats walk through the three matches: Next and F3 move forward, and Previous and
    // Ctrl+Shift+F3 move back.
    m_editor->findNextCommand();
    EXPECT_EQ(m_editor->selection().first(), 0x200u);
    key(Qt::Key_F3);
    EXPECT_EQ(m_editor->selection().first(), 0x300u);
    m_editor->findPreviousCommand();
    EXPECT_EQ(m_editor->selection().first(), 0x200u);
    key(Qt::Key_F3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m_editor->selection().first(), 0x100u);
}

/// The accelerator letters of a text ("&Find Next" and "查找下一个(&F)" both give "F").
QString accelerator(const QString& text)
{
    // Only the first '&' counts; an '&' at the very end, or none at all, gives an empty string.
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text.mid(at + 1, 1).toUpper() : QString();
}

// name labels the test case, and language is the text passed to selectLanguage.
struct LanguageCase
{
    const char* name;
    const char* language;
};

class HexEditMnemonicTest : public HexEditCommandsTest, public ::testing::WithParamInterface<LanguageCase>
{
};

TEST_P(HexEditMnemonicTest, FindAndReplaceButtonsHaveDistinctMnemonics)
{
    // The languages must be installed before selection, and applyLanguage makes the editor's
    // dialogs use the selected texts.
    ASSERT_TRUE(m_texts->installBuiltInLanguages());
    ASSERT_TRUE(m_texts->selectLanguage(QString::fromUtf8(GetParam().language), false));
    m_editor->applyLanguage();
    makeBuffer(256);
    // Every listed button needs an accelerator letter that no other button in the dialog uses, and
    // its accessible name must not contain '&'.
    const auto check = [](QWidget* dialog, std::initializer_list<const char*> names) {
        QStringList letters;
        for (const char* name : names) {
            auto* button = child<QAbstractButton>(dialog, name);
            ASSERT_TRUE(button);
            const QString letter = accelerator(button->text());
            EXPECT_FALSE(letter.isEmpty()) << name << " " << button->text().toStdString();
            EXPECT_FALSE(letters.contains(letter)) << name << " repeats &" << letter.toStdString();
            EXPECT_FALSE(button->accessibleName().contains(QLatin1Char('&'))) << name;
            letters << letter;
        }
        // The label of the first box carries a letter too, and leads to the box.
        auto* label = qobject_cast<QLabel*>(dialog->findChildren<QLabel*>().value(0));
        ASSERT_TRUE(label);
        EXPECT_FALSE(accelerator(label->text()).isEmpty()) << label->text().toStdString();
        EXPECT_FALSE(letters.contains(accelerator(label->text())));
        EXPECT_TRUE(label->buddy());
    };
    withModal([&] { m_editor->find(); },
              [&](QWidget* d) {
                  check(d, {"findNext", "findPrevious", "findClose", "findHex", "findText"});
                  static_cast<QDialog*>(d)->reject();
              });
    withModal([&] { m_editor->replaceDialog(); },
              [&](QWidget* d) {
                  check(d, {"replaceFindNext", "replaceOne", "replaceAll", "replaceClose", "replaceHex",
                            "replaceText", "replaceInSelection", "replaceWhole"});
                  EXPECT_NE(d->windowTitle(), QString());
                  static_cast<QDialog*>(d)->reject();
              });
}

// Runs the mnemonic checks in English, Simplified and Traditional Chinese, naming each case after
// its name field.
INSTANTIATE_TEST_SUITE_P(Languages, HexEditMnemonicTest,
                         ::testing::Values(LanguageCase{"English", "English"},
                                           LanguageCase{"Simplified", "简体中文"},
                                           LanguageCase{"Traditional", "繁體中文"}),
                         test::CaseName());

// ---- Replace ----------------------------------------------------------------------------------

TEST_F(HexEditCommandsTest, ReplaceAllIsOneUndoStepAndCountsTheMatches)
{
    // The last match, at 0xFFE, ends on the buffer's final byte 0xFFF.
    makeBuffer(4096);
    for (quint64 at : {0x10u, 0x800u, 0xFFEu})
        m_model.write(at, QByteArray("KQ"));
    m_editor->undoStack().clear();
    const QByteArray before = bytes(0, 4096);
    QSignalSpy changed(m_editor.get(), &CHexEditCtrl::bufferChanged);
    QSignalSpy notesSpy(m_editor.get(), &CHexEditCtrl::statusMessage);
    withModal(
        [&] { m_editor->replaceDialog(); },
        [&](QWidget* d) {
            auto* dialog = qobject_cast<CReplaceDlg*>(d);
            ASSERT_TRUE(dialog);
            // The Replace dialog carries control id 171, and with no selection only the whole
            // buffer can be chosen.
            EXPECT_EQ(controlId(dialog), 171);
            EXPECT_FALSE(child<QRadioButton>(d, "replaceInSelection")->isEnabled()) << "no selection";
            EXPECT_TRUE(child<QRadioButton>(d, "replaceWhole")->isChecked());
            EXPECT_EQ(child<QLineEdit>(d, "replaceFind")->accessibleName(), QStringLiteral("Find what:"));
            EXPECT_EQ(child<QLineEdit>(d, "replaceWith")->accessibleName(), QStringLiteral("Replace with:"));
            for (const char* name : {"replaceFind", "replaceWith", "replaceFindNext", "replaceOne",
                                     "replaceAll", "replaceClose", "replaceHex", "replaceText"})
                EXPECT_GT(controlId(d->findChild<QWidget*>(QLatin1String(name))), 0) << name;
            setText(d, "replaceFind", QStringLiteral("KQ"));
            setText(d, "replaceWith", QStringLiteral("ab"));
            // With text mode chosen, "KQ" and "ab" are taken as the characters themselves rather
            // than parsed as hex.
            child<QRadioButton>(d, "replaceText")->setChecked(true);
            child(d, "replaceAll")->click();
            EXPECT_EQ(dialog->statusText(), QStringLiteral("Replaced 3 occurrences."));
            dialog->reject();
        });
    for (quint64 at : {0x10u, 0x800u, 0xFFEu})
        EXPECT_EQ(bytes(at, 2), QByteArray("ab")) << at;
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(notes(notesSpy).contains(QStringLiteral("Replaced 3 occurrences.")));
    // All three replacements form one undo step: one undo restores the whole buffer, and redo
    // writes them again, the last match included.
    EXPECT_EQ(m_editor->undoStack().undoCount(), 1);
    m_editor->undo();
    EXPECT_EQ(bytes(0, 4096), before);
    m_editor->redo();
    EXPECT_EQ(bytes(0xFFE, 2), QByteArray("ab"));
}

// One Replace All scenario over a 64-byte buffer, with the count and bytes it should leave.
struct ReplaceAllCase
{
    const char* name;
    QByteArray data; // the buffer's start; the rest is 0xFF
    QByteArray pattern;
    QByteArray replacement;
    // end may lie past the buffer, as in the case with 1000.
    quint64 begin, end; // the range, end ~0 for the whole buffer
    qint64 count;
    QByteArray after;
};

class HexEditReplaceAllTest : public HexEditCommandsTest, public ::testing::WithParamInterface<ReplaceAllCase>
{
};

// Checks the returned count and the changed bytes, that nothing after the data moved, and that a
// replace with matches is exactly one undo step and one without matches is none.
TEST_P(HexEditReplaceAllTest, ReplacesLeftToRightWithoutOverlapInsideTheRange)
{
    const ReplaceAllCase& c = GetParam();
    makeBuffer(64);
    m_model.write(0, c.data);
    m_editor->undoStack().clear();
    const QByteArray before = bytes(0, 64);
    // A count of -1 means the replace was refused, as when the pattern and the replacement differ
    // in length.
    EXPECT_EQ(m_editor->replaceAll(c.pattern, c.replacement, c.begin, c.end), c.count);
    EXPECT_EQ(bytes(0, quint64(c.after.size())).toHex(' '), c.after.toHex(' '));
    EXPECT_EQ(bytes(quint64(c.data.size()), 64 - quint64(c.data.size())), before.mid(c.data.size()))
        << "nothing changed behind the data";
    if (c.count > 0) {
        EXPECT_EQ(m_editor->undoStack().undoCount(), 1);
        m_editor->undo();
        EXPECT_EQ(bytes(0, 64), before);
    } else {
        EXPECT_FALSE(m_editor->undoStack().canUndo());
    }
}

// All bits set stands for the whole buffer as the range's end.
const quint64 kAll = ~quint64(0);

// Traces: in "AAAAA" the matches are at 0 and 2, and the A at 4 has no partner, giving "bcbcA"; in
// "xyxyxyxy" over 1 to 6 only the matches at 2 and 4 lie wholly inside, giving "xy1212xy";
// starting at 60, only the last four of 64 'a' bytes change.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexEditReplaceAllTest,
    ::testing::Values(
        ReplaceAllCase{"NonOverlapping", QByteArray("AAAAA"), "AA", "bc", 0, kAll, 2, "bcbcA"},
        ReplaceAllCase{"OnlyWhollyInsideTheRange", QByteArray("xyxyxyxy"), "xy", "12", 1, 6, 2, "xy1212xy"},
        ReplaceAllCase{"RangeCutAtTheBufferEnd", QByteArray("xy"), "xy", "12", 0, 1000, 1, "12"},
        ReplaceAllCase{"LengthsDiffer", QByteArray("xyz"), "xy", "123", 0, kAll, -1, "xyz"},
        ReplaceAllCase{"NoMatch", QByteArray("xyz"), "zz", "12", 0, kAll, 0, "xyz"},
        // Matches so dense that their offsets would outweigh the bytes: kept as one block.
        ReplaceAllCase{"DenseMatches", QByteArray(64, 'a'), "a", "b", 0, kAll, 64, QByteArray(64, 'b')},
        ReplaceAllCase{"DenseInsideARange", QByteArray(64, 'a'), "a", "b", 60, kAll, 4,
                       QByteArray(60, 'a') + "bbbb"}),
    test::CaseName());

TEST_F(HexEditCommandsTest, ReplaceWithinTheSelectionAndOneAtATime)
{
    makeBuffer(256);
    m_model.write(0, QByteArray("KQ--KQ--KQ--KQ"));
    m_editor->undoStack().clear();
    // A click at 2 and eight Shift+Right presses select bytes 2 to 10, which hold the matches at 4
    // and 8 but not those at 0 and 12.
    clickUnit(2);
    for (int i = 0; i < 8; ++i)
        key(Qt::Key_Right, Qt::ShiftModifier); // bytes 2 to 10: the matches at 4 and 8 only
    withModal([&] { m_editor->replaceDialog(); },
              [&](QWidget* d) {
                  auto* dialog = static_cast<CReplaceDlg*>(d);
                  EXPECT_TRUE(dialog->inSelection());
                  setText(d, "replaceFind", QStringLiteral("4B 51"));
                  setText(d, "replaceWith", QStringLiteral("6B 71"));
                  // Replace before any search finds the first match, then replaces it.
                  child(d, "replaceOne")->click();
                  EXPECT_EQ(m_editor->selection().first(), 4u);
                  EXPECT_EQ(bytes(0, 14), QByteArray("KQ--KQ--KQ--KQ"));
                  child(d, "replaceOne")->click();
                  EXPECT_EQ(bytes(0, 14), QByteArray("KQ--kq--KQ--KQ"));
                  EXPECT_EQ(m_editor->selection().first(), 8u);
                  child(d, "replaceOne")->click();
                  EXPECT_EQ(bytes(0, 14), QByteArray("KQ--kq--kq--KQ"));
                  EXPECT_EQ(dialog->statusText(), englishText("IDS_FIND_NOT_FOUND"));
                  // A replacement of another length is refused with the reason.
                  setText(d, "replaceWith", QStringLiteral("6B"));
                  child(d, "replaceAll")->click();
                  EXPECT_EQ(dialog->statusText(), englishText("IDS_REPLACE_LENGTH"));
                  // The whole buffer: the two left.
                  setText(d, "replaceWith", QStringLiteral("00 00"));
                  child<QRadioButton>(d, "replaceWhole")->setChecked(true);
                  child(d, "replaceAll")->click();
                  EXPECT_EQ(dialog->statusText(), QStringLiteral("Replaced 2 occurrences."));
                  dialog->reject();
              });
    EXPECT_EQ(bytes(0, 14), QByteArray("\0\0--kq--kq--\0\0", 14));
    // Three undo steps: the two single replacements and the one Replace All.
    EXPECT_EQ(m_editor->undoStack().undoCount(), 3);
}

TEST_F(HexEditCommandsTest, ReplaceAllOverManyMatchesKeepsOnlyTheReplacedBytes)
{
    // 32 MiB with a pattern every 4 KiB: the history holds the 8192 replaced pieces, not the
    // 32 MiB they lie in.
    const quint64 size = 32ull << 20;
    // 32 MiB is 33,554,432 bytes; a pattern every 4096 bytes gives 8192 matches.
    makeBuffer(size);
    // Writes the patterns directly through modify, and the undo stack is cleared afterwards so
    // only the replace is in the history.
    m_model.modify(0, size, [&](std::uint8_t* p) {
        for (quint64 at = 0; at < size; at += 4096)
            std::memcpy(p + at, "KQ38", 4);
    });
    m_editor->undoStack().clear();
    EXPECT_EQ(m_editor->replaceAll(QByteArray("KQ38"), QByteArray("kq38")), qint64(size / 4096));
    // Under 1 MiB of history for 8192 four-byte pieces, far below the 32 MiB that one copy of the
    // whole range would take.
    EXPECT_LT(m_editor->undoStack().memoryUsed(), 1ull << 20);
    EXPECT_EQ(bytes(size - 4096, 4), QByteArray("kq38"));
    m_editor->undo();
    EXPECT_EQ(bytes(size - 4096, 4), QByteArray("KQ38"));
}

// ---- Paste of plain text ----------------------------------------------------------------------

struct TextPasteCase
{
    const char* name;
    bool asciiPane;
    const char* clip; // UTF-8 text
    quint64 caret;
    quint64 selectUnits; // Shift+Right presses
    QByteArray written;  // at the caret (or the selection's start)
    bool refused;        // the text has no encoding: a note and no change
};

class HexEditTextPasteTest : public HexEditCommandsTest, public ::testing::WithParamInterface<TextPasteCase>
{
};

TEST_P(HexEditTextPasteTest, TextGoesInAsTheCodePageWritesIt)
{
    const TextPasteCase& c = GetParam();
    makeBuffer(16);
    // Zeroes the 16 bytes so whatever the paste writes stands out against them.
    m_model.fill(0, 16, bytesOf({0}));
    m_editor->undoStack().clear();
    QApplication::clipboard()->setText(QString::fromUtf8(c.clip));
    // The pane that is clicked decides how the text is read, so the test confirms which pane is
    // active before pasting.
    clickUnit(c.caret, c.asciiPane);
    ASSERT_EQ(m_editor->asciiActive(), c.asciiPane);
    for (quint64 i = 0; i < c.selectUnits; ++i)
        key(Qt::Key_Right, Qt::ShiftModifier);
    QSignalSpy spy(m_editor.get(), &CHexEditCtrl::statusMessage);
    key(Qt::Key_V, Qt::ControlModifier);
    QByteArray expected(16, '\0');
    // Zeros with the expected bytes placed at the caret; a refused paste expects nothing written.
    expected.replace(qsizetype(c.caret), c.written.size(), c.written);
    EXPECT_EQ(bytes(0, 16).toHex(' '), expected.toHex(' '));
    // A refused paste sends the no-encoding note and adds no undo step; any other paste sends no
    // note and adds exactly one step.
    if (c.refused) {
        EXPECT_EQ(notes(spy), QStringList{englishText("IDS_FIND_NO_ENCODING")});
        EXPECT_FALSE(m_editor->undoStack().canUndo());
    } else {
        EXPECT_TRUE(notes(spy).isEmpty());
        EXPECT_EQ(m_editor->undoStack().undoCount(), 1);
    }
}

// Hex text in the data pane is parsed into bytes, while other text is written as characters; in
// the text pane "41 42" stays five characters. Two Shift+Right presses from 2 select three bytes,
// and a caret at 13 leaves three bytes, so both cut "hello" to "hel"; Chinese text with no
// encoding in the code page is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexEditTextPasteTest,
    ::testing::Values(
        TextPasteCase{"HexTextInTheDataPaneIsBytes", false, "de ad", 4, 0, bytesOf({0xDE, 0xAD}), false},
        TextPasteCase{"OtherTextInTheDataPane", false, "hello", 4, 0, QByteArray("hello"), false},
        TextPasteCase{"HexLookingTextInTheTextPane", true, "41 42", 4, 0, QByteArray("41 42"), false},
        TextPasteCase{"SelectionLimitsTheLength", true, "hello", 2, 2, QByteArray("hel"), false},
        TextPasteCase{"CutAtTheBufferEnd", true, "hello", 13, 0, QByteArray("hel"), false},
        TextPasteCase{"NoEncodingInTheCodePage", true, "中文", 4, 0, QByteArray(), true}),
    test::CaseName());

} // namespace
} // namespace kq
