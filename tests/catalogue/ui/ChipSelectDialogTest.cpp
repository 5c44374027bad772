/*
 * Drives the chip selection dialogs through their widgets with key and mouse events sent straight
 * to them. The fixture loads eight records, installs the built-in languages, builds a
 * CChipSelectDlg and records what its finished signal passes. Helpers type a filter, read back the
 * listed names and double-click rows. The tests cover filtering, the columns and the record index
 * each row carries, the accept and reject paths, texts looked up by control number, the
 * CChipChoiceDlg for chips that share an ID, and the hand-off of a taken HCS record to
 * DeviceSelectionPanel.
 */
#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "catalogue/ui/CChipChoiceDlg.h"
#include "catalogue/ui/CChipSelectDlg.h"
#include "catalogue/ui/ChipListModel.h"
#include "catalogue/ui/DeviceSelectionPanel.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>

namespace kq {
using test::TempFolderTest;
namespace {

// The page size is the gcd of the capacity and 256, so it always divides the capacity. For
// example, 1000 and 24 both give 8-byte pages, and any multiple of 256 gives 256.
ChipRecord chip(const char* type, const char* manufacturer, const char* name, std::uint32_t capacity)
{
    ChipRecord r;
    r.typeName = QString::fromUtf8(type);
    r.manufacturer = QString::fromUtf8(manufacturer);
    r.chipName = QString::fromUtf8(name);
    r.capacity = capacity;
    r.pageSize = std::gcd(capacity, 256u); // whole pages, as the catalogue takes no other record
    return r;
}

/// Names in several letter cases, a duplicate record, a name that is a prefix of others, and
/// records of other types, so that ordering, case and prefix rules all show.
class ChipSelectDialogTest : public TempFolderTest
{
protected:
    // The catalogue is loaded before the dialog is built, and selectedChip points into
    // m_catalogue. Because m_dialog is declared after m_catalogue and m_texts, it is destroyed
    // before them.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        QByteArray file;
        for (const ChipRecord& r : {
                 chip("SPI FLASH", "Winbond", "W25Q64", 8 << 20),     // 0
                 chip("SPI FLASH", "GigaDevice", "GD25Q64", 8 << 20), // 1
                 chip("SPI FLASH", "Winbond", "w25q128", 16 << 20),   // 2
                 chip("SPI FLASH", "Winbond", "W25Q64FV", 4194304),   // 3
                 chip("24 EEPROM", "Atmel", "AT24C16", 2048),         // 4
                 chip("SPI FLASH", "Winbond", "W25Q6", 1000),         // 5
                 chip("HOPPING CODE", "Microchip", "HCS301", 24),     // 6
                 chip("SPI FLASH", "Winbond", "W25Q64", 8 << 20),     // 7, duplicate of 0
             })
            file += ChipCatalogue::encodeRecord(r);
        m_catalogue.loadFromBytes(file);
        m_texts = std::make_unique<CMultiLanguage>(path(QString()));
        ASSERT_TRUE(m_texts->installBuiltInLanguages());
        m_dialog = std::make_unique<CChipSelectDlg>(m_catalogue, *m_texts);
        // m_finished stays empty until the dialog finishes, so a test can tell a dialog that never
        // closed from one that closed with a result.
        QObject::connect(m_dialog.get(), &QDialog::finished, [this](int result) { m_finished = result; });
    }

    /// The list's names after typing filter, as a keystroke does (the text changes).
    QStringList listed(const QString& filter)
    {
        m_dialog->filterEdit()->setText(filter);
        return names();
    }
    // Reads the Name column of every row in the model the view shows, in row order.
    QStringList names() const
    {
        QStringList list;
        const QAbstractItemModel* model = m_dialog->chipList()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            list << model->index(row, ChipListModel::NameColumn).data().toString();
        return list;
    }
    // Gives -1 when no row has the name, and the first row when the name is repeated.
    int rowOf(const QString& name) const
    {
        const QAbstractItemModel* model = m_dialog->chipList()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, ChipListModel::NameColumn).data().toString() == name)
                return row;
        }
        return -1;
    }
    // Sends the press, release, double-click, release sequence that a real double click produces,
    // to the viewport, which takes the table's mouse input. A button is held only on press and
    // double-click.
    void doubleClickAt(const QPoint& point)
    {
        QWidget* viewport = m_dialog->chipList()->viewport();
        const QPointF global = viewport->mapToGlobal(QPointF(point));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const bool pressed = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
            QMouseEvent event(type, QPointF(point), global, Qt::LeftButton,
                              pressed ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    // Scrolls the row into view first, so that its visual rectangle lies inside the viewport. It
    // hits the Capacity cell, which shows that a double click on any column takes the row.
    void doubleClickRow(int row)
    {
        QTableView* view = m_dialog->chipList();
        const QModelIndex index = view->model()->index(row, ChipListModel::CapacityColumn);
        view->scrollTo(index);
        doubleClickAt(view->visualRect(index).center());
    }
    // Sends only a key press; no release follows.
    void sendKey(QWidget* target, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    // processEvents lets the show and layout finish, so that visualRect returns real geometry.
    void showDialog()
    {
        m_dialog->show();
        QApplication::processEvents();
    }

    ChipCatalogue m_catalogue;
    std::unique_ptr<CMultiLanguage> m_texts;
    std::unique_ptr<CChipSelectDlg> m_dialog;
    std::optional<int> m_finished;
};

TEST_F(ChipSelectDialogTest, FilterListsMatchingNamesInFileOrder)
{
    const QStringList all{"W25Q64", "GD25Q64", "w25q128", "W25Q64FV", "AT24C16", "W25Q6", "HCS301", "W25Q64"};
    struct Case
    {
        const char* filter;
        QStringList names;
    };
    // '?' alone matches all eight names because each has at least one character. 'W25Q6' keeps
    // W25Q6 itself, while 'W25Q6?' drops it.
    const Case cases[] = {
        {"", all},
        {"*", all},
        {"**", all},
        {"?", all},
        {"w25q", {"W25Q64", "w25q128", "W25Q64FV", "W25Q6", "W25Q64"}},
        {"W25Q", {"W25Q64", "w25q128", "W25Q64FV", "W25Q6", "W25Q64"}},
        {"hCs", {"HCS301"}},
        {"25Q", {}}, // the filter anchors at the name's start
        {"*25Q", {"W25Q64", "GD25Q64", "w25q128", "W25Q64FV", "W25Q6", "W25Q64"}},
        {"*Q64", {"W25Q64", "GD25Q64", "W25Q64FV", "W25Q64"}},
        {"w25q*64", {"W25Q64", "W25Q64FV", "W25Q64"}},
        {"W25Q6?", {"W25Q64", "W25Q64FV", "W25Q64"}}, // not W25Q6: its name ends before the '?'
        {"W25Q6", {"W25Q64", "W25Q64FV", "W25Q6", "W25Q64"}},
        {"?T24", {"AT24C16"}},
        {"W25Q64FVX", {}},
        {"zzz", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listed(QString::fromUtf8(c.filter)), c.names) << c.filter;

    // Typing on from a narrow filter widens again when characters are taken away.
    EXPECT_EQ(listed(QStringLiteral("HCS3019")), QStringList());
    EXPECT_EQ(listed(QStringLiteral("HCS")), QStringList{"HCS301"});
    EXPECT_EQ(listed(QString()), all);
}

TEST_F(ChipSelectDialogTest, RowsShowFourColumnsAndCarryTheRecordIndex)
{
    const QAbstractItemModel* model = m_dialog->chipList()->model();
    ASSERT_EQ(model->columnCount(), 4);
    QStringList headers;
    for (int column = 0; column < 4; ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Name", "Capacity", "Manu", "Type"}));
    const QHeaderView* header = m_dialog->chipList()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 128);
    EXPECT_EQ(header->sectionSize(1), 100);
    EXPECT_EQ(header->sectionSize(2), 180);
    EXPECT_EQ(header->sectionSize(3), 180);

    // '*1' keeps names that contain a '1' anywhere, in file order: w25q128, AT24C16, HCS301.
    listed(QStringLiteral("*1"));
    ASSERT_EQ(names(), (QStringList{"w25q128", "AT24C16", "HCS301"}));
    const QStringList row1{"AT24C16", "2KB", "Atmel", "24 EEPROM"};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(model->index(1, column).data().toString(), row1[column]);
    EXPECT_EQ(model->index(0, ChipListModel::CapacityColumn).data().toString(), QStringLiteral("16MB"));
    // RecordIndexRole gives the record's position in the catalogue, not the row: row 1 is record 4
    // and row 2 is record 6, whatever the column.
    EXPECT_EQ(model->index(1, 0).data(ChipListModel::RecordIndexRole).toInt(), 4);
    EXPECT_EQ(model->index(2, 3).data(ChipListModel::RecordIndexRole).toInt(), 6);

    listed(QStringLiteral("W25Q6"));
    // Under 'W25Q6', row 1 is W25Q64FV, whose 4194304 bytes show as 4MB, and row 2 is W25Q6, whose
    // 1000 bytes show as 1000B.
    EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("4MB"));
    EXPECT_EQ(model->index(2, 1).data().toString(), QStringLiteral("1000B"));
    // The duplicate is its own record.
    EXPECT_EQ(model->index(3, 0).data(ChipListModel::RecordIndexRole).toInt(), 7);
}

TEST_F(ChipSelectDialogTest, DoubleClickOnAnHcsRowReturnsItsRecord)
{
    showDialog();
    // 'h' leaves only HCS301, which is record 6.
    listed(QStringLiteral("h"));
    ASSERT_EQ(names(), QStringList{"HCS301"});
    doubleClickRow(0);
    ASSERT_EQ(m_finished, QDialog::Accepted);
    EXPECT_EQ(m_dialog->selectedChip(), &m_catalogue.at(6));
}

TEST_F(ChipSelectDialogTest, DoubleClickOnEmptySpaceDoesNothing)
{
    showDialog();
    listed(QStringLiteral("AT"));
    QTableView* view = m_dialog->chipList();
    // With one row listed, a point 10 pixels below it is inside the viewport but on no row. The
    // assertion checks that there is room for that point.
    const QRect lastRow = view->visualRect(view->model()->index(0, 0));
    ASSERT_LT(lastRow.bottom() + 20, view->viewport()->height());
    doubleClickAt(QPoint(lastRow.center().x(), lastRow.bottom() + 10));
    EXPECT_FALSE(m_finished.has_value());
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->selectedChip(), nullptr);
}

TEST_F(ChipSelectDialogTest, DuplicateRowsReturnTheirOwnRecord)
{
    showDialog();
    // 'W25Q64' lists records 0, 3 and 7, and row 2 must give record 7, not the equal record 0.
    listed(QStringLiteral("W25Q64"));
    ASSERT_EQ(names(), (QStringList{"W25Q64", "W25Q64FV", "W25Q64"}));
    doubleClickRow(2);
    ASSERT_EQ(m_finished, QDialog::Accepted);
    EXPECT_EQ(m_dialog->selectedChip(), &m_catalogue.at(7));
}

TEST_F(ChipSelectDialogTest, SelectTakesTheSelectedRowAndCloses)
{
    showDialog();
    // '*q64' lists W25Q64, GD25Q64, W25Q64FV and W25Q64. Two Down presses select row 1, which is
    // GD25Q64, record 1, and the filter text is left as it was.
    listed(QStringLiteral("*q64"));
    // Down in the filter field moves into the list: first row, then the next.
    sendKey(m_dialog->filterEdit(), Qt::Key_Down);
    sendKey(m_dialog->filterEdit(), Qt::Key_Down);
    EXPECT_EQ(m_dialog->filterEdit()->text(), QStringLiteral("*q64"));
    m_dialog->selectButton()->click();
    ASSERT_EQ(m_finished, QDialog::Accepted);
    EXPECT_EQ(m_dialog->selectedChip(), &m_catalogue.at(1));
}

TEST_F(ChipSelectDialogTest, EnterInTheFilterFieldSelects)
{
    showDialog();
    // 'at' lists only AT24C16 (record 4). Down selects it, and Return in the field acts through
    // the default Select button.
    listed(QStringLiteral("at"));
    sendKey(m_dialog->filterEdit(), Qt::Key_Down);
    EXPECT_TRUE(m_dialog->selectButton()->isDefault());
    sendKey(m_dialog->filterEdit(), Qt::Key_Return);
    ASSERT_EQ(m_finished, QDialog::Accepted);
    EXPECT_EQ(m_dialog->selectedChip(), &m_catalogue.at(4));
}

TEST_F(ChipSelectDialogTest, NothingIsTakenWithoutASelectedRow)
{
    struct Case
    {
        const char* how;
        std::function<void(CChipSelectDlg&)> close;
    };
    // Every way out must give Rejected, hide the dialog and leave selectedChip null, even when a
    // row was selected before Cancel or Escape.
    const Case cases[] = {
        {"Select on an empty list",
         [](CChipSelectDlg& d) {
             d.filterEdit()->setText(QStringLiteral("nothing"));
             d.selectButton()->click();
         }},
        {"Select without a row", [](CChipSelectDlg& d) { d.selectButton()->click(); }},
        {"Cancel after choosing a row",
         [](CChipSelectDlg& d) {
             d.chipList()->selectRow(0);
             d.cancelButton()->click();
         }},
        {"Escape",
         [](CChipSelectDlg& d) {
             d.chipList()->selectRow(0);
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(d.filterEdit(), &escape);
         }},
        {"close box", [](CChipSelectDlg& d) { d.close(); }},
    };
    for (const Case& c : cases) {
        // Each case builds its own dialog, so that a dialog closed by one case does not affect the
        // next.
        CChipSelectDlg dialog(m_catalogue, *m_texts);
        std::optional<int> result;
        QObject::connect(&dialog, &QDialog::finished, [&result](int r) { result = r; });
        dialog.show();
        QApplication::processEvents();
        c.close(dialog);
        EXPECT_EQ(result, QDialog::Rejected) << c.how;
        EXPECT_FALSE(dialog.isVisible()) << c.how;
        EXPECT_EQ(dialog.selectedChip(), nullptr) << c.how;
    }
}

TEST_F(ChipSelectDialogTest, TextsComeFromTheLanguageByNumber)
{
    // controlId gives the number under which each widget's text is looked up in the language; the
    // dialog itself is 142.
    EXPECT_EQ(controlId(m_dialog.get()), 142);
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Chip Select"));
    EXPECT_EQ(m_dialog->filterEdit()->accessibleName(), QStringLiteral("Chip Name:"));
    EXPECT_EQ(controlId(m_dialog->filterEdit()), 1052);
    EXPECT_EQ(controlId(m_dialog->chipList()), 1053);
    EXPECT_EQ(controlId(m_dialog->selectButton()), 1054);
    EXPECT_EQ(controlId(m_dialog->cancelButton()), 2);

    // After the language is selected, a LanguageChange event makes the open dialog fetch its texts
    // again.
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("简体中文"), false));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(m_dialog.get(), &change);
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("芯片选择"));
    EXPECT_EQ(m_dialog->selectButton()->text(), QStringLiteral("选择"));
    EXPECT_EQ(m_dialog->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(m_dialog->filterEdit()->accessibleName(), QStringLiteral("芯片型号："));
    // The column headers are fixed.
    EXPECT_EQ(m_dialog->chipList()->model()->headerData(2, Qt::Horizontal).toString(),
              QStringLiteral("Manu"));
    // Opened in a language, it shows that language at once.
    CChipSelectDlg chinese(m_catalogue, *m_texts);
    EXPECT_EQ(chinese.windowTitle(), QStringLiteral("芯片选择"));
}

/// The choice Detect offers when several chips share an ID: exactly the records given, the first
/// chosen, a double click takes its row, texts from the language.
TEST_F(ChipSelectDialogTest, ChipChoiceListsTheCandidatesGiven)
{
    const ChipRecord foreign = m_catalogue.at(3); // a copy: not one of the catalogue's records
    // Four candidates are given, but the copy is at no catalogue address, so only the three
    // catalogue records become rows, in the order given. The ID bytes make the 0xEF and 0x4017
    // shown in the prompt.
    CChipChoiceDlg choice(m_catalogue, {&m_catalogue.at(0), &m_catalogue.at(3), &foreign, &m_catalogue.at(7)},
                          {0xEF, 0x40, 0x17}, *m_texts);
    const ChipListModel* model = choice.chipModel();
    ASSERT_EQ(model->rowCount(), 3) << "a record from elsewhere is left out";
    EXPECT_EQ(model->recordIndexAt(0), 0);
    EXPECT_EQ(model->recordIndexAt(1), 3);
    EXPECT_EQ(model->recordIndexAt(2), 7);
    EXPECT_EQ(model->index(1, ChipListModel::CapacityColumn).data().toString(), QStringLiteral("4MB"));
    // The first row starts selected.
    EXPECT_EQ(choice.chipList()->selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_EQ(
        choice.promptLabel()->text(),
        QStringLiteral("Several chips in the catalogue answer with this ID, and the ID cannot tell them "
                       "apart. Choose the chip in the socket:\n\nManufacturer ID: 0xEF\nDevice ID: 0x4017"));

    // In Traditional Chinese the prompt keeps the hex IDs and translates only the labels around
    // them.
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("繁體中文"), false));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&choice, &change);
    EXPECT_EQ(choice.windowTitle(), QStringLiteral("選擇晶片"));
    EXPECT_EQ(choice.okButton()->text(), QStringLiteral("確定"));
    EXPECT_EQ(choice.cancelButton()->accessibleName(), QStringLiteral("取消"));
    EXPECT_TRUE(choice.promptLabel()->text().endsWith(QStringLiteral("廠商 ID：0xEF\n裝置 ID：0x4017")))
        << choice.promptLabel()->text().toStdString();

    choice.show();
    QApplication::processEvents();
    QTableView* view = choice.chipList();
    const QRect row = view->visualRect(model->index(2, ChipListModel::NameColumn));
    QWidget* viewport = view->viewport();
    // Double-clicks row 2, which holds the duplicate, record 7; the same event sequence as
    // doubleClickAt accepts the choice dialog.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const bool pressed = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
        QMouseEvent event(type, QPointF(row.center()), viewport->mapToGlobal(QPointF(row.center())),
                          Qt::LeftButton, pressed ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    EXPECT_EQ(choice.result(), QDialog::Accepted);
    EXPECT_EQ(choice.selectedChip(), &m_catalogue.at(7)) << "the duplicate row gives its own record";
}

/// What the main window does with the result: an HCS row switches the panel to the encoder page.
TEST_F(ChipSelectDialogTest, TheTakenHcsRecordSwitchesThePanelToTheEncoderPage)
{
    BufferModel buffer;
    SettingsStore settings(path(QStringLiteral("Setting.ini")));
    // The panel works on the same catalogue, so the pointer that selectedChip returns can compare
    // equal to currentChip.
    DeviceSelectionPanel panel(m_catalogue, buffer, settings, *m_texts);
    panel.loadCatalogue();
    ASSERT_FALSE(panel.encoderPageShown());

    showDialog();
    listed(QStringLiteral("*301"));
    doubleClickRow(0);
    const ChipRecord* taken = m_dialog->selectedChip();
    ASSERT_NE(taken, nullptr);
    // selectChip takes the record's three texts, not the pointer. HCS301 is then current, and its
    // 24-byte capacity sets the buffer size.
    EXPECT_TRUE(panel.selectChip(taken->typeName, taken->manufacturer, taken->chipName));
    EXPECT_TRUE(panel.encoderPageShown());
    EXPECT_EQ(panel.currentChip(), taken);
    EXPECT_EQ(buffer.size(), 24u);
}

} // namespace
} // namespace kq
