/*
 * These tests check FolderHistory, a most-recent-first list of folders capped at kMaxEntries and
 * kept in one INI section. They also check its folderOf helper and the RecentFiles list. The
 * helpers read the INI file directly with QSettings, so the tests see the stored keys (Folder0,
 * Folder1, … plus the current-folder key "Folder") and not only what load returns. The cases cover
 * ignoring duplicates by letter case and blanks, the cap, and dropping folders that have vanished.
 * They also cover stopping at an empty key, clearing, and the case-sensitive eight-entry list of
 * recent files.
 */
#include "files/FolderHistory.h"
#include "files/RecentFiles.h"
#include "settings/SettingsStore.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

namespace kq {
namespace {

class FolderHistoryTest : public test::TempFolderTest
{
protected:
    /// A folder that exists, under the test's folder.
    QString folder(const QString& name) const
    {
        // mkpath succeeds when the folder already exists, so calling this twice with one name is
        // harmless.
        const QString p = path(name);
        QDir().mkpath(p);
        return p;
    }
    QString historyFile() const { return path(QStringLiteral("profile/FolderHistory.ini")); }
    /// The keys of the history section as stored.
    QStringList storedKeys() const
    {
        // Opens the file anew on each call, so it reflects what was last written to disk, not
        // FolderHistory's memory.
        QSettings s(historyFile(), QSettings::IniFormat);
        s.beginGroup(QLatin1String(FolderHistory::kSection));
        return s.childKeys();
    }
    QString stored(const QString& key) const
    {
        QSettings s(historyFile(), QSettings::IniFormat);
        return s.value(QLatin1String(FolderHistory::kSection) + QLatin1Char('/') + key).toString();
    }
};

TEST_F(FolderHistoryTest, AddKeepsOneEntryPerFolderWhateverItsLetterCaseAndTakesNoBlankOne)
{
    struct Case
    {
        QStringList added;
        QStringList expected;
    };
    // Each row lists folders in the order added and the expected list, top first. Re-adding "/a"
    // moves it back to the top. "/data/roms" replaces "/Data/ROMs" and keeps the later spelling.
    // Surrounding blanks are trimmed, and empty or blank-only entries are ignored. add does not
    // check that a folder exists.
    const Case cases[] = {
        {{"/a", "/b"}, {"/b", "/a"}},
        {{"/a", "/b", "/a"}, {"/a", "/b"}},
        {{"/Data/ROMs", "/x", "/data/roms"}, {"/data/roms", "/x"}},
        {{"  /a  ", "/a"}, {"/a"}},
        {{"/a", "", "   "}, {"/a"}},
    };
    for (const Case& c : cases) {
        FolderHistory history(historyFile());
        for (const QString& f : c.added)
            history.add(f);
        EXPECT_EQ(history.entries(), c.expected) << c.added.join(',').toStdString();
        // After any add, the current folder is the top entry.
        EXPECT_EQ(history.current(), c.expected.first());
    }
}

TEST_F(FolderHistoryTest, AHundredAndFirstFolderPushesTheOldestOut)
{
    FolderHistory history(historyFile());
    // The loop runs kMaxEntries + 1 times (f0 to f100). The oldest, f0, falls off, leaving f100 on
    // top and f1 last.
    for (int i = 0; i <= FolderHistory::kMaxEntries; ++i)
        history.add(folder(QStringLiteral("f%1").arg(i)));
    ASSERT_EQ(history.entries().size(), FolderHistory::kMaxEntries);
    EXPECT_EQ(history.entries().first(), path(QStringLiteral("f100")));
    EXPECT_EQ(history.entries().last(), path(QStringLiteral("f1")));
    ASSERT_TRUE(history.save(history.current()));

    FolderHistory again(historyFile());
    again.load();
    EXPECT_EQ(again.entries(), history.entries());
    // The file holds only as many FolderN keys as there are entries, so the index of a 101st entry
    // never appears.
    EXPECT_FALSE(storedKeys().contains(QStringLiteral("Folder100")));
}

TEST_F(FolderHistoryTest, LoadSkipsFoldersThatNoLongerExistAndTheNextSaveDropsThem)
{
    const QString kept = folder(QStringLiteral("kept"));
    const QString gone = folder(QStringLiteral("gone"));
    const QString other = folder(QStringLiteral("other"));
    FolderHistory history(historyFile());
    history.add(kept);
    history.add(gone);
    history.add(other);
    // Adding kept, gone, other gives other, gone, kept. save(gone) makes gone current and moves it
    // to the top.
    ASSERT_TRUE(history.save(gone)); // current: gone, at the top
    ASSERT_TRUE(QDir(gone).removeRecursively());

    FolderHistory later(historyFile());
    later.load();
    // Once gone is deleted, load keeps the others in order. Because the stored current folder no
    // longer exists, it falls back to the first entry.
    EXPECT_EQ(later.entries(), (QStringList{other, kept}));
    EXPECT_EQ(later.current(), other) << "the stored current folder is gone: the first entry shows";
    ASSERT_TRUE(later.save(later.current()));
    // The save rewrites the keys from Folder0 and removes stale higher-numbered ones.
    EXPECT_EQ(stored(QStringLiteral("Folder0")), other);
    EXPECT_EQ(stored(QStringLiteral("Folder1")), kept);
    EXPECT_FALSE(storedKeys().contains(QStringLiteral("Folder2")))
        << "the longer old list left no key behind";
}

TEST_F(FolderHistoryTest, LoadStopsAtTheFirstEmptyKeyAndSelectsTheStoredCurrentFolder)
{
    const QString a = folder(QStringLiteral("a"));
    const QString b = folder(QStringLiteral("b"));
    const QString c = folder(QStringLiteral("c"));
    {
        QDir().mkpath(path(QStringLiteral("profile")));
        // The section is written by hand. The empty Folder2 ends the list, so Folder3 is never
        // read. The current key holds b in upper case and still selects b.
        QSettings s(historyFile(), QSettings::IniFormat);
        s.beginGroup(QLatin1String(FolderHistory::kSection));
        s.setValue(QStringLiteral("Folder0"), a);
        s.setValue(QStringLiteral("Folder1"), b);
        s.setValue(QStringLiteral("Folder2"), QString());
        s.setValue(QStringLiteral("Folder3"), c);
        s.setValue(QStringLiteral("Folder"), b.toUpper()); // matched without regard to case
    }
    FolderHistory history(historyFile());
    history.load();
    EXPECT_EQ(history.entries(), (QStringList{a, b}));
    EXPECT_EQ(history.current(), b);
}

TEST_F(FolderHistoryTest, ClearRemovesEveryKeyAtOnce)
{
    FolderHistory history(historyFile());
    for (int i = 0; i < 5; ++i)
        history.add(folder(QStringLiteral("f%1").arg(i)));
    ASSERT_TRUE(history.save(history.current()));
    // Five folders give six keys: one per entry plus the current-folder key.
    ASSERT_EQ(storedKeys().size(), 6);
    ASSERT_TRUE(history.clear());
    EXPECT_TRUE(history.entries().isEmpty());
    EXPECT_TRUE(storedKeys().isEmpty());
}

TEST(FolderOfTest, IsThePathUpToItsLastSeparator)
{
    // folderOf drops everything after the last '/'. A root path keeps "/", and a bare name with no
    // separator gives an empty QString.
    EXPECT_EQ(FolderHistory::folderOf(QStringLiteral("/home/u/roms/a.hex")), QStringLiteral("/home/u/roms"));
    EXPECT_EQ(FolderHistory::folderOf(QStringLiteral("/a.hex")), QStringLiteral("/"));
    EXPECT_EQ(FolderHistory::folderOf(QStringLiteral("a.hex")), QString());
}

class RecentFilesTest : public test::TempFolderTest
{
};

TEST_F(RecentFilesTest, KeepsTheLastEightDistinctPathsMostRecentFirst)
{
    SettingsStore store(path(QStringLiteral("Setting.ini")));
    // Ten adds leave f9 down to f2 under the cap of eight. Re-adding f5 moves it to the top.
    // Adding an empty path returns the list unchanged.
    for (int i = 0; i < 10; ++i)
        RecentFiles::add(store, QStringLiteral("/f%1.bin").arg(i));
    RecentFiles::add(store, QStringLiteral("/f5.bin"));
    const QStringList expected = {"/f5.bin", "/f9.bin", "/f8.bin", "/f7.bin",
                                  "/f6.bin", "/f4.bin", "/f3.bin", "/f2.bin"};
    EXPECT_EQ(RecentFiles::load(store), expected);
    EXPECT_EQ(RecentFiles::add(store, QString()), expected);
    // added builds a new list without a store, and compares paths with letter case.
    EXPECT_EQ(RecentFiles::added({"/A.bin"}, "/a.bin"), (QStringList{"/a.bin", "/A.bin"}))
        << "file names differ by letter case here";
}

} // namespace
} // namespace kq
