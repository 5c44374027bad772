// Every text of the window and of the dialogs it opens fits its control in each built-in language:
// the window at its first size on the simulated programmer, then one dialog after another from the
// table below, each looked at while it runs.

#include "uibits/TextFit.h"

#include "app/ui/CQD17Dlg.h"
#include "support/EventWait.h"
#include "buffer/ui/CValueInspector.h"
#include "app/ui/CommandIds.h"
#include "app/ui/WindowOptions.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "catalogue/ui/DeviceSelectionPanel.h"
#include "support/TestPrograms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace kq::test {
namespace {

/// A dialog the window opens; open may run it modally until the test closes it.
struct DialogCase
{
    // Shown in SCOPED_TRACE and in the place text passed to expectTextsFit, so every failure names
    // the dialog it came from.
    const char* name;
    // May block in a modal exec() until the timer in EveryDialog has measured and rejected the
    // dialog; for a modeless dialog it returns at once and the dialog is found among the top-level
    // widgets instead.
    std::function<void(CQD17Dlg&)> open;
};

void command(CQD17Dlg& w, int id)
{
    w.runCommand(id);
}

// New dialogs join the table here.
const DialogCase kDialogs[] = {
    {"Fill", [](CQD17Dlg& w) { command(w, cmd::Fill); }},
    {"GoTo", [](CQD17Dlg& w) { command(w, cmd::Goto); }},
    {"Find", [](CQD17Dlg& w) { w.hexEditor().find(); }},
    {"Replace", [](CQD17Dlg& w) { w.hexEditor().replaceDialog(); }},
    {"SelectRange", [](CQD17Dlg& w) { w.hexEditor().selectRangeDialog(); }},
    {"Options", [](CQD17Dlg& w) { command(w, cmd::Option); }},
    {"EditOptions", [](CQD17Dlg& w) { command(w, cmd::EditOptions); }},
    {"ChipSearch", [](CQD17Dlg& w) { emit w.panel().searchRequested(); }},
    {"Pinout", [](CQD17Dlg& w) { command(w, cmd::ToolPinout); }},
    {"Checksums", [](CQD17Dlg& w) { command(w, cmd::Checksums); }},
    {"About", [](CQD17Dlg& w) { command(w, cmd::About); }},
    {"DeviceInformation", [](CQD17Dlg& w) { command(w, cmd::ToolDevice); }},
    {"CheckForUpdates", [](CQD17Dlg& w) { command(w, cmd::CheckForUpdates); }},
};

// The order must match the names in languageCaseName, which picks a name by this array's index;
// each string goes to the window as options.language.
const char* const kLanguages[] = {"English", "简体中文", "繁體中文"};

class TextFit : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // The parameters are UTF-8 byte strings, so fromUtf8 keeps the Chinese language names
        // intact.
        language = QString::fromUtf8(GetParam());
        // A flash chip: the device page shows every line of the chip's information.
        QFile settings(dir.path() + QLatin1String("/Setting.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The file is written into dir before the window is made, and dir is given to the window
        // as its configFolder; Recent names the chip that should be selected.
        settings.write("[Setting]\nRecent=SPI FLASH|Winbond|W25Q128JV\nSound=0\n");
        settings.close();
        WindowOptions options;
        options.session.simulate = true;
        options.session.simSpeed = 0;
        options.configFolder = dir.path();
        options.cataloguePath = binDir() + QLatin1String("/device.dat");
        options.language = language;
        window = std::make_unique<CQD17Dlg>(options);
        // The asker answers No to every question without showing a message box.
        window->setAsker([](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                            QMessageBox::StandardButtons) { return QMessageBox::No; });
        // A fatal failure in SetUp ends SetUp, and gtest then skips the test body, so no test
        // measures a window that never became ready.
        ASSERT_TRUE(waitUntil([this] { return window->isReady(); }));
        ASSERT_TRUE(window->isVisible());
    }
    // Destroys the window while the fixture and its temporary folder still exist.
    void TearDown() override { window.reset(); }

    // A fresh configuration folder for each test, removed with the fixture.
    QTemporaryDir dir;
    QString language;
    std::unique_ptr<CQD17Dlg> window;
};

TEST_P(TextFit, TheWindowAtItsFirstSize)
{
    expectTextsFit(window.get(), language);
}

TEST_P(TextFit, TheWindowWithTheValueInspector)
{
    window->setValueInspectorShown(true);
    // Widens the window by the inspector's size hint so the inspector gets its own room instead of
    // taking it from the other controls; for example, 800 wide plus a hint of 250 gives 1050.
    window->resize(window->width() + window->valueInspector().sizeHint().width(), window->height());
    // Lets the layout apply the new size before the texts are measured.
    QCoreApplication::processEvents();
    expectTextsFit(window.get(), language + QLatin1String(", value inspector"));
}

TEST_P(TextFit, TheEncoderPage)
{
    // The assertion that follows checks that choosing HCS301 brought up the encoder page before
    // its texts are measured.
    ASSERT_TRUE(window->panel().selectChip(QStringLiteral("HOPPING CODE"), QStringLiteral("Microchip"),
                                           QStringLiteral("HCS301")));
    ASSERT_TRUE(window->panel().encoderPageShown());
    expectTextsFit(window.get(), language + QLatin1String(", HCS301"));
}

TEST_P(TextFit, EveryDialog)
{
    // Every dialog is opened, measured and closed in turn on the same window.
    for (const DialogCase& c : kDialogs) {
        SCOPED_TRACE(c.name);
        const QString where = language + QLatin1String(", ") + QLatin1String(c.name);
        // Records the dialog that was measured; it stays null when nothing opened, which the check
        // at the end of the loop reports.
        QWidget* seen = nullptr;
        // Measures the dialog first, then closes it. reject() on a QDialog makes an exec() inside
        // open return, so the loop can go on.
        const auto look = [&](QWidget* dialog) {
            seen = dialog;
            expectTextsFit(dialog, where);
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
            else
                dialog->close();
        };
        QTimer driver;
        // Runs inside the modal event loop that open starts. It takes the active modal widget
        // other than the main window, and only while nothing has been seen yet, so each dialog is
        // measured once.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != window.get() && !seen)
                look(modal);
        });
        // Polls every 20 ms.
        driver.start(20);
        c.open(*window);
        // open returned without a modal dialog being measured, so the dialog did not block.
        if (!seen) {
            // A dialog that does not block: the new window beside the main one.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                // Takes the first visible QDialog other than the main window; break keeps it to
                // one dialog per case.
                if (top != window.get() && top->isVisible() && qobject_cast<QDialog*>(top)) {
                    look(top);
                    break;
                }
            }
        }
        EXPECT_NE(seen, nullptr) << c.name << " did not open";
    }
}

std::string languageCaseName(const ::testing::TestParamInfo<const char*>& language)
{
    const char* const names[] = {"English", "SimplifiedChinese", "TraditionalChinese"};
    // gtest needs parameter names made only of letters, digits and underscores, so ASCII names
    // stand in for the language strings, indexed in the same order as kLanguages.
    return names[language.index];
}

// Runs each TEST_P once per language, for example UiBits/TextFit.EveryDialog/SimplifiedChinese.
INSTANTIATE_TEST_SUITE_P(UiBits, TextFit, ::testing::ValuesIn(kLanguages), languageCaseName);

// The checker itself: a text cut in each kind of control is found, and the same texts with room
// enough are not.
TEST(TextFitCheck, FindsACutTextInEachKindOfControl)
{
    // The controls are made with &top as their parent, so they are deleted with it at the end of
    // the test.
    QWidget top;
    top.setObjectName(QStringLiteral("top"));
    auto* row = new QHBoxLayout(&top);
    auto* label = new QLabel(QStringLiteral("Manufacturer:"), &top);
    label->setObjectName(QStringLiteral("label"));
    auto* wrapped =
        new QLabel(QStringLiteral("A long sentence that wraps over several lines of the label."), &top);
    wrapped->setObjectName(QStringLiteral("wrapped"));
    wrapped->setWordWrap(true);
    auto* button = new QPushButton(QStringLiteral("Put the selected chip in"), &top);
    button->setObjectName(QStringLiteral("button"));
    auto* check = new QCheckBox(QStringLiteral("SN Increase Automatically"), &top);
    check->setObjectName(QStringLiteral("check"));
    auto* box = new QComboBox(&top);
    box->setObjectName(QStringLiteral("box"));
    box->addItems({QStringLiteral("SPI"), QStringLiteral("HOPPING CODE")});
    auto* edit = new QLineEdit(&top);
    edit->setObjectName(QStringLiteral("edit"));
    // With a hex-only validator and a length of 16, the checker also measures the widest input: 16
    // hex digits.
    edit->setMaxLength(16);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-F]*")), edit));
    auto* group = new QGroupBox(QStringLiteral("A group box with a long title"), &top);
    group->setObjectName(QStringLiteral("group"));
    group->setMinimumHeight(30);
    const QList<QWidget*> controls = {label, wrapped, button, check, box, edit, group};
    for (QWidget* w : controls)
        row->addWidget(w);

    // Room enough: each control at the size it asks for.
    for (QWidget* w : controls) {
        // Each width is the larger of the size hint and 200; for example, a hint of 150 gives 200.
        w->setFixedWidth(std::max(w->sizeHint().width(), 200));
        // The word-wrapped label gets 80 pixels of height so that all its wrapped lines fit; the
        // other controls keep their minimum height.
        w->setMinimumHeight(w == wrapped ? 80 : w->minimumHeight());
    }
    // clippedTexts needs top to have been shown.
    top.show();
    QList<ClippedText> found = clippedTexts(&top);
    // Each finding is reported with its needed and given pixels.
    for (const ClippedText& c : found)
        ADD_FAILURE() << c.control.toStdString() << " " << c.text.toStdString() << " " << c.needed << " > "
                      << c.room;
    EXPECT_TRUE(found.isEmpty());

    // Every control 40 pixels wide (the word-wrapped label keeps its width but loses its height).
    for (QWidget* w : controls)
        w->setFixedWidth(40);
    // Keeps the wrapped label 200 wide but only 20 high, so it is found cut by its height rather
    // than by its width.
    wrapped->setFixedSize(200, 20);
    found = clippedTexts(&top);
    QSet<QString> cut;
    for (const ClippedText& c : found)
        cut.insert(c.control.section(QLatin1Char('/'), -1).section(QLatin1Char(' '), 0, 0));
    // All seven controls must be found cut.
    EXPECT_EQ(cut, (QSet<QString>{QStringLiteral("label"), QStringLiteral("wrapped"),
                                  QStringLiteral("button"), QStringLiteral("check"), QStringLiteral("box"),
                                  QStringLiteral("edit"), QStringLiteral("group")}));
    // The combo box items are reported under the box itself, so the entry must be named "top/box",
    // the path from top through the names of its parents.
    const auto item = std::find_if(found.begin(), found.end(), [](const ClippedText& c) {
        return c.control.endsWith(QLatin1String("box"));
    });
    ASSERT_NE(item, found.end());
    EXPECT_EQ(item->control, QStringLiteral("top/box"));
}

} // namespace
} // namespace kq::test
