// The Check For Updates dialog against a local service, with the message boxes and the file
// chooser replaced by records: what the user is asked and told in each case, in each built-in
// language, what ends up on disk, and that Cancel and closing ask first and stop at once.

#include "LocalUpdateService.h"
#include "settings/CMultiLanguage.h"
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

class UpdateDialogTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        QDir().mkpath(path(QStringLiteral("downloads")));
        QDir().mkpath(path(QStringLiteral("config")));
    }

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
        auto d = std::make_unique<CUpdateDlg>(nullptr, programmerVersion, texts);
        d->update().setServiceUrl(m_service.url(QStringLiteral("/")));
        d->setDownloadFolder(path(QStringLiteral("downloads")));
        d->setQuestion([this](QWidget*, const QString& caption, const QString& text, QMessageBox::StandardButtons) {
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
        button(d, CUpdateDlg::IdCheck)->click();
        ASSERT_TRUE(test::waitUntil([&] { return !d.busy(); }));
    }

    QStringList downloads() const
    {
        return QDir(path(QStringLiteral("downloads"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    /// The idle state every run ends in.
    static void expectIdle(const CUpdateDlg& d, const CMultiLanguage& texts, bool firmwareAllowed)
    {
        EXPECT_TRUE(button(d, CUpdateDlg::IdCheck)->isEnabled());
        EXPECT_FALSE(button(d, CUpdateDlg::IdCancel)->isEnabled());
        EXPECT_EQ(control<QRadioButton>(d, CUpdateDlg::IdFirmware)->isEnabled(), firmwareAllowed);
        EXPECT_EQ(control<QLabel>(d, CUpdateDlg::IdStatus)->text(), specialString(&texts, "IDS_IDLEMESSAGE"));
        EXPECT_EQ(control<QProgressBar>(d, CUpdateDlg::IdProgress)->value(), 0);
    }

    test::LocalUpdateService m_service;
    std::unique_ptr<CMultiLanguage> m_language;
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
    for (const char* name : {"English", "简体中文", "繁體中文"}) {
        SCOPED_TRACE(name);
        const CMultiLanguage& texts = language(QString::fromUtf8(name));
        auto d = dialog(QString(), texts);
        EXPECT_EQ(controlId(d.get()), 139);
        EXPECT_EQ(d->windowTitle(), texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_Title")));
        for (int id : {1, 1037}) {
            QPushButton* b = button(*d, id);
            ASSERT_NE(b, nullptr) << id;
            EXPECT_EQ(b->text(), texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_%1").arg(id)));
            EXPECT_EQ(b->accessibleName(), b->text());
            EXPECT_FALSE(b->objectName().isEmpty());
        }
        EXPECT_EQ(control<QLineEdit>(*d, 1041)->accessibleName(),
                  texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_1042")));
        EXPECT_EQ(control<QLineEdit>(*d, 1044)->accessibleName(),
                  texts.languageString(QStringLiteral("IDD_139"), QStringLiteral("IDD_139_1043")));
        for (int id : {1038, 1040, 1042, 1043, 1045, 1046})
            EXPECT_NE(control<QWidget>(*d, id), nullptr) << id;
        EXPECT_EQ(control<QProgressBar>(*d, 1038)->accessibleName(), specialString(&texts, "IDS_UPDATE_PROGRESS"));
        expectIdle(*d, texts, false);
        EXPECT_TRUE(control<QRadioButton>(*d, 1045)->isChecked());
        EXPECT_EQ(d->currentVersion(), softwareVersion());
    }
}

TEST_F(UpdateDialogTest, FirmwareChoiceNeedsAConnectedProgrammerAndComparesItsVersion)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    auto d = dialog(QStringLiteral("1.2&x"), texts);
    auto* firmware = control<QRadioButton>(*d, 1046);
    EXPECT_TRUE(firmware->isEnabled());
    control<QLineEdit>(*d, 1044)->setText(QStringLiteral("old"));
    firmware->setChecked(true);
    EXPECT_EQ(d->currentVersion(), QStringLiteral("1.2&x"));
    EXPECT_TRUE(control<QLineEdit>(*d, 1044)->text().isEmpty());

    m_service.setRoute(QString::fromLatin1(kService), route("1.2#https://x.example/f.upf"));
    runCheck(*d);
    ASSERT_EQ(m_service.requests().size(), 1);
    EXPECT_EQ(m_service.requests()[0], QStringLiteral("/products/index.php?product=QD17_FW&version=1.2%26x&action="));
    EXPECT_EQ(m_messages, QStringList{englishText("IDS_UPDATE_UNABAILABLE")});
    EXPECT_EQ(control<QLineEdit>(*d, 1044)->text(), QStringLiteral("1.2"));
    expectIdle(*d, texts, true);

    control<QRadioButton>(*d, 1045)->setChecked(true);
    EXPECT_EQ(d->currentVersion(), softwareVersion());
}

// The whole use in each language: software found and saved, firmware downloaded and verified, a
// third download cancelled.
TEST_F(UpdateDialogTest, CheckDownloadAndCancelInEveryLanguage)
{
    const QByteArray software = test::randomBytes(40000, 1);
    const QByteArray firmware = test::randomBytes(9000, 2);
    const QByteArray firmwareSha = QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex();
    m_service.setRoute(QStringLiteral("/d/kq3857v-9.0.tar.gz"), route(software));
    m_service.setRoute(QStringLiteral("/d/fw.upf"), route(firmware));
    Route slow = route(test::randomBytes(100000, 3));
    slow.pieceSize = 1000;
    slow.pieceDelayMs = 100;
    m_service.setRoute(QStringLiteral("/d/slow.upf"), slow);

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
        m_service.setRoute(QString::fromLatin1(kService), route("9.0#" + m_service.url(QStringLiteral("/d/kq3857v-9.0.tar.gz")).toEncoded()));
        m_answers = {QMessageBox::Yes};
        runCheck(*d);
        EXPECT_EQ(control<QLineEdit>(*d, 1044)->text(), QStringLiteral("9.0"));
        EXPECT_EQ(m_questions, QStringList{t("IDS_UPDATE_ABAILABLE")});
        const QString saved = path(QStringLiteral("downloads/")) +
                              (round == 1 ? QStringLiteral("kq3857v-9.0.tar.gz") : QStringLiteral("kq3857v-9.0.tar (%1).gz").arg(round - 1));
        EXPECT_EQ(m_shown, QStringList{saved});
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0], t("IDS_UPDATE_SOFTWARE_SAVED").replace(QLatin1String("%s"), QDir::toNativeSeparators(saved)) +
                                     QLatin1String("\n\n") + t("IDS_UPDATE_NO_CHECKSUM"));
        EXPECT_EQ(test::readFile(saved), software);
        for (const QString& caption : std::as_const(m_captions))
            EXPECT_EQ(caption, t("IDS_UPDATE_CAPTION"));
        expectIdle(*d, texts, true);

        // Firmware: the proposed name carries the version; the checksum is verified.
        m_questions.clear();
        m_messages.clear();
        control<QRadioButton>(*d, 1046)->setChecked(true);
        m_service.setRoute(QString::fromLatin1(kService),
                           route("1.1#" + m_service.url(QStringLiteral("/d/fw.upf")).toEncoded() + "#" + firmwareSha));
        m_chosen = path(QStringLiteral("fw-%1.upf").arg(round));
        m_answers = {QMessageBox::Yes};
        runCheck(*d);
        EXPECT_EQ(m_proposed.last(), QStringLiteral("qd17_fw_1.1.upf"));
        EXPECT_EQ(m_questions, QStringList{t("IDS_UPDATE_ABAILABLE")});
        EXPECT_EQ(m_messages, QStringList{t("IDS_UPDATE_DOWNLOAD_COMPLETE") + QLatin1String("\n\n") +
                                          QDir::toNativeSeparators(m_chosen) + QLatin1String("\n\n") +
                                          t("IDS_UPDATE_VERIFIED")});
        EXPECT_EQ(test::readFile(m_chosen), firmware);

        // Cancel during a slow download: asked first, then stopped, and nothing is left.
        m_questions.clear();
        m_messages.clear();
        m_service.setRoute(QString::fromLatin1(kService),
                           route("1.1#" + m_service.url(QStringLiteral("/d/slow.upf")).toEncoded()));
        const QString cancelled = path(QStringLiteral("cancelled-%1.upf").arg(round));
        m_chosen = cancelled;
        m_answers = {QMessageBox::Yes, QMessageBox::Yes};
        button(*d, 1)->click();
        auto* status = control<QLabel>(*d, 1040);
        ASSERT_TRUE(test::waitUntil([&] { return status->text().startsWith(QLatin1Char('[')); }));
        EXPECT_TRUE(button(*d, 1037)->isEnabled());
        EXPECT_FALSE(button(*d, 1)->isEnabled());
        EXPECT_FALSE(control<QRadioButton>(*d, 1045)->isEnabled());
        EXPECT_GT(control<QProgressBar>(*d, 1038)->maximum(), 0);
        button(*d, 1037)->click();
        // The abort is immediate: no event loop has run since the click.
        EXPECT_FALSE(d->busy());
        EXPECT_EQ(m_questions, (QStringList{t("IDS_UPDATE_ABAILABLE"), t("IDS_UPDATE_ABORT_TIP")}));
        EXPECT_EQ(m_messages, QStringList{t("IDS_UPDATE_ABORT")});
        EXPECT_FALSE(QFile::exists(cancelled));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QStringList{QStringLiteral("cancelled*")}, QDir::Files | QDir::Hidden),
                  QStringList());
        expectIdle(*d, texts, true);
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
    const QByteArray wrongSha = QByteArray(64, 'a');
    Route dropped = route(body);
    dropped.dropAfter = 10000;
    m_service.setRoute(QStringLiteral("/f/good.upf"), route(body));
    m_service.setRoute(QStringLiteral("/f/dropped.upf"), dropped);
    const QByteArray good = m_service.url(QStringLiteral("/f/good.upf")).toEncoded();
    const QByteArray drop = m_service.url(QStringLiteral("/f/dropped.upf")).toEncoded();

    struct Case
    {
        const char* name;
        QByteArray answer;
        QString message;
        bool asked; ///< a newer version was offered
    };
    const Case cases[] = {
        {"Malformed", "1.1", t("IDS_UPDATE_BAD_ANSWER"), false},
        {"Huge", QByteArray(200000, '9'), t("IDS_UPDATE_TOO_LARGE"), false},
        {"WrongChecksum", "1.1#" + good + "#" + wrongSha, t("IDS_UPDATE_CHECKSUM_MISMATCH"), true},
        {"Dropped", "1.1#" + drop, QString(), true},
        {"RemoteHttp", "1.1#http://files.example/f.upf",
         t("IDS_UPDATE_URL_REFUSED").replace(QLatin1String("%s"), QStringLiteral("http://files.example/f.upf")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = dialog(QStringLiteral("1.0"), texts);
        control<QRadioButton>(*d, 1046)->setChecked(true);
        m_service.setRoute(QString::fromLatin1(kService), route(c.answer));
        m_questions.clear();
        m_messages.clear();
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
        EXPECT_FALSE(QFile::exists(m_chosen));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QStringList{QStringLiteral("fw*")}, QDir::Files | QDir::Hidden),
                  QStringList());
        expectIdle(*d, texts, true);
    }
}

TEST_F(UpdateDialogTest, RefusedServiceAddressIsToldWithoutARequest)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    auto d = dialog(QString(), texts);
    d->update().setServiceUrl(QUrl(QStringLiteral("http://updates.example/")));
    runCheck(*d);
    EXPECT_EQ(m_messages, QStringList{englishText("IDS_UPDATE_URL_REFUSED").replace(QLatin1String("%s"),
                                                                                   QStringLiteral("http://updates.example/"))});
    EXPECT_TRUE(m_service.requests().isEmpty());
}

TEST_F(UpdateDialogTest, HostileNameIsSanitisedAndAnExistingFileKept)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    m_service.setRoute(QStringLiteral("/d/..%2F..%2F.evil%0Aname.sh"), route("payload"));
    m_service.setRoute(QString::fromLatin1(kService),
                       route("9.0#" + m_service.url(QStringLiteral("/d/")).toEncoded() + "..%2F..%2F.evil%0Aname.sh"));
    test::writeFile(path(QStringLiteral("downloads/evil_name.sh")), "keep");
    auto d = dialog(QString(), texts);
    m_answers = {QMessageBox::Yes};
    runCheck(*d);
    EXPECT_EQ(downloads(), (QStringList{QStringLiteral("evil_name (1).sh"), QStringLiteral("evil_name.sh")}));
    EXPECT_EQ(test::readFile(path(QStringLiteral("downloads/evil_name.sh"))), QByteArray("keep"));
    EXPECT_EQ(m_shown, QStringList{path(QStringLiteral("downloads/evil_name (1).sh"))});
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("downloads/evil_name (1).sh"))).isExecutable());
}

TEST_F(UpdateDialogTest, BusyBarWithoutLengthAndCloseAsksFirst)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    Route slow = route(test::randomBytes(50000, 6));
    slow.sendLength = false;
    slow.pieceSize = 1000;
    slow.pieceDelayMs = 100;
    m_service.setRoute(QStringLiteral("/slow.bin"), slow);
    m_service.setRoute(QString::fromLatin1(kService), route("9.0#" + m_service.url(QStringLiteral("/slow.bin")).toEncoded()));
    auto d = dialog(QString(), texts);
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
    Route slow = route("9.0#https://files.example/f.upf" + QByteArray(2000, ' '));
    slow.pieceSize = 10;
    slow.pieceDelayMs = 100;
    m_service.setRoute(QString::fromLatin1(kService), slow);
    auto d = dialog(QString(), texts);
    button(*d, 1)->click();
    ASSERT_TRUE(test::waitUntil([&] { return !m_service.requests().isEmpty(); }));
    EXPECT_TRUE(d->busy());
    EXPECT_EQ(control<QLabel>(*d, 1040)->text(), englishText("IDS_UPDATE_CONNECTING"));
    m_answers = {QMessageBox::No};
    button(*d, 1037)->click();
    EXPECT_TRUE(d->busy());
    m_answers = {QMessageBox::Yes};
    button(*d, 1037)->click();
    EXPECT_FALSE(d->busy());
    EXPECT_EQ(m_questions, (QStringList{englishText("IDS_UPDATE_ABORT_TIP"), englishText("IDS_UPDATE_ABORT_TIP")}));
    EXPECT_EQ(m_messages, QStringList{englishText("IDS_UPDATE_ABORT")});
    expectIdle(*d, texts, false);
}

TEST_F(UpdateDialogTest, DeclinedOfferOrCancelledFileChoiceEndQuietly)
{
    const CMultiLanguage& texts = language(QStringLiteral("English"));
    m_service.setRoute(QString::fromLatin1(kService), route("9.0#https://files.example/f.upf"));
    auto d = dialog(QStringLiteral("1.0"), texts);
    m_answers = {QMessageBox::No};
    runCheck(*d);
    control<QRadioButton>(*d, 1046)->setChecked(true);
    m_answers = {QMessageBox::Yes};
    m_chosen.clear();
    runCheck(*d);
    EXPECT_EQ(m_questions.size(), 2);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_proposed, QStringList{QStringLiteral("qd17_fw_9.0.upf")});
    EXPECT_EQ(m_service.requests().size(), 2);
    expectIdle(*d, texts, true);
}

} // namespace
} // namespace kq
