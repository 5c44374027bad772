/*
 * Tests FileCommands with every dialog replaced by a lambda installed in SetUp. The file chooser
 * returns m_chosen, the buffer-setting chooser records what it is shown and answers m_answer or
 * cancels, the message box collects texts, and the question counts calls and answers m_yes.
 * Commands report their end through the finished signal, which run waits for. The cases cover
 * placing files by content and setting, refusing bad files without touching the buffer, asking
 * before discarding edits, saving by extension, recent files, and a busy or missing buffer.
 * WithoutRootRights drops root's rights so permission checks really apply.
 */
#include "files/ui/FileCommands.h"

#include "buffer/BufferModel.h"
#include "settings/CMultiLanguage.h"
#include "settings/OptionSettings.h"
#include "settings/SettingsStore.h"

#include "support/TestData.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

namespace kq {
namespace {

constexpr quint64 kCapacity = 256;

// Joins the records, each followed by CRLF.
QByteArray lines(std::initializer_list<std::string> records)
{
    QByteArray text;
    for (const std::string& r : records)
        text += QByteArray::fromStdString(r) + "\r\n";
    return text;
}

/// Root reads every file and writes into every folder: for the length of a scope the process
/// takes the rights of the user nobody instead.
class WithoutRootRights
{
public:
    // Acts only when running as root. The group goes first, because after seteuid to a non-root
    // user the process could no longer change its group. m_dropped is set only if both calls
    // succeed.
    WithoutRootRights()
    {
        if (::geteuid() == 0)
            m_dropped = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    }
    // The order is reversed: the user id must be root again before the group can be restored.
    ~WithoutRootRights()
    {
        if (m_dropped) {
            [[maybe_unused]] const int u = ::seteuid(0);
            [[maybe_unused]] const int g = ::setegid(0);
        }
    }
    WithoutRootRights(const WithoutRootRights&) = delete;
    WithoutRootRights& operator=(const WithoutRootRights&) = delete;

private:
    bool m_dropped = false;
};

class FileCommandsTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Open to everyone, so a test that drops root's rights still reaches its files.
        ::chmod(QFile::encodeName(m_dir.path()), 0755);
        // Settings and languages live inside the temporary folder, so tests do not share state.
        m_settings = std::make_unique<SettingsStore>(path(QStringLiteral("config/Setting.ini")));
        m_texts = std::make_unique<CMultiLanguage>(path(QStringLiteral("config")));
        ASSERT_TRUE(m_texts->installBuiltInLanguages());
        m_model.resetBuffer(kCapacity);
        m_commands = std::make_unique<FileCommands>(m_model, *m_settings, *m_texts, &m_window);
        m_commands->setFolderHistoryPath(path(QStringLiteral("profile/FolderHistory.ini")));
        // The chooser records the mode, filters and suffix it is asked for, and returns whatever
        // path the test set in m_chosen.
        m_commands->setFileChooser(
            [this](QWidget*, CXFileDialog::Mode mode, const QStringList& filters, const QString& suffix) {
                m_chooserMode = mode;
                m_chooserFilters = filters;
                m_chooserSuffix = suffix;
                return m_chosen;
            });
        // Records the length, capacity and proposed setting. On cancel it returns false with the
        // setting untouched; otherwise it replaces the setting with m_answer.
        m_commands->setBufferSettingChooser(
            [this](QWidget*, std::uint64_t length, std::uint32_t capacity, BufferSetting& setting) {
                ++m_settingDialogs;
                m_shownLength = length;
                m_shownCapacity = capacity;
                m_proposed = setting;
                if (m_cancelSetting)
                    return false;
                setting = m_answer;
                return true;
            });
        m_commands->setMessageBox(
            [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { m_messages << text; });
        QObject::connect(m_commands.get(), &FileCommands::statusText,
                         [this](const QString& text) { m_status = text; });
        m_commands->setQuestion([this](QWidget*, const QString&, const QString&) {
            ++m_questions;
            return m_yes;
        });
    }

    /// Runs a command to its end (its finished signal); false when it failed or never ended.
    bool run(const std::function<void()>& command)
    {
        bool ended = false;
        bool ok = false;
        QEventLoop loop;
        auto connection =
            QObject::connect(m_commands.get(), &FileCommands::finished, &loop, [&](bool result) {
                ended = true;
                ok = result;
                loop.quit();
            });
        command();
        if (!ended) {
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QObject::disconnect(connection);
        EXPECT_TRUE(ended) << "the command never ended";
        EXPECT_FALSE(m_commands->isBusy());
        return ok;
    }
    bool open(const QString& name)
    {
        m_chosen = path(name);
        return run([this] { m_commands->open(); });
    }
    /// Sets every buffer byte without an edit: as a fresh buffer, nothing is unsaved.
    void prefill(std::uint8_t value)
    {
        m_model.resetBuffer(kCapacity);
        BufferAccess access(m_model.dataBuffer());
        std::memset(access.data(), value, access.size());
    }
    QByteArray buffer() const { return m_model.read(0, kCapacity); }

    QWidget m_window;
    BufferModel m_model;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<CMultiLanguage> m_texts;
    std::unique_ptr<FileCommands> m_commands;
    QString m_chosen;
    CXFileDialog::Mode m_chooserMode = CXFileDialog::Open;
    QStringList m_chooserFilters;
    QString m_chooserSuffix;
    int m_settingDialogs = 0;
    std::uint64_t m_shownLength = 0;
    std::uint32_t m_shownCapacity = 0;
    BufferSetting m_proposed;
    BufferSetting m_answer;
    bool m_cancelSetting = false;
    QStringList m_messages;
    QString m_status; ///< the last status text
    int m_questions = 0;
    bool m_yes = true;
};

struct LoadCase
{
    const char* name;
    const char* file;
    QByteArray contents;
    BufferSetting setting;
    // The file length the buffer-setting dialog is expected to receive.
    std::uint64_t shownLength;
    /// Changes the buffer as it held 0x55 everywhere into what the load must leave.
    std::function<void(QByteArray&)> expect;
    /// Bytes of the file past the buffer's end: said in one message, never silently left out.
    std::uint64_t dropped = 0;
};

// Each case starts from a buffer of 0x55 bytes, so untouched bytes stay visible. Results are
// compared as hex strings for readable output.
TEST_F(FileCommandsTest, OpenPlacesEachKindOfFileAsTheBufferSettingSays)
{
    const QByteArray bytes300 = test::countingBytes(300, 3);
    const QByteArray bytes16 = test::randomBytes(16, 7);
    const LoadCase cases[] = {
        {"hex record at 0x10", "a.hex", ":0400100001020304E2\n", test::bufferSetting(0, 0, true), 0x14,
         [](QByteArray& b) {
             b.fill(char(0xFF));
             b.replace(0x10, 4, QByteArray("\x01\x02\x03\x04", 4));
         }},
        {"hex without data records fills the whole buffer", "empty.hex", lines({test::hexRecord(1, 0, {})}),
         test::bufferSetting(0, 0, true, 0x00), 0, [](QByteArray& b) { b.fill(0); }},
        {"record after the end record still loads, the gap reads 0xFF without fill", "gap.hex",
         lines({test::hexRecord(0, 0, {1, 2}), test::hexRecord(1, 0, {}), test::hexRecord(0, 8, {3})}),
         test::bufferSetting(0, 0, false), 9,
         [](QByteArray& b) { b.replace(0, 9, QByteArray("\x01\x02\xFF\xFF\xFF\xFF\xFF\xFF\x03", 9)); }},
        {"hex image longer than the buffer is cut", "long.hex",
         lines({test::hexRecord(0, 0xFC, {0, 1, 2, 3, 4, 5, 6, 7})}), test::bufferSetting(0, 0, true), 0x104,
         [](QByteArray& b) {
             b.fill(char(0xFF));
             b.replace(0xFC, 4, QByteArray("\x00\x01\x02\x03", 4));
         },
         4},
        {"hex with a file offset counts in image addresses", "offset.hex",
         lines({test::hexRecord(0, 0x20, {9, 8})}), test::bufferSetting(0x21, 0x4, false), 0x22,
         [](QByteArray& b) { b[4] = 8; }},
        {"binary of 300 bytes into 256", "big.bin", bytes300, test::bufferSetting(0, 0, true), 300,
         [&](QByteArray& b) { b = bytes300.left(256); }, 44},
        {"binary from file offset 0x40, rest filled with 0x00", "big2.bin", bytes300,
         test::bufferSetting(0x40, 0, true, 0x00), 300,
         [&](QByteArray& b) {
             b.fill(0);
             b.replace(0, 0xEC, bytes300.mid(0x40));
         }},
        {"rom at buffer offset 0x80 without fill", "small.rom", bytes16, test::bufferSetting(0, 0x80, false),
         16, [&](QByteArray& b) { b.replace(0x80, 16, bytes16); }},
        {"buffer offset equal to the capacity copies nothing", "c.bin", bytes16,
         test::bufferSetting(0, 0x100, false), 16, [](QByteArray&) {}, 16},
        {"s-records placed by address, header and end accepted", "a.s19",
         "S00600004844521B\nS1050010AABB85\nS9030000FC\n", test::bufferSetting(0, 0, false), 0x12,
         [](QByteArray& b) { b.replace(0, 0x12, QByteArray(0x10, char(0xFF)) + "\xAA\xBB"); }},
        // The content tells records whatever the name; a text that merely starts like one is binary.
        {"hex records under another extension are read as records", "text.dat", ":0400100001020304E2",
         test::bufferSetting(0, 0, false), 0x14,
         [](QByteArray& b) {
             b.replace(0, 0x14, QByteArray(0x10, char(0xFF)) + QByteArray("\x01\x02\x03\x04", 4));
         }},
        {"s-records in a .bin file are read as records", "srec.bin", "S1050010AABB85\n",
         test::bufferSetting(0, 0, false), 0x12,
         [](QByteArray& b) { b.replace(0, 0x12, QByteArray(0x10, char(0xFF)) + "\xAA\xBB"); }},
        {"a record with a wrong checksum is no record: binary", "text.dat", ":0400100001020304E3",
         test::bufferSetting(0, 0, false), 19,
         [](QByteArray& b) { b.replace(0, 19, ":0400100001020304E3"); }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(QLatin1String(c.file), c.contents);
        prefill(0x55);
        m_answer = c.setting;
        m_messages.clear();
        ASSERT_TRUE(open(QLatin1String(c.file))) << m_messages.join('\n').toStdString();
        EXPECT_EQ(m_chooserMode, CXFileDialog::Open);
        EXPECT_EQ(m_chooserFilters, FileCommands::openFilters());
        EXPECT_EQ(m_shownLength, c.shownLength);
        EXPECT_EQ(m_shownCapacity, kCapacity);
        QByteArray expected(int(kCapacity), char(0x55));
        c.expect(expected);
        EXPECT_EQ(buffer().toHex().toStdString(), expected.toHex().toStdString());
        // Dropped bytes must appear, with the same count text, in exactly one message and in the
        // status line.
        if (c.dropped == 0) {
            EXPECT_TRUE(m_messages.isEmpty());
            EXPECT_FALSE(m_status.contains(QLatin1String("left out"))) << m_status.toStdString();
        } else {
            ASSERT_EQ(m_messages.size(), 1);
            const QString count = QStringLiteral(" %1 bytes past the buffer's end").arg(c.dropped);
            EXPECT_TRUE(m_messages.first().contains(count)) << m_messages.first().toStdString();
            EXPECT_TRUE(m_status.contains(count)) << m_status.toStdString();
        }
        // A fresh load leaves nothing unsaved.
        EXPECT_FALSE(m_commands->hasUnsavedEdits());
    }
}

TEST_F(FileCommandsTest, TheFillChoiceIsProposedAgainAndCancelChangesNothing)
{
    writeFile(QStringLiteral("a.bin"), "abc");
    m_answer = test::bufferSetting(0, 0, false, 0x00);
    // With fresh settings the dialog proposes fill on with 0xFF.
    ASSERT_TRUE(open(QStringLiteral("a.bin")));
    EXPECT_TRUE(m_proposed.fillEnabled);
    EXPECT_EQ(m_proposed.fillValue, 0xFF);

    prefill(0x55);
    m_cancelSetting = true;
    // Cancelling the dialog fails the open and leaves the buffer as it was, with no message. The
    // previous fill choice is proposed again, while offsets restart at 0.
    EXPECT_FALSE(open(QStringLiteral("a.bin")));
    EXPECT_FALSE(m_proposed.fillEnabled) << "the last choice is proposed";
    EXPECT_EQ(m_proposed.fillValue, 0x00);
    EXPECT_EQ(m_proposed.fileOffset, 0u) << "offsets start at 0 for every load";
    EXPECT_EQ(buffer(), QByteArray(int(kCapacity), char(0x55)));
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(FileCommandsTest, AFileThatCannotBeLoadedGivesOneMessageAndChangesNothing)
{
    // The file name, how to create the file, and a part of the message expected
    // case-insensitively.
    struct BadFile
    {
        const char* name;
        std::function<void()> make;
        const char* said; // part of the message
    };
    const BadFile cases[] = {
        {"missing.bin", [] {}, "does not exist"},
        {"folder.hex", [this] { QDir().mkpath(path(QStringLiteral("folder.hex"))); }, "is a folder"},
        {"pipe.bin",
         [this] { ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.bin"))), 0600), 0); },
         "not an ordinary file"},
        {"garbage.hex",
         [this] { writeFile(QStringLiteral("garbage.hex"), "\x01" + test::randomBytes(200, 11)); },
         "garbage.hex:1:"},
        {"late.hex",
         [this] {
             writeFile(QStringLiteral("late.hex"), lines({test::hexRecord(0, 0, {1}), "not a record"}));
         },
         "late.hex:2:"},
        {"locked.bin",
         [this] {
             writeFile(QStringLiteral("locked.bin"), "data");
             ::chmod(QFile::encodeName(path(QStringLiteral("locked.bin"))), 0);
         },
         "permission"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        prefill(0x55);
        // The edit at byte 3 must survive every failed load and still count as unsaved.
        m_model.write(3, QByteArray("x")); // an unsaved edit, kept whatever happens
        // m_yes answers the discard question, so each failure comes from the file itself.
        m_yes = true;
        m_messages.clear();
        m_settingDialogs = 0;
        {
            // Without root, the mode-0 file is really unreadable.
            WithoutRootRights asUser;
            EXPECT_FALSE(open(QLatin1String(c.name)));
        }
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_TRUE(m_messages.first().contains(QLatin1String(c.name))) << m_messages.first().toStdString();
        EXPECT_TRUE(m_messages.first().contains(QLatin1String(c.said), Qt::CaseInsensitive))
            << m_messages.first().toStdString();
        // Every bad file is refused before the Buffer Setting dialog opens.
        EXPECT_EQ(m_settingDialogs, 0) << "refused before the Buffer Setting dialog";
        QByteArray expected(int(kCapacity), char(0x55));
        expected[3] = 'x';
        EXPECT_EQ(buffer(), expected);
        EXPECT_TRUE(m_commands->hasUnsavedEdits());
    }
}

TEST_F(FileCommandsTest, LoadingOverUnsavedEditsAsksUnlessToldNotTo)
{
    writeFile(QStringLiteral("a.bin"), "abc");
    m_answer = test::bufferSetting(0, 0, false);
    struct Case
    {
        const char* name;
        bool edited;
        const char* askSetting; // "1": ask, "0": the user ticked "Don't ask again"; nullptr: not set
        bool yes;
        int questions;
        bool loads;
    };
    // A question is asked only when there are edits and asking is not switched off. Answering no
    // keeps the edit and fails the open.
    const Case cases[] = {
        {"no edits: no question", false, nullptr, false, 0, true},
        {"edits, answered no", true, nullptr, false, 1, false},
        {"edits, answered yes", true, nullptr, true, 1, true},
        {"edits, asking switched off", true, "0", false, 0, true},
        {"edits, asking switched on", true, "1", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.askSetting)
            storeAskBeforeDiscardingEdits(*m_settings, QLatin1String(c.askSetting) == QLatin1String("1"));
        else
            m_settings->write(QStringLiteral("Setting"), QStringLiteral("DontAskDiscardEdits"), QString());
        prefill(0x55);
        if (c.edited)
            m_model.write(0, QByteArray("E"));
        EXPECT_EQ(m_commands->hasUnsavedEdits(), c.edited);
        m_questions = 0;
        m_yes = c.yes;
        EXPECT_EQ(open(QStringLiteral("a.bin")), c.loads);
        EXPECT_EQ(m_questions, c.questions);
        EXPECT_EQ(buffer().left(3), c.loads ? QByteArray("abc") : QByteArray("EUU") /* 'U' is 0x55 */);
        EXPECT_EQ(m_commands->hasUnsavedEdits(), !c.loads);
    }
}

// .bin, .rom and .dat save raw bytes; the chooser proposes the "bin" suffix. Saving clears the
// unsaved state.
TEST_F(FileCommandsTest, SaveWritesTheWholeBufferInTheFormatOfTheName)
{
    const QByteArray data = test::randomBytes(int(kCapacity), 5);
    m_model.write(0, data);
    ASSERT_TRUE(m_commands->hasUnsavedEdits());
    for (const char* name : {"out.bin", "out.rom", "out.dat"}) {
        m_chosen = path(QLatin1String(name));
        ASSERT_TRUE(run([this] { m_commands->save(); })) << name;
        EXPECT_EQ(readFile(QLatin1String(name)), data) << name;
    }
    EXPECT_EQ(m_chooserMode, CXFileDialog::Save);
    EXPECT_EQ(m_chooserFilters, FileCommands::saveFilters());
    EXPECT_EQ(m_chooserSuffix, QStringLiteral("bin"));
    EXPECT_FALSE(m_commands->hasUnsavedEdits());

    m_chosen = path(QStringLiteral("out.hex"));
    ASSERT_TRUE(run([this] { m_commands->save(); }));
    // Intel HEX output starts with a 32-byte data record at address 0.
    EXPECT_TRUE(readFile(QStringLiteral("out.hex")).startsWith(":20000000"));
    prefill(0);
    // Fill stays on for both reloads, so the whole buffer is compared.
    m_answer = test::bufferSetting(0, 0, true);
    ASSERT_TRUE(open(QStringLiteral("out.hex")));
    EXPECT_EQ(buffer(), data) << "the saved Intel HEX loads back";
    EXPECT_TRUE(m_messages.isEmpty());

    m_chosen = path(QStringLiteral("out.s28"));
    ASSERT_TRUE(run([this] { m_commands->save(); }));
    EXPECT_TRUE(readFile(QStringLiteral("out.s28")).startsWith("S0"));
    prefill(0);
    ASSERT_TRUE(open(QStringLiteral("out.s28")));
    EXPECT_EQ(buffer(), data) << "the saved S-records load back";
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(FileCommandsTest, SaveIntoAFolderThatCannotBeWrittenLeavesTheOldFile)
{
    QDir().mkpath(path(QStringLiteral("locked")));
    writeFile(QStringLiteral("locked/old.bin"), "old contents");
    // Mode 0555 forbids creating or replacing entries in the folder once root's rights are
    // dropped.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("locked"))), 0555), 0);
    m_model.write(0, QByteArray("new"));
    m_chosen = path(QStringLiteral("locked/old.bin"));
    {
        WithoutRootRights asUser;
        EXPECT_FALSE(run([this] { m_commands->save(); }));
    }
    ::chmod(QFile::encodeName(path(QStringLiteral("locked"))), 0755);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages.first().contains(QStringLiteral("old.bin"))) << m_messages.first().toStdString();
    EXPECT_EQ(readFile(QStringLiteral("locked/old.bin")), QByteArray("old contents"));
    // Listing hidden files too shows that no temporary file was left behind.
    EXPECT_EQ(QDir(path(QStringLiteral("locked"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"old.bin"});
    EXPECT_TRUE(m_commands->hasUnsavedEdits()) << "the edits are still unsaved";
    EXPECT_TRUE(m_commands->recentFiles().isEmpty());
}

TEST_F(FileCommandsTest, OpenedAndSavedFilesBecomeRecentFiles)
{
    int changes = 0;
    QObject::connect(m_commands.get(), &FileCommands::recentFilesChanged, [&] { ++changes; });
    QStringList status;
    QObject::connect(m_commands.get(), &FileCommands::statusText,
                     [&](const QString& text) { status << text; });
    for (const char* name : {"a.bin", "b.bin"})
        writeFile(QLatin1String(name), "x");
    ASSERT_TRUE(open(QStringLiteral("a.bin")));
    ASSERT_TRUE(open(QStringLiteral("b.bin")));
    m_chosen = path(QStringLiteral("c.bin"));
    ASSERT_TRUE(run([this] { m_commands->save(); }));
    ASSERT_TRUE(run([this] { m_commands->openFile(path(QStringLiteral("a.bin"))); }));
    // The most recent file comes first, and a file opened again moves to the front instead of
    // appearing twice. That gives a, c, b after opening a, opening b, saving c and opening a. Each
    // of the four commands changed the list once.
    EXPECT_EQ(m_commands->recentFiles(),
              (QStringList{path(QStringLiteral("a.bin")), path(QStringLiteral("c.bin")),
                           path(QStringLiteral("b.bin"))}));
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(status.mid(status.size() - 4),
              (QStringList{"Saving c.bin..", "Saved c.bin", "Loading a.bin..", "Loaded a.bin"}));
    // A failed open leaves the list alone.
    EXPECT_FALSE(open(QStringLiteral("missing.bin")));
    EXPECT_EQ(m_commands->recentFiles().size(), 3);
}

TEST_F(FileCommandsTest, NothingHappensWithoutABufferOrWhileTheBufferIsHeld)
{
    writeFile(QStringLiteral("a.bin"), "abc");
    // While the model is busy, open is refused with one message and no dialog.
    m_model.setBusy(true);
    EXPECT_FALSE(open(QStringLiteral("a.bin")));
    EXPECT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_settingDialogs, 0);
    m_model.setBusy(false);

    // A zero-size buffer means no chip is selected.
    m_model.resetBuffer(0); // no chip selected
    m_chosen = path(QStringLiteral("a.bin"));
    // Called directly rather than through run; open must end at once, leaving nothing busy and
    // showing no dialog.
    m_commands->open();
    EXPECT_FALSE(m_commands->isBusy());
    EXPECT_EQ(m_settingDialogs, 0);
}

} // namespace
} // namespace kq
