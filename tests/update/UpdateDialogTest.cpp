// The Check For Updates dialog against a local service, with the message boxes and the file
// chooser replaced by records: what the user is asked and told in each case, in each built-in
// language, what ends up on disk, and that Cancel and closing ask first and stop at once.

#include "LocalUpdateService.h"
#include "TestSigning.h"
#include "settings/AppPaths.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/EventWait.h"
#include "support/TestData.h"
#include "support/TestFiles.h"
#include "update/ui/CUpdateDlg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace kq {
namespace {

using Route = test::LocalUpdateService::Route;

// Relative to the service root that dialog() sets, so checks arrive at /products/index.php.
constexpr auto kService = "/products/index.php";

Route route(const QByteArray& body)
{
    Route r;
    r.body = body;
    return r;
}

struct Said
{
    QString key; ///< the IDS_ key whose text begins the message, or empty
    QString text;
};

// Each test has downloads, config (for languages) and settings (for Setting.ini with the trusted
// key) folders under the temporary folder. The m_ lists record every question, message, caption,
// proposed name and shown file the dialog produces.
class UpdateDialogTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        QDir().mkpath(path(QStringLiteral("downloads")));
        QDir().mkpath(path(QStringLiteral("config")));
        QDir().mkpath(path(QStringLiteral("settings")));
        // Setting.ini lives in its own folder so its path can be checked in messages, and it never
        // appears in downloads().
        setConfigFolder(path(QStringLiteral("settings")));
        test::writeKeySetting(path(QStringLiteral("settings")), m_key.publicKeyBase64());
    }
    void TearDown() override { setConfigFolder(QString()); }

    void serveSigned(const QString& routePath, const Route& r)
    {
        test::serveSigned(m_service, routePath, r, m_key);
    }

    // Native separators, in the form the dialog's messages show the path.
    QString settingsFile() const { return QDir::toNativeSeparators(settingsFilePath()); }

    // Replaces m_language on each call. The earlier object is destroyed, so a reference from an
    // earlier call must not be used after the next one.
    const CMultiLanguage& language(const QString& name)
    {
        m_language = std::make_unique<CMultiLanguage>(path(QStringLiteral("config")));
        m_language->installBuiltInLanguages();
        EXPECT_TRUE(m_language->selectLanguage(name, false));
        return *m_language;
    }

    /// A dialog on the local service with every box recorded; questions get the answers queued.
    std::unique_ptr<CUpdateDlg> dialog(const QString& programmerVersion, const CMultiLanguage& texts)
    {
        // Questions record their caption and text, then take the front of m_answers, or No when
        // the queue is empty. The file chooser records the proposed name and returns m_chosen; an
        // empty m_chosen acts as a cancelled choice. The file shower records which file the dialog
        // would open.
        auto d = std::make_unique<CUpdateDlg>(nullptr, programmerVersion, texts);
        d->update().setServiceUrl(m_service.url(QStringLiteral("/")));
        d->setDownloadFolder(path(QStringLiteral("downloads")));
        d->setQuestion(
            [this](QWidget*, const QString& caption, const QString& text, QMessageBox::StandardButtons) {
                m_captions << caption;
                m_questions << text;
                if (m_onQuestion)
                    m_onQuestion(text);
                return m_answers.isEmpty() ? QMessageBox::No : m_answers.takeFirst();
            });
        d->setMessage([this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) {
            m_captions << caption;
            m_messages << text;
        });
        d->setFileChooser([this](QWidget*, const QString& proposed) {
            m_proposed << proposed;
            return m_chosen;
        });
        d->setFileShower([this](const QString& file) { m_shown << file; });
        return d;
    }

    // Callers dereference the result directly, so the id must exist in the dialog.
    static QPushButton* button(const CUpdateDlg& d, int id)
    {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (controlId(b) == id)
                return b;
        return nullptr;
    }
    template <class W> static W* control(const CUpdateDlg& d, int id)
    {
        for (W* w : d.findChildren<W*>())
            if (controlId(w) == id)
                return w;
        return nullptr;
    }

    /// Clicks Check For Updates and waits for the dialog to be idle again.
    void runCheck(CUpdateDlg& d)
    {
        // Questions are answered synchronously from m_answers. Waiting until the dialog is idle
        // therefore covers the check and any download that a Yes starts.
        button(d, CUpdateDlg::IdCheck)->click();
        ASSERT_TRUE(test::waitUntil([&] { return !d.busy(); }));
    }

    QStringList downloads() const
    {
        // Hidden entries are included so a leftover temporary file would show.
        return QDir(path(QStringLiteral("downloads")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    /// The idle state every run ends in.
    static void expectIdle(const CUpdateDlg& d, const CMultiLanguage& texts, bool firmwareAllowed)
    {
        // firmwareAllowed follows whether the dialog was given a programmer version: an empty one
        // leaves the firmware choice disabled.
        EXPECT_TRUE(button(d, CUpdateDlg::IdCheck)->isEnabled());
        EXPECT_FALSE(button(d, CUpdateDlg::IdCancel)->isEnabled());
        EXPECT_EQ(control<QRadioButton>(d, CUpdateDlg::IdFirmware)->isEnabled(), firmwareAllowed);
        EXPECT_EQ(control<QLabel>(d, CUpdateDlg::IdStatus)->text(), specialString(&texts, "IDS_IDLEMESSAGE"));
        EXPECT_EQ(control<QProgressBar>(d, CUpdateDlg::IdProgress)->value(), 0);
    }

    test::SigningKey m_key;
    test::LocalUpdateService m_service;
    // Owns the language object that language() hands out by reference to the dialogs.
    std::unique_ptr<CMultiLanguage> m_language;
    // Consumed one per question, front first.
    QList<QMessageBox::StandardButton> m_answers;
    std::function<void(const QString&)> m_onQuestion;
    QStringList m_questions;
    QStringList m_messages;
    QStringList m_captions;
    QStringList m_proposed;
    QStringList m_shown;
    QString m_chosen;
};

TEST_F(UpdateDialogTest, OpensWithItsControlsNumberedNamedAndTranslated)
{
    // Every built-in language must give the dialog its id, title and button texts from the IDD_139
    // section. Each button's accessible name equals its text, and each button has an object name.
    // Line edits 1041 and 1044 take their accessible names from texts 1042 and 1043.
    for (const char* name : {"English", "简体中文", "繁體中文"}) {
        SCOPED_TRACE(name);
        const CMultiLanguage& texts = language(QString::fromUtf8(name));
        auto d = dialog(QString(), texts);
        EXPECT_EQ(controlId(d.get()), 139);
        EXPECT_EQ(d->windowTitle(),
                  texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_Title")));
        for (int id : {1, 1037}) {
            QPushButton* b = button(*d, id);
            ASSERT_NE(b, nullptr) << id;
            EXPECT_EQ(b->text(),
                      texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_%1").arg(id)));
            EXPECT_EQ(b->accessibleName(), b->text());
            EXPECT_FALSE(b->objectName().isEmpty());
        }
        EXPECT_EQ(control<QLineEdit>(*d, 1041)->accessibleName(),
                  texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_1042")));
        EXPECT_EQ(control<QLineEdit>(*d, 1044)->accessibleName(),
                  texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_1043")));
        for (int id : {1038, 1040, 1042, 1043, 1045, 1046})
            EXPECT_NE(control<QWidget>(*d, id), nullptr) << id;
        EXPECT_EQ(control<QProgressBar>(*d, 1038)->accessibleName(),
                  specialString(&texts, "IDS_UPDATE_PROGRESS"));
        // Made without a programmer version, so the firmware radio is disabled, and radio 1045 is
        // checked, giving the software version.
        expectIdle(*d, texts, false);
        EXPECT_TRUE(control<QRadioButton>(*d, 1045)->isChecked());
        EXPECT_EQ(d->currentVersion(), softwareVersion());
    }
}

TEST_F(UpdateDialogTest, FirmwareChoiceNeedsAConnectedProgrammerAndComparesItsVersion)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    // "1.2&x" must be sent percent-encoded as 1.2%26x. Choosing firmware clears what line edit
    // 1044 showed.
    auto d = dialog(QStringLiteral("1.2&x"), texts);
    auto* firmware = control<QRadioButton>(*d, 1046);
    EXPECT_TRUE(firmware->isEnabled());
    control<QLineEdit>(*d, 1044)->setText(QStringLiteral("old"));
    firmware->setChecked(true);
    EXPECT_EQ(d->currentVersion(), QStringLiteral("1.2&x"));
    EXPECT_TRUE(control<QLineEdit>(*d, 1044)->text().isEmpty());

    // The service's 1.2 is not offered as newer than 1.2&x, so the user is only told it is
    // unavailable, while 1044 shows the service's 1.2.
    m_service.setRoute(QString::fromLatin1(kService), route("1.2#https://x.example/f.upf"));
    runCheck(*d);
    ASSERT_EQ(m_service.requests().size(), 1);
    EXPECT_EQ(m_service.requests()[0],
              QStringLiteral("/products/index.php?product=QD17_FW&version=1.2%26x&action="));
    EXPECT_EQ(m_messages, QStringList{englishText("IDS_UPDATE_UNABAILABLE")});
    EXPECT_EQ(control<QLineEdit>(*d, 1044)->text(), QStringLiteral("1.2"));
    expectIdle(*d, texts, true);

    // Switching back to 1045 makes the current version the software version again.
    control<QRadioButton>(*d, 1045)->setChecked(true);
    EXPECT_EQ(d->currentVersion(), softwareVersion());
}

// The whole use in each language: software found and saved, firmware downloaded and verified, a
// third download cancelled.
TEST_F(UpdateDialogTest, CheckDownloadAndCancelInEveryLanguage)
{
    const QByteArray software = test::randomBytes(40000, 1);
    const QByteArray firmware = test::randomBytes(9000, 2);
    // Hex, because the checksum travels as the third text field of the answer.
    const QByteArray firmwareSha = QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex();
    serveSigned(QStringLiteral("/d/kq3857v-9.0.tar.gz"), route(software));
    serveSigned(QStringLiteral("/d/fw.upf"), route(firmware));
    // 100 pieces of 1000 bytes, 100 ms apart, take about 10 s, leaving time to cancel
    // mid-download.
    Route slow = route(test::randomBytes(100000, 3));
    slow.pieceSize = 1000;
    slow.pieceDelayMs = 100;
    serveSigned(QStringLiteral("/d/slow.upf"), slow);

    int round = 0;
    for (const char* name : {"English", "简体中文", "繁體中文"}) {
        SCOPED_TRACE(name);
        ++round;
        const CMultiLanguage& texts = language(QString::fromUtf8(name));
        auto t = [&](const char* key) { return specialString(&texts, key); };
        auto d = dialog(QStringLiteral("1.0"), texts);

        // Software: a newer version, saved in the download folder beside the earlier rounds' copies.
        m_questions.clear();
        m_messages.clear();
        m_captions.clear();
        m_shown.clear();
        m_service.setRoute(
            QString::fromLatin1(kService),
            route("9.0#" + m_service.url(QStringLiteral("/d/kq3857v-9.0.tar.gz")).toEncoded()));
        // One Yes, for the offer. A software update is saved straight into the download folder
        // without the file chooser, then shown.
        m_answers = {QMessageBox::Yes};
        runCheck(*d);
        EXPECT_EQ(control<QLineEdit>(*d, 1044)->text(), QStringLiteral("9.0"));
        EXPECT_EQ(m_questions, QStringList{t("IDS_UPDATE_ABAILABLE")});
        // Each round adds a copy beside the earlier ones, with the number put before the last
        // extension. Round 1 is kq3857v-9.0.tar.gz; round 3 is kq3857v-9.0.tar (2).gz.
        const QString saved = path(QStringLiteral("downloads/")) +
                              (round == 1 ? QStringLiteral("kq3857v-9.0.tar.gz")
                                          : QStringLiteral("kq3857v-9.0.tar (%1).gz").arg(round - 1));
        EXPECT_EQ(m_shown, QStringList{saved});
        ASSERT_EQ(m_messages.size(), 1);
        // The saved text with %s replaced by the native path, a blank line, then the signed note.
        EXPECT_EQ(
            m_messages[0],
            t("IDS_UPDATE_SOFTWARE_SAVED").replace(QLatin1String("%s"), QDir::toNativeSeparators(saved)) +
                QLatin1String("\n\n") + t("IDS_UPDATE_SIGNED"));
        EXPECT_EQ(test::readFile(saved), software);
        for (const QString& caption : std::as_const(m_captions))
            EXPECT_EQ(caption, t("IDS_UPDATE_CAPTION"));
        expectIdle(*d, texts, true);

        // Firmware: the proposed name carries the version; signature and checksum are verified.
        m_questions.clear();
        m_messages.clear();
        control<QRadioButton>(*d, 1046)->setChecked(true);
        m_service.setRoute(
            QString::fromLatin1(kService),
            route("1.1#" + m_service.url(QStringLiteral("/d/fw.upf")).toEncoded() + "#" + firmwareSha));
        // A different target per round keeps the earlier rounds' firmware from being in the way.
        m_chosen = path(QStringLiteral("fw-%1.upf").arg(round));
        m_answers = {QMessageBox::Yes};
        runCheck(*d);
        EXPECT_EQ(m_proposed.last(), QStringLiteral("qd17_fw_1.1.upf"));
        EXPECT_EQ(m_questions, QStringList{t("IDS_UPDATE_ABAILABLE")});
        EXPECT_EQ(m_messages, QStringList{t("IDS_UPDATE_DOWNLOAD_COMPLETE") + QLatin1String("\n\n") +
                                          QDir::toNativeSeparators(m_chosen) + QLatin1String("\n\n") +
                                          t("IDS_UPDATE_SIGNED")});
        EXPECT_EQ(test::readFile(m_chosen), firmware);

        // Cancel during a slow download: asked first, then stopped, and nothing is left.
        m_questions.clear();
        m_messages.clear();
        m_service.setRoute(QString::fromLatin1(kService),
                           route("1.1#" + m_service.url(QStringLiteral("/d/slow.upf")).toEncoded()));
        const QString cancelled = path(QStringLiteral("cancelled-%1.upf").arg(round));
        m_chosen = cancelled;
        // The first Yes takes the offer; the second answers the question asked on cancel.
        m_answers = {QMessageBox::Yes, QMessageBox::Yes};
        // Clicked directly, because runCheck would wait until the 10 s download ended.
        button(*d, 1)->click();
        auto* status = control<QLabel>(*d, 1040);
        // Progress lines begin with '[', so this waits until the download has reported progress.
        ASSERT_TRUE(test::waitUntil([&] { return status->text().startsWith(QLatin1Char('[')); }));
        EXPECT_TRUE(button(*d, 1037)->isEnabled());
        EXPECT_FALSE(button(*d, 1)->isEnabled());
        EXPECT_FALSE(control<QRadioButton>(*d, 1045)->isEnabled());
        // The length is sent, so the bar has a real maximum rather than the 0 of a busy bar.
        EXPECT_GT(control<QProgressBar>(*d, 1038)->maximum(), 0);
        button(*d, 1037)->click();
        // The abort is immediate: no event loop has run since the click.
        EXPECT_FALSE(d->busy());
        EXPECT_EQ(m_questions, (QStringList{t("IDS_UPDATE_ABAILABLE"), t("IDS_UPDATE_ABORT_TIP")}));
        EXPECT_EQ(m_messages, QStringList{t("IDS_UPDATE_ABORT")});
        EXPECT_FALSE(QFile::exists(cancelled));
        // No file starting with "cancelled" remains, temporary ones included, beside the chosen
        // path.
        EXPECT_EQ(QDir(m_dir.path())
                      .entryList(QStringList{QStringLiteral("cancelled*")}, QDir::Files | QDir::Hidden),
                  QStringList());
        expectIdle(*d, texts, true);
        // From the second round on, the abort text must differ from the English one, showing the
        // selected language is used.
        if (round > 1) {
            EXPECT_NE(t("IDS_UPDATE_ABORT"), englishText("IDS_UPDATE_ABORT"));
        }
    }
}

TEST_F(UpdateDialogTest, FailuresAreToldAndLeaveNoFile)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    auto t = [&](const char* key) { return specialString(&texts, key); };
    const QByteArray body = test::randomBytes(30000, 4);
    // 64 characters, the length of a hex SHA-256, but matching nothing.
    const QByteArray wrongSha = QByteArray(64, 'a');
    Route dropped = route(body);
    dropped.dropAfter = 10000;
    serveSigned(QStringLiteral("/f/good.upf"), route(body));
    serveSigned(QStringLiteral("/f/dropped.upf"), dropped);
    m_service.setRoute(QStringLiteral("/f/unsigned.upf"), route(body));
    m_service.setRoute(QStringLiteral("/f/forged.upf"), route(body));
    // Signed by a fresh key that Setting.ini does not trust.
    m_service.setRoute(QStringLiteral("/f/forged.upf.sig"), route(test::SigningKey().sign(body)));
    const QByteArray good = m_service.url(QStringLiteral("/f/good.upf")).toEncoded();
    const QByteArray drop = m_service.url(QStringLiteral("/f/dropped.upf")).toEncoded();
    const QByteArray unsignedFile = m_service.url(QStringLiteral("/f/unsigned.upf")).toEncoded();
    const QByteArray forged = m_service.url(QStringLiteral("/f/forged.upf")).toEncoded();

    struct Case
    {
        const char* name;
        QByteArray answer;
        QString message;
        bool asked; ///< a newer version was offered
        bool software = false;
    };
    // asked is false when no valid newer version came back, so no question was put. For a dropped
    // download, only the start of the message is checked. software marks the cases run with the
    // software choice; the others check firmware first.
    const Case cases[] = {
        {"Malformed", "1.1", t("IDS_UPDATE_BAD_ANSWER"), false},
        {"Huge", QByteArray(200000, '9'), t("IDS_UPDATE_TOO_LARGE"), false},
        {"WrongChecksum", "1.1#" + good + "#" + wrongSha, t("IDS_UPDATE_CHECKSUM_MISMATCH"), true},
        {"Dropped", "1.1#" + drop, QString(), true},
        {"RemoteHttp", "1.1#http://files.example/f.upf",
         t("IDS_UPDATE_URL_REFUSED")
             .replace(QLatin1String("%s"), QStringLiteral("http://files.example/f.upf")),
         true},
        {"UnsignedFirmware", "1.1#" + unsignedFile, t("IDS_UPDATE_UNSIGNED"), true},
        {"UnsignedSoftware", "9.9#" + unsignedFile, t("IDS_UPDATE_UNSIGNED"), true, true},
        {"ForgedFirmware", "1.1#" + forged, t("IDS_UPDATE_BAD_SIGNATURE"), true},
        {"ForgedSoftware", "9.9#" + forged, t("IDS_UPDATE_BAD_SIGNATURE"), true, true},
        // A checksum that matches is no signature.
        {"ForgedWithItsChecksum",
         "1.1#" + forged + "#" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex(),
         t("IDS_UPDATE_BAD_SIGNATURE"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dialog per case starts from idle with no carried-over state.
        auto d = dialog(QStringLiteral("1.0"), texts);
        if (!c.software)
            control<QRadioButton>(*d, 1046)->setChecked(true);
        m_service.setRoute(QString::fromLatin1(kService), route(c.answer));
        m_questions.clear();
        m_messages.clear();
        // Only firmware uses this path. Software cases would save into downloads, which must also
        // stay empty.
        m_chosen = path(QStringLiteral("fw.upf"));
        m_answers = {QMessageBox::Yes};
        runCheck(*d);
        EXPECT_EQ(m_questions.size(), c.asked ? 1 : 0);
        ASSERT_EQ(m_messages.size(), 1);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(m_messages[0].startsWith(t("IDS_UPDATE_ERROR"))) << m_messages[0].toStdString();
        } else {
            EXPECT_EQ(m_messages[0], c.message);
        }
        // Neither the chosen file nor any temporary file beginning with "fw" may remain after a
        // failure.
        EXPECT_FALSE(QFile::exists(m_chosen));
        EXPECT_EQ(
            QDir(m_dir.path()).entryList(QStringList{QStringLiteral("fw*")}, QDir::Files | QDir::Hidden),
            QStringList());
        EXPECT_TRUE(downloads().isEmpty()) << downloads().join(QLatin1Char(' ')).toStdString();
        expectIdle(*d, texts, true);
    }
}

TEST_F(UpdateDialogTest, RefusedServiceAddressIsToldWithoutARequest)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    auto d = dialog(QString(), texts);
    // A plain http address on another host is refused with the address in the message. The local
    // service sees no request.
    d->update().setServiceUrl(QUrl(QStringLiteral("http://updates.example/")));
    runCheck(*d);
    EXPECT_EQ(m_messages,
              QStringList{englishText("IDS_UPDATE_URL_REFUSED")
                              .replace(QLatin1String("%s"), QStringLiteral("http://updates.example/"))});
    EXPECT_TRUE(m_service.requests().isEmpty());
}

TEST_F(UpdateDialogTest, HostileNameIsSanitisedAndAnExistingFileKept)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    // The last path segment decodes to slashes, a leading dot and a newline. The name saved is
    // expected to be evil_name.sh with all of these removed or replaced.
    serveSigned(QStringLiteral("/d/..%2F..%2F.evil%0Aname.sh"), route("payload"));
    m_service.setRoute(
        QString::fromLatin1(kService),
        route("9.0#" + m_service.url(QStringLiteral("/d/")).toEncoded() + "..%2F..%2F.evil%0Aname.sh"));
    // A file with the sanitised name already exists, so the new copy must get " (1)" while this
    // one keeps its content.
    test::writeFile(path(QStringLiteral("downloads/evil_name.sh")), "keep");
    auto d = dialog(QString(), texts);
    m_answers = {QMessageBox::Yes};
    runCheck(*d);
    EXPECT_EQ(downloads(), (QStringList{QStringLiteral("evil_name (1).sh"), QStringLiteral("evil_name.sh")}));
    EXPECT_EQ(test::readFile(path(QStringLiteral("downloads/evil_name.sh"))), QByteArray("keep"));
    EXPECT_EQ(m_shown, QStringList{path(QStringLiteral("downloads/evil_name (1).sh"))});
    // The downloaded script must not be saved as executable.
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("downloads/evil_name (1).sh"))).isExecutable());
}

TEST_F(UpdateDialogTest, BusyBarWithoutLengthAndCloseAsksFirst)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    Route slow = route(test::randomBytes(50000, 6));
    // With no Content-Length, the bar gets maximum 0 (busy style) and the status shows no
    // percentage.
    slow.sendLength = false;
    slow.pieceSize = 1000;
    slow.pieceDelayMs = 100;
    serveSigned(QStringLiteral("/slow.bin"), slow);
    m_service.setRoute(QString::fromLatin1(kService),
                       route("9.0#" + m_service.url(QStringLiteral("/slow.bin")).toEncoded()));
    auto d = dialog(QString(), texts);
    // Shown, so close() and isVisible() reflect the real window state.
    d->show();
    m_answers = {QMessageBox::Yes};
    button(*d, 1)->click();
    auto* status = control<QLabel>(*d, 1040);
    ASSERT_TRUE(test::waitUntil([&] { return status->text().startsWith(QLatin1Char('[')); }));
    EXPECT_EQ(control<QProgressBar>(*d, 1038)->maximum(), 0);
    EXPECT_FALSE(status->text().contains(QLatin1Char('%')));

    // No: the download goes on and the dialog stays.
    m_answers = {QMessageBox::No};
    d->close();
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->busy());
    EXPECT_EQ(m_questions.last(), englishText("IDS_UPDATE_ABORT_TIP"));
    // Yes: stopped at once and closed.
    m_answers = {QMessageBox::Yes};
    d->close();
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->busy());
    EXPECT_EQ(m_messages, QStringList{englishText("IDS_UPDATE_ABORT")});
    EXPECT_TRUE(downloads().isEmpty());
}

TEST_F(UpdateDialogTest, CancelDuringASlowCheckAsksThenStopsIt)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    // 2030 bytes in pieces of 10, 100 ms apart, take about 20 s, so the check is still open when
    // Cancel is pressed.
    Route slow = route("9.0#https://files.example/f.upf" + QByteArray(2000, ' '));
    slow.pieceSize = 10;
    slow.pieceDelayMs = 100;
    m_service.setRoute(QString::fromLatin1(kService), slow);
    auto d = dialog(QString(), texts);
    button(*d, 1)->click();
    // Waits until the request has reached the service, so Cancel acts on an open connection, and
    // the status shows the connecting text.
    ASSERT_TRUE(test::waitUntil([&] { return !m_service.requests().isEmpty(); }));
    EXPECT_TRUE(d->busy());
    EXPECT_EQ(control<QLabel>(*d, 1040)->text(), englishText("IDS_UPDATE_CONNECTING"));
    // No leaves the check running. Yes then stops it at once, without waiting for the answer.
    m_answers = {QMessageBox::No};
    button(*d, 1037)->click();
    EXPECT_TRUE(d->busy());
    m_answers = {QMessageBox::Yes};
    button(*d, 1037)->click();
    EXPECT_FALSE(d->busy());
    EXPECT_EQ(m_questions,
              (QStringList{englishText("IDS_UPDATE_ABORT_TIP"), englishText("IDS_UPDATE_ABORT_TIP")}));
    EXPECT_EQ(m_messages, QStringList{englishText("IDS_UPDATE_ABORT")});
    expectIdle(*d, texts, false);
}

TEST_F(UpdateDialogTest, DeclinedOfferOrCancelledFileChoiceEndQuietly)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    m_service.setRoute(QString::fromLatin1(kService), route("9.0#https://files.example/f.upf"));
    auto d = dialog(QStringLiteral("1.0"), texts);
    // First check: the offer is declined, so nothing is downloaded.
    m_answers = {QMessageBox::No};
    runCheck(*d);
    control<QRadioButton>(*d, 1046)->setChecked(true);
    m_answers = {QMessageBox::Yes};
    // Second check, for firmware: the offer is accepted, but the empty chosen path cancels the
    // file choice. Neither ends with a message. Two requests means only the two checks reached the
    // service.
    m_chosen.clear();
    runCheck(*d);
    EXPECT_EQ(m_questions.size(), 2);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_proposed, QStringList{QStringLiteral("qd17_fw_9.0.upf")});
    EXPECT_EQ(m_service.requests().size(), 2);
    expectIdle(*d, texts, true);
}

TEST_F(UpdateDialogTest, MissingSettingsAreToldWithWhereToSetThem)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    auto t = [&](const char* key) { return specialString(&texts, key); };
    serveSigned(QStringLiteral("/f.upf"), route("firmware"));
    m_service.setRoute(QString::fromLatin1(kService),
                       route("9.0#" + m_service.url(QStringLiteral("/f.upf")).toEncoded()));

    // No service: the dialog says so and where to name one, and asks nobody.
    auto d = dialog(QString(), texts);
    // With no service, the message names the settings file and the Url= entry to set there, and no
    // request is made.
    d->update().setServiceUrl(QUrl());
    runCheck(*d);
    EXPECT_EQ(m_messages,
              QStringList{t("IDS_UPDATE_NO_SERVICE").replace(QLatin1String("%s"), settingsFile())});
    EXPECT_TRUE(m_messages[0].contains(QLatin1String("Url="))) << m_messages[0].toStdString();
    EXPECT_TRUE(m_service.requests().isEmpty());
    expectIdle(*d, texts, false);

    struct Case
    {
        const char* name;
        QString keys;
        QString message;
    };
    // BAD_KEY has two %s: the first gets the settings file path, the one left after that gets the
    // bad entry. For "…%s…%s…" the result reads "…<settings file>…abc…".
    const Case cases[] = {
        {"NoKey", QString(), t("IDS_UPDATE_NO_KEY").replace(QLatin1String("%s"), settingsFile())},
        {"BadKey", QStringLiteral("abc"),
         t("IDS_UPDATE_BAD_KEY")
             .replace(t("IDS_UPDATE_BAD_KEY").indexOf(QLatin1String("%s")), 2, settingsFile())
             .replace(QLatin1String("%s"), QStringLiteral("abc"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites Setting.ini before each dialog is made, so each dialog sees this case's keys.
        test::writeKeySetting(path(QStringLiteral("settings")), c.keys);
        m_messages.clear();
        m_answers = {QMessageBox::Yes};
        auto dk = dialog(QString(), texts);
        runCheck(*dk);
        EXPECT_EQ(m_messages, QStringList{c.message});
        EXPECT_TRUE(downloads().isEmpty());
        // A key problem stops the download before the signature is requested.
        EXPECT_FALSE(m_service.requests().contains(QStringLiteral("/f.upf.sig")));
    }
}

TEST_F(UpdateDialogTest, TricklingServiceIsToldAsSlowNotAsCancelled)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    auto t = [&](const char* key) { return specialString(&texts, key); };
    // About 3022 bytes at 1 byte per 20 ms would take about 60 s, far past the 250 ms deadline.
    Route trickle = route("9.0#https://x.example/f" + QByteArray(3000, ' '));
    trickle.pieceSize = 1;
    trickle.pieceDelayMs = 20;
    Route slowFile = route(test::randomBytes(30000, 8));
    slowFile.pieceSize = 50;
    slowFile.pieceDelayMs = 20;
    serveSigned(QStringLiteral("/slow.bin"), slowFile);
    CUpdate::Timing timing;
    timing.answerDeadlineMs = 250;
    timing.rateWindowMs = 200;
    // 50 bytes per 20 ms is about 2500 bytes a second, below 10000, so the 200 ms window stops the
    // download.
    timing.minBytesPerSecond = 10000;

    m_service.setRoute(QString::fromLatin1(kService), trickle);
    auto d = dialog(QString(), texts);
    // Set on this dialog's client and kept for both checks below.
    d->update().setTiming(timing);
    runCheck(*d);
    // The deadline of 250 ms appears in the message as "0.25" seconds.
    EXPECT_EQ(m_messages,
              QStringList{t("IDS_UPDATE_TIMEOUT").replace(QLatin1String("%s"), QStringLiteral("0.25"))});

    m_messages.clear();
    m_service.setRoute(QString::fromLatin1(kService),
                       route("9.0#" + m_service.url(QStringLiteral("/slow.bin")).toEncoded()));
    m_answers = {QMessageBox::Yes};
    runCheck(*d);
    // The exact English text pins how the rate (10000) and the window (0.2 s) are put into the
    // message.
    EXPECT_EQ(m_messages,
              QStringList{QStringLiteral("The download was stopped: it brought less than 10000 bytes a "
                                         "second over 0.2 seconds.\nNothing was saved.")});
    EXPECT_TRUE(downloads().isEmpty());
}

TEST_F(UpdateDialogTest, LongNonAsciiNamesAreCutToFitTheFileSystem)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    // 240 characters of 3 UTF-8 bytes each, plus ".tar.gz", make 727 bytes. The name is expected
    // to be cut to kMaxFileNameBytes while keeping its start and ".gz".
    QString longName;
    for (int i = 0; i < 120; ++i)
        longName += QStringLiteral("\u56fa\u4ef6");
    longName += QLatin1String(".tar.gz");
    // Percent-encoded so the name can be part of the served path and of the answer's URL.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(longName));
    serveSigned(QStringLiteral("/d/") + encoded, route("software"));
    m_service.setRoute(QString::fromLatin1(kService),
                       route("9.0#" + m_service.url(QStringLiteral("/d/")).toEncoded() + encoded.toLatin1()));
    auto d = dialog(QString(), texts);
    // Twice: the second copy gets " (1)" and must still fit, temporary file included.
    for (int round = 0; round < 2; ++round) {
        m_messages.clear();
        m_answers = {QMessageBox::Yes};
        runCheck(*d);
        // One more shown file per round means each round saved its copy. Otherwise the messages
        // are printed.
        ASSERT_EQ(m_shown.size(), round + 1) << m_messages.join(QLatin1Char('\n')).toStdString();
    }
    const QStringList files = downloads();
    ASSERT_EQ(files.size(), 2);
    for (const QString& file : files) {
        EXPECT_LE(file.toUtf8().size(), kMaxFileNameBytes) << file.toStdString();
        EXPECT_TRUE(file.startsWith(QStringLiteral("\u56fa\u4ef6"))) << file.toStdString();
        EXPECT_TRUE(file.endsWith(QLatin1String(".gz"))) << file.toStdString();
        EXPECT_EQ(test::readFile(path(QStringLiteral("downloads/")) + file), QByteArray("software"));
    }
    // The second copy carries " (1)" before ".gz" and still fits the byte limit.
    EXPECT_TRUE(files.join(QString()).contains(QLatin1String(" (1).gz")));
}

} // namespace
} // namespace kq
