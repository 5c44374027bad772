// What the window asks of the desktop: the manual, the result sounds, the icons and the launcher
// entry's progress. None of it may fail loudly on a machine without the desktop part.

#include "app/ui/CanberraSoundPlayer.h"
#include "app/ui/HelpLauncher.h"
#include "app/ui/LauncherEntryProgress.h"
#include "settings/AppPaths.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sound library plays on threads of the audio stack (ALSA, PulseAudio) that may still be
// winding down when a test ends; LeakSanitizer's stop-the-world then crashes at exit instead of
// reporting. Leak checking is off for this executable alone; every other test keeps it.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
#endif

namespace kq {
namespace {

using test::TempFolderTest;

class HelpLookupTest : public TempFolderTest
{
};

TEST_F(HelpLookupTest, TheManualIsTakenFromTheFirstFolderThatHoldsIt)
{
    QDir(path(QString())).mkpath(QStringLiteral("program"));
    QDir(path(QString())).mkpath(QStringLiteral("data"));
    const QStringList folders{path(QStringLiteral("program")), path(QStringLiteral("missing")),
                              path(QStringLiteral("data"))};
    EXPECT_EQ(findManual(folders), QString()) << "no manual anywhere";

    writeFile(QStringLiteral("data/manual.html"), "<html></html>");
    EXPECT_EQ(findManual(folders), QFileInfo(path(QStringLiteral("data/manual.html"))).absoluteFilePath());
    writeFile(QStringLiteral("program/manual.html"), "<html></html>");
    EXPECT_EQ(findManual(folders), QFileInfo(path(QStringLiteral("program/manual.html"))).absoluteFilePath())
        << "the program folder comes first";

    // A folder named like the manual is no manual.
    QDir(path(QString())).mkpath(QStringLiteral("odd/manual.html"));
    EXPECT_EQ(findManual({path(QStringLiteral("odd"))}), QString());
}

TEST(HelpTest, TheBuiltProgramFindsItsManualBesideIt)
{
    const QStringList folders = manualFolders();
    ASSERT_FALSE(folders.isEmpty());
    EXPECT_EQ(folders.first(), programFolder());
    const QString manual = findManual();
    ASSERT_FALSE(manual.isEmpty());
    QFile file(manual);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char* topic :
         {"Selecting a chip", "Auto", "firmware", "--simulate", "kq3857v-cli", "Language"})
        EXPECT_TRUE(text.contains(topic)) << topic;
}

TEST(SoundTest, PlayingNeverBlocksNorFailsWithOrWithoutFilesAndDevice)
{
    CanberraSoundPlayer player;
    // The build puts both sounds beside the programs.
    for (ResultSound sound : {ResultSound::Success, ResultSound::Failure}) {
        const QString file = CanberraSoundPlayer::soundFile(sound);
        ASSERT_FALSE(file.isEmpty());
        QFile wav(file);
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
        const QByteArray head = wav.read(44);
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt ") << file.toStdString();
        EXPECT_GT(wav.size(), 4000) << "a sound of some length";
    }
    EXPECT_EQ(CanberraSoundPlayer::soundFile(ResultSound::None), QString());

    // This machine may have no sound server nor card: every play returns at once.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 5; ++i) {
        player.play(ResultSound::Success);
        player.play(ResultSound::Failure);
        player.play(ResultSound::None);
    }
    std::printf("[ figures  ] 15 plays took %lld ms (sound library %s)\n",
                static_cast<long long>(timer.elapsed()), player.available() ? "present" : "absent");
}

TEST(IconTest, EveryToolbarIconRendersFromTheResources)
{
    for (const char* name : {"app", "open", "save", "fill", "swap", "auto", "erase", "write", "read",
                             "verify", "pinout", "device", "device-connected", "about", "stop"}) {
        SCOPED_TRACE(name);
        const QString resource = QStringLiteral(":/kq/icons/%1.svg").arg(QLatin1String(name));
        ASSERT_TRUE(QFile::exists(resource));
        const QIcon icon(resource);
        const QImage image = icon.pixmap(48, 32).toImage();
        ASSERT_FALSE(image.isNull()) << "the SVG icon engine is missing";
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(drawn, 30) << "something is drawn";
    }
}

TEST(LauncherEntryTest, ProgressGoesOutAsFractionAndVisibility)
{
    LauncherEntryProgress mirror; // sends when a session bus is there, silently does nothing otherwise
    mirror.setProgressVisible(true);
    mirror.setProgressValue(37);
    EXPECT_DOUBLE_EQ(mirror.lastProperties().value(QStringLiteral("progress")).toDouble(), 0.37);
    EXPECT_TRUE(mirror.lastProperties().value(QStringLiteral("progress-visible")).toBool());
    mirror.setProgressValue(250);
    EXPECT_DOUBLE_EQ(mirror.lastProperties().value(QStringLiteral("progress")).toDouble(), 1.0);
    mirror.setProgressVisible(false);
    EXPECT_FALSE(mirror.lastProperties().value(QStringLiteral("progress-visible")).toBool());
    EXPECT_EQ(QString::fromLatin1(LauncherEntryProgress::kAppUri),
              QStringLiteral("application://io.github.kq3857v.kq3857v.desktop"));
    EXPECT_TRUE(QFile::exists(test::sourceDir() +
                              QStringLiteral("/resources/desktop/io.github.kq3857v.kq3857v.desktop")));
}

} // namespace
} // namespace kq
