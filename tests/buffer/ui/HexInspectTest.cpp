// The value inspector beside the editor, Select Range and Export, offscreen.

#include "HexEditFixture.h"

#include "buffer/BufferExportTask.h"
#include "buffer/ui/CSelectRangeDlg.h"
#include "buffer/ui/CValueInspector.h"
#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/EventWait.h"
#include "support/TestFiles.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>

namespace kq::test {
namespace {

class ValueInspectorTest : public HexEditFixture
{
protected:
    // The inspector is built on the editor that the base SetUp made. TearDown destroys it before
    // the base class destroys the editor.
    void SetUp() override
    {
        HexEditFixture::SetUp();
        m_inspector = std::make_unique<CValueInspector>(*m_editor, *m_texts);
        m_inspector->show();
    }
    void TearDown() override
    {
        m_inspector.reset();
        HexEditFixture::TearDown();
    }
    QString shown(ValueType type) const { return m_inspector->valueBox(type)->text(); }
    /// Types text into the row and presses Enter, as the user does.
    void enter(ValueType type, const QString& text)
    {
        QLineEdit* box = m_inspector->valueBox(type);
        box->setFocus();
        // Selecting all first makes the typed text replace the row instead of adding to it; Return
        // then commits it.
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    std::unique_ptr<CValueInspector> m_inspector;
};

TEST_F(ValueInspectorTest, ShowsTheBytesAtTheCaretAndFollowsCaretAndChanges)
{
    makeBuffer(20);
    m_model.write(4, bytesOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88}));
    m_editor->goTo(4);
    // Rows read little-endian by default. UInt16 reads 02 01 as 0x0201 = 513, UInt32 reads
    // 0x04030201 = 67305985, and the top byte 88 makes Int64 negative.
    EXPECT_EQ(shown(ValueType::UInt8), QStringLiteral("1"));
    EXPECT_EQ(shown(ValueType::UInt16), QStringLiteral("513"));
    EXPECT_EQ(shown(ValueType::UInt32), QStringLiteral("67305985"));
    EXPECT_EQ(shown(ValueType::Int64), QStringLiteral("-8644934341102468607"));
    // The inspectBigEndian radio turns the reading round: UInt16 becomes 0x0102 = 258 and Int64
    // becomes 0x0102030405060788.
    m_inspector->findChild<QRadioButton*>(QStringLiteral("inspectBigEndian"))->click();
    EXPECT_EQ(shown(ValueType::UInt16), QStringLiteral("258"));
    EXPECT_EQ(shown(ValueType::Int64), QStringLiteral("72623859790382984"));

    // A change at the caret's bytes shows at once; the caret moving reads its own bytes.
    m_model.write(5, bytesOf({0xFF}));
    // Byte 5 is now FF, so the big-endian UInt16 at 4 reads 0x01FF = 511 without the caret moving.
    EXPECT_EQ(shown(ValueType::UInt16), QStringLiteral("511"));
    m_editor->goTo(11);
    // Byte 11 holds 0x88, which is -120 as a signed byte. The offset label shows 11 as eight hex
    // digits.
    EXPECT_EQ(shown(ValueType::Int8), QStringLiteral("-120"));
    EXPECT_EQ(m_inspector->findChild<QLabel*>(QStringLiteral("inspectOffset"))->text(),
              QStringLiteral("Offset: 0x0000000B"));

    // A new buffer puts the caret on 0 and the rows with it.
    makeBuffer(3);
    // The three new bytes hold the makeBuffer 0xFF fill, so UInt16 reads 0xFFFF = 65535.
    EXPECT_EQ(shown(ValueType::UInt16), QStringLiteral("65535"));
}

TEST_F(ValueInspectorTest, RowsPastTheEndAreNotAvailableAndCannotBeEdited)
{
    makeBuffer(16, true);
    m_editor->goTo(13); // three bytes left
    for (ValueType type : ValueCodec::kAllTypes) {
        QLineEdit* box = m_inspector->valueBox(type);
        // A row fits only when its type needs at most the three bytes 13 to 15. Longer rows show
        // empty, read-only text but keep a placeholder.
        const bool fits = ValueCodec::byteCount(type) <= 3;
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_EQ(box->text().isEmpty(), !fits);
        EXPECT_EQ(box->isReadOnly(), !fits);
        EXPECT_FALSE(box->placeholderText().isEmpty());
    }
    // The commit refuses a UInt32 that would need a fourth byte past the end, shows a message, and
    // leaves bytes 13 to 15 as they were.
    EXPECT_FALSE(m_inspector->commit(ValueType::UInt32, QStringLiteral("1")));
    EXPECT_TRUE(m_inspector->messageLabel()->isVisibleTo(m_inspector.get()));
    EXPECT_EQ(bytes(13, 3), bytesOf({13, 14, 15}));
}

TEST_F(ValueInspectorTest, EnterWritesTheValueAsOneUndoableEdit)
{
    makeBuffer(16, true);
    m_editor->goTo(2);
    QSignalSpy changed(m_editor.get(), &CHexEditCtrl::bufferChanged);
    // -2 as an Int32 at offset 2 is FE FF FF FF in little-endian order; it replaces bytes 2 to 5
    // as a single undo entry.
    enter(ValueType::Int32, QStringLiteral("-2"));
    EXPECT_EQ(bytes(0, 8), bytesOf({0, 1, 0xFE, 0xFF, 0xFF, 0xFF, 6, 7}));
    EXPECT_EQ(m_editor->undoStack().undoCount(), 1);
    EXPECT_TRUE(changed.wait(1000));
    EXPECT_FALSE(m_inspector->messageLabel()->isVisibleTo(m_inspector.get()));

    m_inspector->setBigEndian(true);
    // A big-endian UInt16 0x1234 goes to bytes 2 and 3 as 12 then 34, and the row then shows it in
    // decimal, 4660.
    enter(ValueType::UInt16, QStringLiteral("0x1234"));
    EXPECT_EQ(bytes(2, 2), bytesOf({0x12, 0x34}));
    EXPECT_EQ(shown(ValueType::UInt16), QStringLiteral("4660"))
        << "the typed hex comes back in the usual form";

    m_editor->undo();
    // Two undos take back both commits, so bytes 2 to 5 count again and the row re-reads byte 2.
    m_editor->undo();
    EXPECT_EQ(bytes(0, 8), bytesOf({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(shown(ValueType::UInt8), QStringLiteral("2"));
}

TEST_F(ValueInspectorTest, BadInputIsRefusedWithAMessageAndChangesNothing)
{
    makeBuffer(16, true);
    const struct
    {
        ValueType type;
        const char* text;
        const char* message;
    } cases[] = {
        {ValueType::UInt16, "70000",
         "70000 is out of range: this type holds 0 to 65535. Nothing was changed."},
        {ValueType::Int8, "-129", "-129 is out of range: this type holds -128 to 127. Nothing was changed."},
        {ValueType::Float32, "1e39",
         "1e39 is out of range: this type holds -3.4028235e+38 to 3.4028235e+38. "
         "Nothing was changed."},
        {ValueType::UInt32, "12ab", "12ab is not a number of this type. Nothing was changed."},
        {ValueType::Float64, "%s", "%s is not a number of this type. Nothing was changed."},
    };
    // Each case enters bad text in a different row type. After each one the text stays, the
    // message matches exactly, and neither the bytes nor the undo stack has changed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        enter(c.type, QString::fromLatin1(c.text));
        EXPECT_EQ(m_inspector->messageLabel()->text().toStdString(), c.message);
        EXPECT_TRUE(m_inspector->messageLabel()->isVisibleTo(m_inspector.get()));
        EXPECT_EQ(m_inspector->valueBox(c.type)->text(), QString::fromLatin1(c.text))
            << "kept for correcting";
        EXPECT_EQ(bytes(0, 8), bytesOf({0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(m_editor->undoStack().undoCount(), 0);
    }
    // Escape puts the row back.
    QTest::keyClick(m_inspector->valueBox(ValueType::Float64), Qt::Key_Escape);
    // Escape re-reads the eight counting bytes at offset 0 as a little-endian Float64 and hides
    // the message.
    EXPECT_EQ(shown(ValueType::Float64), QStringLiteral("7.949928895127363e-275"));
    EXPECT_FALSE(m_inspector->messageLabel()->isVisibleTo(m_inspector.get()));
}

TEST_F(ValueInspectorTest, ReadOnlyWhileTheEditorIsOrTheBufferIsBusy)
{
    makeBuffer(16, true);
    // Three separate blockers are tried: the editor read-only, the model busy and the editor
    // disabled. Each is turned on and then off in turn.
    const std::function<void(bool)> blockers[] = {
        [this](bool on) { m_editor->setReadOnly(on); },
        [this](bool on) { m_model.setBusy(on); },
        [this](bool on) { m_editor->setEnabled(!on); },
    };
    for (const auto& block : blockers) {
        block(true);
        EXPECT_TRUE(m_inspector->valueBox(ValueType::UInt8)->isReadOnly());
        EXPECT_FALSE(m_inspector->commit(ValueType::UInt8, QStringLiteral("9")));
        EXPECT_EQ(bytes(0, 1), bytesOf({0}));
        // The refusal message mentions an operation for every blocker, and the row becomes
        // writable again once the blocker is lifted.
        EXPECT_TRUE(m_inspector->messageLabel()->text().contains(QLatin1String("operation")));
        block(false);
        EXPECT_FALSE(m_inspector->valueBox(ValueType::UInt8)->isReadOnly());
    }
    // With nothing blocking, the same commit succeeds, so the refusals came from the blockers.
    EXPECT_TRUE(m_inspector->commit(ValueType::UInt8, QStringLiteral("9")));
    EXPECT_EQ(bytes(0, 1), bytesOf({9}));
}

TEST_F(ValueInspectorTest, OutlivingTheEditorIsSafe)
{
    makeBuffer(16, true);
    // Destroying the editor first leaves the inspector watching a model that still changes. The
    // model calls and the commit below run with no editor.
    m_editor.reset();
    m_model.write(0, bytesOf({1, 2}));
    m_model.resetBuffer(8);
    EXPECT_FALSE(m_inspector->commit(ValueType::UInt8, QStringLiteral("1")));
    // resetBuffer(8) refilled the bytes with 0xFF, and the refused commit left byte 0 that way.
    EXPECT_EQ(bytes(0, 1), bytesOf({0xFF}));
}

TEST_F(ValueInspectorTest, EveryControlHasAnIdAndAName)
{
    makeBuffer(16);
    QSet<int> ids;
    const QList<QWidget*> controls = m_inspector->findChildren<QWidget*>();
    // The lower bound counts two widgets for each row plus four.
    EXPECT_GE(controls.size(), 2 * CValueInspector::kRows + 4);
    for (QWidget* w : controls) {
        SCOPED_TRACE(w->objectName().toStdString());
        const int id = controlId(w);
        // Ids fall within 1300 to 1349 and are unique among the inspector's children.
        EXPECT_GE(id, 1300);
        EXPECT_LT(id, 1350);
        EXPECT_FALSE(ids.contains(id));
        ids.insert(id);
        // Labels other than inspectMessage may go unnamed; every other control needs an accessible
        // name.
        if (!qobject_cast<QLabel*>(w) || w->objectName() == QLatin1String("inspectMessage")) {
            EXPECT_FALSE(w->accessibleName().isEmpty());
        }
    }
    EXPECT_EQ(m_inspector->valueBox(ValueType::UInt16)->accessibleName(), QStringLiteral("16-bit unsigned"));
    EXPECT_LE(m_inspector->sizeHint().width(), 300);
}

// ---- Select Range -----------------------------------------------------------------------------

class SelectRangeTest : public HexEditFixture
{
};

TEST_F(SelectRangeTest, SelectsTheUnitsOfTheRangeWithTheCaretAtItsStart)
{
    const struct
    {
        int unitDigits;
        quint64 start, length;
        quint64 selStart, selLength;
    } cases[] = {
        {2, 0x10, 0x20, 0x10, 0x20},
        {2, 0x3F, 1, 0x3F, 1},
        {4, 0x11, 3, 0x10, 4}, // the units holding bytes 11..13
        {8, 0x04, 4, 0x04, 4},
    };
    // The buffer is 0x40 counting bytes. Each case sets the unit width and then expects the
    // selection, in bytes, widened to whole units.
    makeBuffer(0x40, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        m_editor->setUnitDigits(c.unitDigits);
        ASSERT_TRUE(m_editor->selectRange(c.start, c.length));
        // With two-byte units, bytes 0x11 to 0x13 lie in the units at 0x10 and 0x12. The selection
        // therefore grows to start 0x10 with length 4, and the caret goes to 0x10.
        EXPECT_EQ(m_editor->selectionStart(), c.selStart);
        EXPECT_EQ(m_editor->selectionLength(), c.selLength);
        EXPECT_EQ(m_editor->caretAddress(), c.selStart);
    }
}

TEST_F(SelectRangeTest, ARangeOutsideTheBufferChangesNothing)
{
    makeBuffer(0x40);
    ASSERT_TRUE(m_editor->selectRange(4, 4));
    // 0x40 starts at the end, 0x3F with length 2 runs one byte past it, length 0 is empty, and 1
    // plus the largest quint64 length overflows.
    const std::pair<quint64, quint64> bad[] = {{0x40, 1}, {0x3F, 2}, {0, 0}, {1, ~quint64(0)}};
    for (const auto& [start, length] : bad) {
        EXPECT_FALSE(m_editor->selectRange(start, length)) << start << " " << length;
        EXPECT_EQ(m_editor->selectionStart(), 4u);
        EXPECT_EQ(m_editor->selectionLength(), 4u);
    }
}

TEST_F(SelectRangeTest, TheSelectionIsScrolledIntoView)
{
    makeBuffer(1 << 20);
    ASSERT_TRUE(m_editor->selectRange(0x80000, 0x100));
    const quint64 unit = m_editor->caret().unit;
    EXPECT_GE(unit, m_editor->topUnit());
    // The caret unit must lie inside the shown window, which runs from topUnit over visibleRows
    // rows of columns units each.
    EXPECT_LT(unit, m_editor->topUnit() + quint64(m_editor->visibleRows() * m_editor->layout().columns()));
}

TEST_F(SelectRangeTest, DialogTakesLengthOrEndAndKeepsABadRangeOpenWithAMessage)
{
    makeBuffer(0x100);
    m_editor->selectRange(0x20, 0x10);
    withModal([&] { m_editor->selectRangeDialog(); },
              [&](QWidget* d) {
                  auto* dialog = qobject_cast<CSelectRangeDlg*>(d);
                  ASSERT_TRUE(dialog);
                  EXPECT_EQ(dialog->startBox()->text(), QStringLiteral("20"));
                  EXPECT_EQ(dialog->lengthBox()->text(), QStringLiteral("10"));
                  // The end is inclusive, start plus length minus one: 0x20 + 0x10 - 1 = 0x2F.
                  EXPECT_EQ(dialog->endBox()->text(), QStringLiteral("2F"));
                  // An end past the buffer: refused in the dialog, which stays open.
                  dialog->byEndButton()->click();
                  dialog->endBox()->setText(QStringLiteral("100"));
                  dialog->accept();
                  EXPECT_TRUE(dialog->isVisible());
                  // The message gives both addresses as eight hex digits and gives the buffer as 0
                  // to its size minus one.
                  EXPECT_EQ(dialog->messageLabel()->text(),
                            QStringLiteral("The range 00000020 to 00000100 is not inside the buffer "
                                           "(addresses 00000000 to 000000FF)."));
                  dialog->endBox()->setText(QStringLiteral("1F"));
                  dialog->accept();
                  EXPECT_EQ(dialog->messageLabel()->text(),
                            QStringLiteral("The end address lies before the start address."));
                  QTest::keyClicks(dialog->endBox(), QString()); // stays open
                  dialog->endBox()->setText(QStringLiteral("FF"));
                  // End FF is accepted. From 0x20 that is 0xFF - 0x20 + 1 = 0xE0 bytes, as checked
                  // after the dialog.
                  dialog->accept();
              });
    EXPECT_EQ(m_editor->selectionStart(), 0x20u);
    EXPECT_EQ(m_editor->selectionLength(), 0xE0u);

    withModal([&] { m_editor->selectRangeDialog(); },
              [&](QWidget* d) {
                  auto* dialog = qobject_cast<CSelectRangeDlg*>(d);
                  ASSERT_TRUE(dialog);
                  // Length 0 is refused inside the dialog; reject then closes it without selecting
                  // anything.
                  dialog->lengthBox()->setText(QStringLiteral("0"));
                  dialog->accept();
                  EXPECT_EQ(dialog->messageLabel()->text(), QStringLiteral("The length must be at least 1."));
                  dialog->reject();
              });
    EXPECT_EQ(m_editor->selectionLength(), 0xE0u) << "cancelled: nothing changed";
}

TEST_F(SelectRangeTest, DialogControlsHaveIdsAndNames)
{
    makeBuffer(0x100);
    // The dialog is built directly from the texts and the buffer size 0x100, with no editor
    // involved.
    CSelectRangeDlg dialog(*m_texts, 0x100);
    EXPECT_EQ(controlId(&dialog), CSelectRangeDlg::IdDialog);
    for (QWidget* w : {static_cast<QWidget*>(dialog.startBox()), static_cast<QWidget*>(dialog.lengthBox()),
                       static_cast<QWidget*>(dialog.endBox()), static_cast<QWidget*>(dialog.byLengthButton()),
                       static_cast<QWidget*>(dialog.byEndButton())}) {
        EXPECT_GT(controlId(w), 1330) << w->objectName().toStdString();
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    EXPECT_EQ(dialog.lengthBox()->accessibleName(), QStringLiteral("Length (HEX)"));
}

// ---- Export -----------------------------------------------------------------------------------

class ExportTest : public HexEditFixture
{
protected:
    void SetUp() override
    {
        HexEditFixture::SetUp();
        // The file chooser stub records the offered filters, counts its calls, answers with the
        // filter at m_filterIndex, and returns m_path as the chosen file.
        m_editor->setExportFileChooser([this](QWidget*, const QStringList& filters, QString* filter) {
            m_filters = filters;
            ++m_chosen;
            *filter = filters.value(m_filterIndex);
            return m_path;
        });
        // Messages are recorded with their icon instead of being shown, so failures are checked
        // without a modal box.
        m_editor->setMessageShower(
            [this](QWidget*, QMessageBox::Icon icon, const QString&, const QString& text) {
                m_icon = icon;
                m_messages << text;
            });
    }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    /// Runs the export dialog and waits for the export it started: false when none started. The
    /// result lands in m_finished.
    bool exportAndWait()
    {
        // The spy is made before the dialog, so a finish that arrives early is still caught.
        QSignalSpy finished(m_editor.get(), &CHexEditCtrl::exportFinished);
        m_editor->exportDialog();
        // isExporting being false right after the dialog means the export was refused or never
        // started.
        if (!m_editor->isExporting())
            return false;
        if (!test::waitUntil([&] { return !finished.isEmpty(); }))
            return false;
        EXPECT_EQ(finished.size(), 1);
        // m_finished holds the signal's arguments: success first, then the message.
        m_finished = finished.takeFirst();
        return true;
    }

    QString m_path;
    int m_chosen = 0;
    QVariantList m_finished;
    int m_filterIndex = 0;
    QStringList m_filters;
    QStringList m_messages;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
};

TEST_F(ExportTest, WithoutASelectionTheWholeBufferAsAHexDump)
{
    makeBuffer(20, true);
    // The caret alone is not a selection, so all 20 bytes are written.
    m_editor->goTo(5);
    m_path = path(QStringLiteral("all.txt"));
    QSignalSpy status(m_editor.get(), &CHexEditCtrl::statusMessage);
    ASSERT_TRUE(exportAndWait());
    EXPECT_EQ(m_filters, QStringList({QStringLiteral("Hex dump text[*.txt] (*.txt)"),
                                      QStringLiteral("C array source[*.c;*.h] (*.c *.h)")}));
    // Each line holds an eight-digit offset, two groups of eight bytes, and then the text between
    // bars with dots for bytes not shown as text. The last line gives the total, 0x14 = 20.
    EXPECT_EQ(readFile(m_path).toStdString(),
              "00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|\n"
              "00000010  10 11 12 13                                       |....|\n"
              "00000014\n");
    const QString done = QStringLiteral("Exported 20 bytes to %1.").arg(QDir::toNativeSeparators(m_path));
    // There are two status messages: one when writing starts, and the success text, which is also
    // the finished message.
    ASSERT_EQ(status.size(), 2);
    EXPECT_EQ(status[0][0].toString(), QStringLiteral("Exporting all.txt..."));
    EXPECT_EQ(status[1][0].toString(), done);
    EXPECT_EQ(m_finished, QVariantList({true, done}));
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(ExportTest, TheSelectionAsACArrayByFilterOrExtension)
{
    makeBuffer(64, true);
    m_editor->selectRange(0x21, 3);
    m_path = path(QStringLiteral("part"));
    // The path has no extension, so filter 1, the C array, picks the format. The array takes its
    // name, part, from the file.
    m_filterIndex = 1;
    ASSERT_TRUE(exportAndWait());
    EXPECT_EQ(readFile(m_path).toStdString(), "/* 3 bytes from address 0x00000021 to 0x00000023 */\n"
                                              "const unsigned char part[3] = {\n"
                                              "    0x21, 0x22, 0x23\n"
                                              "};\n"
                                              "const unsigned int part_len = 3;\n");
    // The extension wins over the filter.
    m_path = path(QStringLiteral("part.h"));
    m_filterIndex = 0;
    ASSERT_TRUE(exportAndWait());
    EXPECT_TRUE(readFile(m_path).startsWith("/* 3 bytes"));
}

TEST_F(ExportTest, AFailureIsShownWithTheReasonAndAnEmptyBufferHasNothingToExport)
{
    makeBuffer(16);
    // The folder missing does not exist, so writing fails and the reason arrives as a warning
    // message.
    m_path = path(QStringLiteral("missing/x.txt"));
    QSignalSpy status(m_editor.get(), &CHexEditCtrl::statusMessage);
    ASSERT_TRUE(exportAndWait());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_icon, QMessageBox::Warning);
    EXPECT_TRUE(
        m_messages[0].startsWith(QStringLiteral("The export could not be written; an existing file was left "
                                                "as it was.\n") +
                                 QDir::toNativeSeparators(m_path)))
        << m_messages[0].toStdString();
    EXPECT_EQ(m_finished, QVariantList({false, m_messages[0]}));
    // The running note goes; no success is reported.
    ASSERT_EQ(status.size(), 2);
    EXPECT_EQ(status[1][0].toString(), QString());

    m_model.setBusy(true);
    m_path = path(QStringLiteral("busy.txt"));
    // With the model busy, the export is refused before it starts; no file is written and one more
    // message is added.
    EXPECT_FALSE(exportAndWait());
    m_model.setBusy(false);
    EXPECT_FALSE(QFile::exists(m_path));
    ASSERT_EQ(m_messages.size(), 2);

    makeBuffer(0);
    m_path = path(QStringLiteral("empty.txt"));
    EXPECT_FALSE(exportAndWait());
    ASSERT_EQ(m_messages.size(), 3);
    EXPECT_EQ(m_messages[2], QStringLiteral("The buffer is empty: there is nothing to export."));
    EXPECT_FALSE(QFile::exists(m_path));
}

TEST_F(ExportTest, TheWindowThreadStaysFreeAndEditsGoOnWhileTheFileIsWritten)
{
    makeBuffer(1 << 20, true);
    m_path = path(QStringLiteral("big.txt"));
    writeFile(m_path, "the old dump");
    // Holding the task stops the worker partway, and waitUntilHeldForTest waits up to 20 seconds
    // for it to reach that point.
    m_editor->exportTask().setHeldForTest(true);
    QSignalSpy finished(m_editor.get(), &CHexEditCtrl::exportFinished);
    QSignalSpy status(m_editor.get(), &CHexEditCtrl::statusMessage);
    m_editor->exportDialog();
    ASSERT_TRUE(m_editor->isExporting());
    ASSERT_TRUE(m_editor->exportTask().waitUntilHeldForTest(20000));

    // The worker stands halfway through the file: the window's events still run.
    bool posted = false;
    // The queued call can only run if the window thread's event loop is free while the worker is
    // held.
    QMetaObject::invokeMethod(
        m_editor.get(), [&] { posted = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return posted; }));
    EXPECT_TRUE(finished.isEmpty());
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0][0].toString(), QStringLiteral("Exporting big.txt..."));
    EXPECT_EQ(readFile(m_path), QByteArray("the old dump"));

    // The export took a copy: editing goes on and does not reach the file.
    EXPECT_TRUE(m_editor->writeBytes(0, bytesOf({0xEE})));
    // A second export is refused before a file is asked for.
    const int chosen = m_chosen;
    m_editor->exportDialog();
    // The chooser count is unchanged, so the second export was refused before any file was asked
    // for. exportTo is refused too, and each refusal adds the same message.
    EXPECT_EQ(m_chosen, chosen);
    EXPECT_FALSE(m_editor->exportTo(path(QStringLiteral("second.txt")), ExportFormat::HexDump));
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_EQ(m_messages[0],
              QStringLiteral("An export is still being written; start the next one when it has ended."));
    EXPECT_EQ(m_messages[1], m_messages[0]);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("second.txt"))));

    m_editor->exportTask().setHeldForTest(false);
    ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    EXPECT_FALSE(m_editor->isExporting());
    const QByteArray dump = readFile(m_path);
    // The dump still starts with 00 even though byte 0 became 0xEE during the export.
    EXPECT_TRUE(dump.startsWith("00000000  00 01 02 03")) << dump.left(80).toStdString();
    // The closing total is 0x100000 = 1048576 bytes.
    EXPECT_TRUE(dump.endsWith("00100000\n"));
    EXPECT_EQ(status.last()[0].toString(),
              QStringLiteral("Exported 1048576 bytes to %1.").arg(QDir::toNativeSeparators(m_path)));
}

TEST_F(ExportTest, ClosingTheEditorHalfwayLeavesTheOldFile)
{
    makeBuffer(1 << 20, true);
    QDir(m_dir.path()).mkdir(QStringLiteral("out"));
    m_path = path(QStringLiteral("out/big.c"));
    writeFile(m_path, "the old array");
    m_editor->exportTask().setHeldForTest(true);
    ASSERT_TRUE(m_editor->exportTo(m_path, ExportFormat::CArray));
    ASSERT_TRUE(m_editor->exportTask().waitUntilHeldForTest(20000));
    QSignalSpy finished(m_editor.get(), &CHexEditCtrl::exportFinished);
    // Destroying the editor while the worker is held must neither emit finished nor show a
    // message.
    m_editor.reset();
    QApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(readFile(m_path), QByteArray("the old array"));
    // Hidden files are listed too, so a leftover temporary file beside big.c would fail the check.
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("big.c")}))
        << "temporary file left";
}

TEST_F(ExportTest, WriteBytesIsOneEditAndRefusedPastTheEndOrWhileReadOnly)
{
    makeBuffer(8, true);
    // 6 + 3 runs one byte past the 8-byte buffer, and 8 starts at its end; both writes are
    // refused.
    EXPECT_FALSE(m_editor->writeBytes(6, bytesOf({1, 2, 3})));
    EXPECT_FALSE(m_editor->writeBytes(8, bytesOf({1})));
    m_editor->setReadOnly(true);
    EXPECT_FALSE(m_editor->writeBytes(0, bytesOf({1})));
    m_editor->setReadOnly(false);
    // None of the refused writes added an undo entry.
    EXPECT_EQ(m_editor->undoStack().undoCount(), 0);
    EXPECT_TRUE(m_editor->writeBytes(5, bytesOf({9, 9, 9})));
    EXPECT_EQ(bytes(0, 8), bytesOf({0, 1, 2, 3, 4, 9, 9, 9}));
    // The three-byte write is a single undo entry.
    EXPECT_EQ(m_editor->undoStack().undoCount(), 1);
}

} // namespace
} // namespace kq::test
