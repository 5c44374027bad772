// The window's side of production: New, Save and Open Project through the window's own code paths
// (the project dialog driven by its control numbers), a project whose image changed refused, an
// operation of the window logged in the store of a temporary settings folder, and the menu
// entries' enabled states with and without a project and while production mode runs.

#include "app/OperationEngine.h"
#include "app/StoreClient.h"
#include "app/ui/CQD17Dlg.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "app/ui/CommandIds.h"
#include "app/ui/MainActions.h"
#include "app/ui/ProductionCommands.h"
#include "app/ui/ProductionOptionPage.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "encoder/ui/CHopDlg.h"
#include "production/ProductionStore.h"
#include "production/Project.h"
#include "app/ui/ProductionWindow.h"
#include "production/ui/ProjectDialog.h"
#include "settings/AppPaths.h"
#include "settings/CMultiLanguage.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"
#include "support/EventWait.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

namespace kq {
namespace {

QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

template <typename W> W* control(ProjectDialog& dialog, int id)
{
    W* w = qobject_cast<W*>(dialog.control(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

class ProductionMenuTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        window.reset();
        setConfigFolder(QString());
    }

    /// The window on the simulated programmer with an AT24C02 selected and image.bin as the file
    /// opened last.
    CQD17Dlg& openReady(const QByteArray& extra = QByteArray())
    {
        imagePath = dir.path() + QLatin1String("/image.bin");
        test::writeFile(imagePath, pattern(256));
        test::writeFile(dir.path() + QLatin1String("/Setting.ini"),
                        "[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n[RecentFiles]\nFile0=" +
                            imagePath.toUtf8() + "\n" + extra);
        WindowOptions options;
        options.session.simulate = true;
        options.session.simSpeed = 0;
        options.configFolder = dir.path();
        options.cataloguePath = test::binDir() + QLatin1String("/device.dat");
        window = std::make_unique<CQD17Dlg>(options);
        window->setAsker([this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                QMessageBox::StandardButtons) {
            asked << text;
            return QMessageBox::Yes;
        });
        ProductionCommands& production = window->production();
        production.setFileChooser([this](QWidget*, bool, const QString&) { return chosen; });
        production.setDialogRunner([this](ProjectDialog& dialog) { return fillDialog(dialog); });
        EXPECT_TRUE(test::waitUntil([&] { return window->isReady(); }));
        return *window;
    }

    /// What a user types into the project dialog: a name and a 4-byte big-endian counter at 0x10
    /// from 1000, Auto WRITE and VERIFY; then OK once the image's SHA-256 is shown.
    bool fillDialog(ProjectDialog& dialog)
    {
        EXPECT_TRUE(test::waitUntil([&] { return !dialog.hashing(); }));
        proposed = dialog.project(nullptr).value_or(Project{});
        control<QLineEdit>(dialog, ProjectDialog::IdName)->setText(QStringLiteral("batch"));
        for (int id = ProjectDialog::IdStepErase; id < ProjectDialog::IdStepErase + 5; ++id) {
            auto* box = control<QCheckBox>(dialog, id);
            box->setChecked(box->text() == QLatin1String("WRITE") || box->text() == QLatin1String("VERIFY"));
        }
        control<QComboBox>(dialog, ProjectDialog::IdSerialKind)
            ->setCurrentIndex(int(SerialRule::Kind::Counter));
        control<QLineEdit>(dialog, ProjectDialog::IdSerialAddress)->setText(QStringLiteral("10"));
        control<QSpinBox>(dialog, ProjectDialog::IdSerialLength)->setValue(4);
        control<QComboBox>(dialog, ProjectDialog::IdSerialFormat)->setCurrentIndex(0); // binary, big endian
        control<QLineEdit>(dialog, ProjectDialog::IdSerialStart)->setText(QStringLiteral("1000"));
        control<QLineEdit>(dialog, ProjectDialog::IdSerialStep)->setText(QStringLiteral("1"));
        dialog.accept();
        dialogError = dialog.errorText();
        return dialog.result() == QDialog::Accepted;
    }

    /// New Project through the menu, saved as project.kqproj and opened.
    void newProject()
    {
        chosen = dir.path() + QLatin1String("/project.kqproj");
        window->actions().action(cmd::NewProject)->trigger();
        ASSERT_TRUE(test::waitUntil([&] { return window->production().project().has_value(); }))
            << dialogError.toStdString();
    }

    QByteArray bufferBytes() { return window->buffer().read(0, window->buffer().size()); }

    QTemporaryDir dir;
    std::unique_ptr<CQD17Dlg> window;
    QString imagePath;
    QString chosen;
    QString dialogError;
    Project proposed;
    QStringList asked;
};

TEST_F(ProductionMenuTest, NewProjectIsSavedAndOpenedAndOpensAgainIntoTheWindow)
{
    CQD17Dlg& w = openReady();
    newProject();

    // The dialog was prefilled from the window: its chip and the image opened last.
    EXPECT_EQ(proposed.chipName, QStringLiteral("AT24C02"));
    ASSERT_EQ(proposed.images.size(), 1u);
    EXPECT_EQ(proposed.images.front().sha256.size(), 64);

    QString error;
    const std::optional<Project> saved = readProject(chosen, &error);
    ASSERT_TRUE(saved) << error.toStdString();
    EXPECT_EQ(saved->name, QStringLiteral("batch"));
    EXPECT_EQ(saved->chipType, QStringLiteral("24 EEPROM"));
    EXPECT_EQ(saved->autoSteps, (QStringList{"WRITE", "VERIFY"}));
    EXPECT_EQ(saved->serial.kind, SerialRule::Kind::Counter);
    EXPECT_EQ(saved->serial.address, 0x10u);
    EXPECT_EQ(saved->serial.start, 1000u);
    EXPECT_EQ(saved->serial.format, SerialRule::Format::BinaryBigEndian);
    EXPECT_TRUE(w.windowTitle().startsWith(QLatin1String("batch - "))) << w.windowTitle().toStdString();
    EXPECT_EQ(bufferBytes(), pattern(256));
    EXPECT_EQ(w.autoSequence(), (QStringList{"WRITE", "VERIFY"}));
    ASSERT_EQ(w.actions().recentProjectItems().size(), 1);

    // The window moves on (another chip, other Auto steps); the recent project brings it back.
    w.panel().selectChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"), QStringLiteral("W25Q128JV"));
    w.setAutoSequence({QStringLiteral("ERASE")});
    ASSERT_NE(w.buffer().size(), 256u);
    w.actions().recentProjectItems().front()->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return w.buffer().size() == 256u && !w.production().opening(); }));
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("AT24C02"));
    EXPECT_EQ(bufferBytes(), pattern(256));
    EXPECT_EQ(w.autoSequence(), (QStringList{"WRITE", "VERIFY"}));

    // Save Project As writes the same project elsewhere, which reads back equal.
    chosen = dir.path() + QLatin1String("/copy.kqproj");
    w.actions().action(cmd::SaveProjectAs)->trigger();
    const std::optional<Project> copy = readProject(chosen, &error);
    ASSERT_TRUE(copy) << error.toStdString();
    EXPECT_EQ(*copy, *saved);
    EXPECT_EQ(w.production().projectPath(), chosen);
    // The only question: the buffer the project filled is replaced (answered Yes).
    for (const QString& question : std::as_const(asked))
        EXPECT_TRUE(question.contains(QLatin1String("not been saved"))) << question.toStdString();
}

TEST_F(ProductionMenuTest, ProjectDialogShowsWhatIsWrongAndStaysOpen)
{
    openReady();
    ProjectDialog dialog(&window->texts(), window.get());
    Project p = window->production().projectFromWindow();
    p.name = QStringLiteral("x");
    p.images.clear();
    p.autoSteps = {QStringLiteral("WRITE")};
    dialog.setProject(p);
    struct Case
    {
        int id;
        QString value;
        const char* shown;
    };
    const Case cases[] = {
        {ProjectDialog::IdName, QString(), "name"},
        {ProjectDialog::IdFileOffset, QStringLiteral("XYZ"), "File offset"},
        {ProjectDialog::IdBufferOffset, QStringLiteral("0x10"), "Buffer offset"},
        {ProjectDialog::IdFillValue, QStringLiteral("G1"), "Fill value"},
        {ProjectDialog::IdSerialStart, QStringLiteral("-5"), "Start"},
        {ProjectDialog::IdSerialStep, QStringLiteral("1 2"), "Step"},
    };
    control<QComboBox>(dialog, ProjectDialog::IdSerialKind)->setCurrentIndex(int(SerialRule::Kind::Counter));
    for (const Case& c : cases) {
        auto* box = control<QLineEdit>(dialog, c.id);
        const QString kept = box->text();
        box->setText(c.value);
        dialog.setResult(0);
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.id;
        EXPECT_TRUE(dialog.errorText().contains(QLatin1String(c.shown))) << dialog.errorText().toStdString();
        box->setText(kept);
    }
    // A rule the serial rule itself refuses: its own words are shown.
    control<QLineEdit>(dialog, ProjectDialog::IdSerialStep)->setText(QStringLiteral("0"));
    dialog.setResult(0);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.errorText().isEmpty());
    control<QLineEdit>(dialog, ProjectDialog::IdSerialStep)->setText(QStringLiteral("1"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.errorText().toStdString();
}

TEST_F(ProductionMenuTest, ProjectWhoseImageChangedIsRefusedAndTheWindowKeepsItsState)
{
    CQD17Dlg& w = openReady();
    newProject();
    w.production().shutdown();
    test::writeFile(imagePath, pattern(256).replace(0, 1, "X"));
    w.panel().selectChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"), QStringLiteral("W25Q128JV"));
    const QByteArray before = bufferBytes();
    const QString title = w.windowTitle();

    w.production().openProjectFile(chosen);
    ASSERT_TRUE(test::waitUntil([&] { return !asked.isEmpty(); }));
    EXPECT_TRUE(asked.front().contains(QLatin1String("no longer matches the project")))
        << asked.front().toStdString();
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("W25Q128JV"));
    EXPECT_EQ(bufferBytes(), before);
    EXPECT_EQ(w.windowTitle(), title);
}

TEST_F(ProductionMenuTest, AnEncoderProjectSetsTheEncoderPageAndNewProjectProposesItsParameters)
{
    CQD17Dlg& w = openReady();
    Project p;
    p.name = QStringLiteral("remote");
    p.chipType = QStringLiteral("HOPPING CODE");
    p.chipManufacturer = QStringLiteral("Microchip");
    p.chipName = QStringLiteral("HCS301");
    p.autoSteps = {QStringLiteral("WRITE"), QStringLiteral("VERIFY")};
    EncoderParams params;
    params.manuCode = QStringLiteral("0123456789ABCDEF");
    params.seed = QStringLiteral("1234ABCD");
    params.sync = QStringLiteral("00FF");
    p.encoder = params;
    const QString path = dir.path() + QLatin1String("/remote.kqproj");
    QString error;
    ASSERT_TRUE(writeProject(path, p, &error)) << error.toStdString();

    w.production().openProjectFile(path);
    ASSERT_TRUE(test::waitUntil([&] { return w.production().project().has_value(); }));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(w.panel().encoderPageShown());
    EXPECT_EQ(w.panel().encoderPage()->params().manuCode, params.manuCode);
    EXPECT_EQ(w.panel().encoderPage()->params().seed, params.seed);
    EXPECT_EQ(w.panel().encoderPage()->params().sync, params.sync);
    const Project proposal = w.production().projectFromWindow();
    ASSERT_TRUE(proposal.encoder.has_value());
    EXPECT_EQ(proposal.encoder->seed, params.seed);
    EXPECT_EQ(proposal.chipName, QStringLiteral("HCS301"));
}

TEST_F(ProductionMenuTest, MenuEntriesFollowTheProjectAndProductionModeLocksTheWindow)
{
    CQD17Dlg& w = openReady();
    MainActions& a = w.actions();
    for (int id : {int(cmd::NewProject), int(cmd::OpenProject), int(cmd::OperationLog)})
        EXPECT_TRUE(a.action(id)->isEnabled()) << id;
    for (int id : {int(cmd::SaveProject), int(cmd::SaveProjectAs), int(cmd::Production)})
        EXPECT_FALSE(a.action(id)->isEnabled()) << id;

    newProject();
    for (int id : {int(cmd::SaveProject), int(cmd::SaveProjectAs), int(cmd::Production)})
        EXPECT_TRUE(a.action(id)->isEnabled()) << id;

    ASSERT_TRUE(test::waitUntil([&] { return w.session().engine().connected(); }));
    a.action(cmd::Production)->trigger();
    // The bus is listed first (one programmer: the single window), on a worker.
    EXPECT_TRUE(w.productionLocked());
    ASSERT_TRUE(test::waitUntil([&] { return w.production().productionWindow() != nullptr; }));
    EXPECT_TRUE(w.productionLocked());
    for (QMenu* menu : a.menus())
        EXPECT_FALSE(menu->menuAction()->isEnabled()) << menu->title().toStdString();
    for (QAction* tool : a.toolBar()->actions())
        EXPECT_FALSE(tool->isEnabled() && !tool->isSeparator()) << tool->text().toStdString();
    EXPECT_FALSE(w.editorArea()->isEnabled());
    EXPECT_FALSE(w.panel().typeList()->isEnabled());

    // Leaving asks first; Yes closes it (once prepared: a run still preparing counts as busy).
    auto* production = qobject_cast<ProductionWindow*>(w.production().productionWindow());
    ASSERT_NE(production, nullptr);
    ASSERT_TRUE(
        test::waitUntil([&] { return production->panelState() == ProductionWindow::PanelState::Ready; }));
    production->done(QDialog::Rejected);
    QMessageBox* question = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        question = production->findChild<QMessageBox*>(QStringLiteral("productionLeaveQuestion"));
        return question != nullptr;
    }));
    EXPECT_TRUE(w.productionLocked());
    question->button(QMessageBox::Yes)->click();
    // The window is deleted later; outside an event loop deferred deletes are sent by hand.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.production().productionWindow() == nullptr;
    }));
    EXPECT_FALSE(w.productionLocked());
    for (QMenu* menu : a.menus())
        EXPECT_TRUE(menu->menuAction()->isEnabled()) << menu->title().toStdString();
    EXPECT_TRUE(a.action(cmd::ToolWrite)->isEnabled());
    EXPECT_TRUE(w.editorArea()->isEnabled());

    a.action(cmd::OperationLog)->trigger();
    ASSERT_NE(w.production().operationLogWindow(), nullptr);
    EXPECT_TRUE(w.production().operationLogWindow()->isVisible());
}

TEST_F(ProductionMenuTest, AReadInTheWindowLeavesOneLineInTheStore)
{
    CQD17Dlg& w = openReady();
    ASSERT_TRUE(test::waitUntil([&] { return w.session().engine().connected(); }));
    w.runCommand(cmd::Read);
    ASSERT_TRUE(test::waitUntil([&] { return !w.busy(); }));

    const QString uri = QStringLiteral("sqlite:") + dir.path() + QLatin1String("/Production.db");
    std::vector<OperationRecord> log;
    ASSERT_TRUE(test::waitUntil([&] {
        QString error;
        std::unique_ptr<ProductionStore> store = ProductionStore::open(uri, &error);
        if (!store)
            return false;
        log = store->readLog(std::nullopt, &error).value_or(std::vector<OperationRecord>{});
        return !log.empty();
    }));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.front().result, QStringLiteral("pass"));
    EXPECT_TRUE(log.front().chip.contains(QLatin1String("AT24C02")));
    EXPECT_EQ(log.front().station, w.production().station());
    EXPECT_EQ(log.front().programmer, QStringLiteral("simulated"));
    EXPECT_FALSE(log.front().serial.has_value());
}

TEST_F(ProductionMenuTest, AStoreThatCannotBeWrittenIsSaidInTheStatusBarBesideTheResult)
{
    CQD17Dlg& w =
        openReady("[PRODUCTION]\nSTORE=sqlite:" + dir.path().toUtf8() + "/missing/folder/Production.db\n");
    ASSERT_TRUE(test::waitUntil([&] { return w.session().engine().connected(); }));
    w.runCommand(cmd::Read);
    ASSERT_TRUE(test::waitUntil([&] { return !w.busy(); }));
    const auto pane = [&] { return w.statusBarWithProgress().paneText(CStatusBarWithProgress::ResultPane); };
    ASSERT_TRUE(test::waitUntil([&] { return pane().contains(QLatin1String("Not logged:")); }))
        << pane().toStdString();
    // The operation's own result stands first, unchanged.
    EXPECT_TRUE(pane().startsWith(QLatin1String("Read successful!"))) << pane().toStdString();
    EXPECT_TRUE(pane().contains(QLatin1String("does not exist"))) << pane().toStdString();
}

TEST_F(ProductionMenuTest, ALanguageFileWithoutTheProductionKeysShowsTheEnglishTexts)
{
    openReady();
    window.reset();
    // The language file as an older version installed it: none of the production keys.
    const QString path = dir.path() + QLatin1String("/Language/1.English.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    file.close();
    QString textLines =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData() + 2), (raw.size() - 2) / 2);
    QStringList kept;
    for (const QString& line : textLines.split(QLatin1String("\r\n")))
        if (!line.startsWith(QLatin1String("IDS_PROJECT_")) &&
            !line.startsWith(QLatin1String("IDS_PRODUCTION_")))
            kept << line;
    ASSERT_LT(kept.size(), textLines.split(QLatin1String("\r\n")).size());
    textLines = kept.join(QLatin1String("\r\n"));
    QByteArray written("\xFF\xFE", 2);
    written.append(reinterpret_cast<const char*>(textLines.utf16()), textLines.size() * 2);
    ASSERT_TRUE(test::writeFile(path, written));

    openReady();
    ProjectDialog dialog(&window->texts(), window.get());
    auto* name = dialog.findChild<QLabel*>(QStringLiteral("projectNameLabel"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Name"));
    EXPECT_EQ(control<QLineEdit>(dialog, ProjectDialog::IdName)->accessibleName(), QStringLiteral("Name"));
}

TEST_F(ProductionMenuTest, StoreSettingsRefuseAPasswordAndLogToTheNewStore)
{
    openReady();
    ProductionOptionPage page(window->texts());
    page.storeEdit()->setText(QStringLiteral("postgresql://line:secret@db.example/serials"));
    EXPECT_FALSE(page.apply());
    EXPECT_FALSE(page.resultLabel()->text().isEmpty());
    EXPECT_FALSE(page.resultLabel()->text().contains(QLatin1String("secret")));
    EXPECT_TRUE(page.resultLabel()->text().contains(QLatin1String("pgpass")))
        << page.resultLabel()->text().toStdString();

    const QString other = QStringLiteral("sqlite:") + dir.path() + QLatin1String("/Other.db");
    page.storeEdit()->setText(other);
    page.stationEdit()->setText(QStringLiteral("bench-2"));
    QObject::connect(&page, &ProductionOptionPage::applied, &window->production(),
                     &ProductionCommands::reconnectStore);
    ASSERT_TRUE(page.apply()) << page.resultLabel()->text().toStdString();
    EXPECT_EQ(window->production().station(), QStringLiteral("bench-2"));
    EXPECT_EQ(window->production().store()->uri(), other);
}

} // namespace
} // namespace kq
