// The device information and about dialogs: what they show, connected or not, and in the chosen
// language.

#include "app/ui/AboutDialog.h"
#include "app/ui/DeviceInfoDialog.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/TestFiles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace kq {
namespace {

// Fixture on a temporary folder. language() builds a fresh language set rooted there on each call.
class DialogsTest : public test::TempFolderTest
{
protected:
    // Replaces m_language with a new CMultiLanguage rooted at the temporary folder, installs the
    // built-in languages and selects name. A failed selection is only a non-fatal failure, and the
    // set is returned anyway. The returned reference stays valid only until the next call, because
    // reassigning the unique_ptr destroys the previous set.
    CMultiLanguage& language(const QString& name)
    {
        m_language = std::make_unique<CMultiLanguage>(path(QString()));
        m_language->installBuiltInLanguages();
        EXPECT_TRUE(m_language->selectLanguage(name, false));
        return *m_language;
    }

    // Owns the set most recently handed out by language().
    std::unique_ptr<CMultiLanguage> m_language;
};

// Returns the first child push button whose controlId is 1, or nullptr when there is none. Callers
// assert a non-null result before they use it.
QPushButton* okButton(const QWidget& dialog)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (controlId(b) == 1)
            return b;
    return nullptr;
}

// The state is copied when the dialog is built. After the constructor, changing
// state.programmerType leaves the type edit showing "KQ_3857V".
TEST_F(DialogsTest, DeviceInformationShowsTheConnectionAsItWasWhenOpened)
{
    const CMultiLanguage& english = language(QStringLiteral("English"));
    ConnectionController::State state;
    state.connected = true;
    state.programmerType = QStringLiteral("KQ_3857V");
    state.programmerVersion = QStringLiteral("1.42");
    DeviceInfoDialog dialog(state, english, nullptr);
    EXPECT_EQ(dialog.typeEdit()->text(), QStringLiteral("KQ_3857V"));
    EXPECT_EQ(dialog.versionEdit()->text(), QStringLiteral("1.42"));
    EXPECT_TRUE(dialog.typeEdit()->isReadOnly());
    EXPECT_TRUE(dialog.versionEdit()->isReadOnly());
    EXPECT_EQ(controlId(&dialog), 134);
    EXPECT_EQ(controlId(dialog.typeEdit()), 1002);
    EXPECT_EQ(controlId(dialog.versionEdit()), 1003);
    EXPECT_EQ(controlId(dialog.systemLine()), 1005);
    EXPECT_EQ(dialog.typeEdit()->accessibleName(), QStringLiteral("Device Type:"));
    EXPECT_EQ(dialog.versionEdit()->accessibleName(), QStringLiteral("Device Version:"));
    EXPECT_FALSE(dialog.typeEdit()->objectName().isEmpty());

    // The operating-system line names the distribution and the running kernel.
    const QString system = dialog.systemLine()->text();
    EXPECT_FALSE(system.isEmpty());
    // The whole line is streamed on failure, so a mismatch shows what the dialog really wrote.
    EXPECT_TRUE(system.contains(QSysInfo::kernelVersion())) << system.toStdString();
    EXPECT_TRUE(system.contains(QSysInfo::prettyProductName())) << system.toStdString();
    // Plain text, so characters in a product name are never taken as markup.
    EXPECT_EQ(dialog.systemLine()->textFormat(), Qt::PlainText);

    // A snapshot: a later change of the state is not followed.
    state.programmerType = QStringLiteral("BOOTLOADER");
    EXPECT_EQ(dialog.typeEdit()->text(), QStringLiteral("KQ_3857V"));
}

// A default state counts as not connected even when type and version texts are left in it. The
// dialog must then show the not-connected message in the type edit and leave the version empty.
TEST_F(DialogsTest, DeviceInformationWithoutAProgrammerInEachLanguage)
{
    struct Case
    {
        const char* language;
        const char* title;
        const char* typeLabel;
        const char* notConnected;
        const char* ok;
    };
    // The Chinese row has a null notConnected. The expected text is then read from the set itself
    // (SPECIAL_STRING / IDS_DEVICE_NC), so that row only checks that the dialog shows what the
    // language file holds.
    const Case cases[] = {
        {"English", "Device Information", "Device Type:", "Device is not connected!", "OK"},
        {"简体中文", "设备信息", "设备型号：", nullptr, "确定"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const CMultiLanguage& texts = language(QString::fromUtf8(c.language));
        ConnectionController::State state; // not connected, but with the last texts still there
        state.programmerType = QStringLiteral("KQ_3857V");
        state.programmerVersion = QStringLiteral("1.00");
        DeviceInfoDialog dialog(state, texts, nullptr);
        const QString notConnected = c.notConnected ? QString::fromUtf8(c.notConnected)
                                                    : texts.languageString(QStringLiteral("SPECIAL_STRING"),
                                                                           QStringLiteral("IDS_DEVICE_NC"));
        // Without this check, an empty expectation would match an empty type edit and the case
        // would pass unnoticed.
        EXPECT_FALSE(notConnected.isEmpty());
        EXPECT_EQ(dialog.typeEdit()->text(), notConnected);
        EXPECT_EQ(dialog.versionEdit()->text(), QString());
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("deviceTypeLabel"))->text(),
                  QString::fromUtf8(c.typeLabel));
        EXPECT_EQ(dialog.typeEdit()->accessibleName(), QString::fromUtf8(c.typeLabel));
        ASSERT_NE(okButton(dialog), nullptr);
        EXPECT_EQ(okButton(dialog)->text(), QString::fromUtf8(c.ok));
    }
}

// The English dialog is checked exactly: the version label is the fixed prefix plus
// programVersion(). For Traditional Chinese, the test only requires a non-empty title that differs
// from the English one and a label containing the version, so the translated wording itself is not
// fixed here.
TEST_F(DialogsTest, AboutShowsThisBuildsVersionTranslated)
{
    EXPECT_FALSE(AboutDialog::programVersion().isEmpty());
    EXPECT_NE(AboutDialog::programVersion(), QStringLiteral("2.3"));
    EXPECT_TRUE(AboutDialog::programVersion().contains(QLatin1Char('.')));

    AboutDialog english(language(QStringLiteral("English")), nullptr);
    EXPECT_EQ(english.versionLabel()->text(),
              QStringLiteral("KQ3857V Version ") + AboutDialog::programVersion());
    EXPECT_EQ(english.windowTitle(), QStringLiteral("About KQ3857V"));
    EXPECT_EQ(controlId(&english), 100);
    ASSERT_NE(okButton(english), nullptr);
    EXPECT_FALSE(english.findChild<QLabel*>(QStringLiteral("appIcon"))->pixmap().isNull())
        << "the application icon renders (SVG support present)";

    AboutDialog chinese(language(QStringLiteral("繁體中文")), nullptr);
    EXPECT_NE(chinese.windowTitle(), QStringLiteral("About KQ3857V"));
    EXPECT_FALSE(chinese.windowTitle().isEmpty());
    EXPECT_TRUE(chinese.versionLabel()->text().contains(AboutDialog::programVersion()));
}

} // namespace
} // namespace kq
