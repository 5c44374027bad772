// Blank check and the compares in the main window on the simulated programmer: the marks in the
// editor, the count in the status bar, F3 and Shift+F3 between the differences, a file compared
// through Open's dialogs without loading it, and the blank check's message.

#include "app/OperationEngine.h"
#include "app/ui/CQD17Dlg.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "app/ui/CommandIds.h"
#include "app/ui/MainActions.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "files/ui/FileCommands.h"
#include "settings/AppPaths.h"
#include "sim/SimulatedProgrammer.h"
#include "support/EventWait.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

// Builds the main window in simulation mode, with its configuration in a temporary directory.
// Every test then starts with the window ready, connected, and holding a 256-byte buffer.
class CompareWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings file is written before the window exists, so the window starts with this
        // recent chip, whose buffer is the 256 bytes checked below.
        test::writeFile(dir.path() + QLatin1String("/Setting.ini"),
                        "[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\nSound=0\n");
        WindowOptions options;
        options.session.simulate = true;
        options.session.simSpeed = 0;
        options.configFolder = dir.path();
        options.cataloguePath = test::binDir() + QLatin1String("/device.dat");
        window = std::make_unique<CQD17Dlg>(options);
        // Records the text of every message box and answers Ok, so no dialog blocks the test.
        window->setAsker([this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                QMessageBox::StandardButtons) {
            asked << text;
            return QMessageBox::Ok;
        });
        // Tests may run commands only once the window is ready and the engine is connected.
        ASSERT_TRUE(test::waitUntil([this] { return window->isReady(); }));
        ASSERT_TRUE(test::waitUntil([this] { return window->session().engine().connected(); }));
        ASSERT_EQ(window->buffer().size(), 256u);
    }
    void TearDown() override
    {
        window.reset();
        // Clears the configuration folder path once the window is gone.
        setConfigFolder(QString());
    }

    QString resultPane() const
    {
        return window->statusBarWithProgress().paneText(CStatusBarWithProgress::ResultPane);
    }
    QAction* action(int id) const { return window->actions().action(id); }

    QTemporaryDir dir;
    std::unique_ptr<CQD17Dlg> window;
    QStringList asked;
};

TEST_F(CompareWindowTest, CompareWithChipMarksTheBytesAndF3GoesBetweenThem)
{
    CHexEditCtrl& editor = window->hexEditor();
    EXPECT_FALSE(action(cmd::NextDifference)->isEnabled());
    EXPECT_EQ(action(cmd::FindNext)->shortcut(), QKeySequence(Qt::Key_F3))
        << "F3 is Find Next until a compare";
    EXPECT_TRUE(action(cmd::NextDifference)->shortcut().isEmpty());
    EXPECT_EQ(action(cmd::PreviousDifference)->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F3));
    // The editor leaves F3 to the window's shortcut.
    QKeyEvent f3(QEvent::ShortcutOverride, Qt::Key_F3, Qt::NoModifier);
    QCoreApplication::sendEvent(&editor, &f3);
    EXPECT_FALSE(f3.isAccepted());

    QByteArray chip(256, char(0xFF));
    // Five bytes get their own address as value, in three runs starting at 0x05, 0x40 and 0xF0;
    // the expected count of 5 means the buffer matches the chip everywhere else.
    for (int at : {0x05, 0x40, 0x41, 0x42, 0xF0})
        chip[at] = char(at);
    ASSERT_TRUE(window->session().simulator()->setMemory(chip, nullptr));
    const QByteArray before = window->buffer().read(0, 256);

    window->runCommand(cmd::CompareWithChip);
    // The marks alone are not enough; the engine must also be idle before the actions are checked.
    ASSERT_TRUE(test::waitUntil([&] { return editor.differences() && !window->busy(); }));
    EXPECT_EQ(editor.differences()->differingBytes(), 5u);
    EXPECT_TRUE(editor.unitDiffers(0x41));
    EXPECT_FALSE(editor.unitDiffers(0x43));
    EXPECT_EQ(resultPane(),
              QStringLiteral("Differing bytes between the chip and the buffer: 5; the first at 0x00000005."));
    EXPECT_EQ(window->buffer().read(0, 256), before) << "the buffer is untouched";
    EXPECT_TRUE(action(cmd::NextDifference)->isEnabled());
    // After a compare, F3 moves from Find Next to Next Difference.
    EXPECT_EQ(action(cmd::NextDifference)->shortcut(), QKeySequence(Qt::Key_F3));
    EXPECT_TRUE(action(cmd::FindNext)->shortcut().isEmpty());

    // F3 from the start, twice, wrapping at the end; Shift+F3 back.
    struct Step
    {
        int command;
        quint64 caret;
    };
    // Stepping goes run by run: 0x05, 0x40, 0xF0, then wraps to 0x05. Shift+F3 from 0x05 wraps
    // back to 0xF0, then goes to 0x40.
    for (const Step& s : {Step{cmd::NextDifference, 0x05}, Step{cmd::NextDifference, 0x40},
                          Step{cmd::NextDifference, 0xF0}, Step{cmd::NextDifference, 0x05},
                          Step{cmd::PreviousDifference, 0xF0}, Step{cmd::PreviousDifference, 0x40}}) {
        action(s.command)->trigger();
        EXPECT_EQ(editor.caretAddress(), s.caret) << (s.command == cmd::NextDifference ? "F3" : "Shift+F3");
    }

    // An edit ends the marks: they described the bytes as they were.
    const std::uint8_t zero = 0;
    // Any write to the buffer drops the marks and disables Next Difference.
    ASSERT_EQ(window->buffer().write(0, &zero, 1), BufferError::None);
    EXPECT_EQ(editor.differences(), nullptr);
    EXPECT_FALSE(action(cmd::NextDifference)->isEnabled());
}

TEST_F(CompareWindowTest, CompareWithFileGoesThroughOpensDialogsAndLeavesTheBufferAlone)
{
    // A 16-byte file of FF with 0x22 at byte 2.
    QByteArray file(16, char(0xFF));
    file[2] = 0x22;
    test::writeFile(dir.path() + QLatin1String("/part.bin"), file);
    FileCommands& files = window->fileCommands();
    files.setFileChooser([this](QWidget*, CXFileDialog::Mode, const QStringList&, const QString&) {
        return dir.path() + QLatin1String("/part.bin");
    });
    int settingAsked = 0;
    // The setting chooser sees the file's length of 16 and the buffer's capacity of 256, and
    // places the file at offset 0x80. File byte 2 then lands at 0x80 + 2 = 0x82, the only
    // difference.
    files.setBufferSettingChooser(
        [&](QWidget*, std::uint64_t length, std::uint32_t capacity, BufferSetting& s) {
            ++settingAsked;
            EXPECT_EQ(length, 16u);
            EXPECT_EQ(capacity, 256u);
            s.bufferOffset = 0x80;
            return true;
        });
    const QByteArray before = window->buffer().read(0, 256);

    window->runCommand(cmd::CompareWithFile);
    ASSERT_TRUE(test::waitUntil([&] { return window->hexEditor().differences() != nullptr; }));
    EXPECT_EQ(settingAsked, 1);
    EXPECT_EQ(window->hexEditor().differences()->ranges(), (std::vector<ByteRange>{{0x82, 1}}));
    EXPECT_EQ(resultPane(),
              QStringLiteral(
                  "Differing bytes between the file part.bin and the buffer: 1; the first at 0x00000082."));
    // The file is compared, not loaded: the buffer is unchanged and nothing is marked as unsaved.
    EXPECT_EQ(window->buffer().read(0, 256), before);
    EXPECT_FALSE(files.hasUnsavedEdits());
}

TEST_F(CompareWindowTest, BlankCheckAnswersWithAMessageAndTheStatus)
{
    // The result is shown both in a message box, captured by the asker, and in the result pane,
    // with the same text.
    window->runCommand(cmd::BlankCheck);
    ASSERT_TRUE(test::waitUntil([&] { return !asked.isEmpty(); }));
    EXPECT_TRUE(asked.first().startsWith(QLatin1String("The chip is blank! [Elapsed Time: ")))
        << asked.first().toStdString();
    EXPECT_EQ(resultPane(), asked.first());

    QByteArray chip(256, char(0xFF));
    // A single zero byte at 0x33 makes the chip not blank. That message is checked exactly, since
    // it carries no elapsed time.
    chip[0x33] = 0;
    ASSERT_TRUE(window->session().simulator()->setMemory(chip, nullptr));
    asked.clear();
    window->runCommand(cmd::BlankCheck);
    ASSERT_TRUE(test::waitUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked.first(),
              QStringLiteral("The chip is not blank: the first byte that is not FF is at 0x00000033."));
}

} // namespace
} // namespace kq
