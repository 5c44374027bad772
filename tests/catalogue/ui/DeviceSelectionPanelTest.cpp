/*
 * Drives a DeviceSelectionPanel built over a six-record catalogue, a BufferModel, a settings file
 * and the built-in languages, all made afresh for each test in the fixture's folder. Most tests
 * call loadCatalogue first, which fills the type, manufacturer and name lists and applies the
 * first chip. They then act as a user would: picking list entries, clicking the OTP box, feeding
 * detection results or switching language. Each test checks what the panel shares with the rest of
 * the program: the buffer's size and content, the chipApplied and pageChanged signals, the Recent
 * setting and the recorded message boxes.
 */
#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "catalogue/ui/CChipInfoDlg.h"
#include "catalogue/ui/DeviceSelectionPanel.h"
#include "catalogue/ui/ManufacturerLogoView.h"
#include "encoder/ui/CHopDlg.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace kq {
using test::TempFolderTest;
namespace {

// Builds one record for the test catalogue; otpSize 0 means the chip has no OTP area, and the IDs
// default to 0.
ChipRecord chip(const char* type, const char* manufacturer, const char* name, std::uint32_t capacity,
                std::uint32_t otpSize = 0, std::uint32_t manufacturerId = 0, std::uint32_t deviceId = 0)
{
    ChipRecord r;
    r.typeName = QString::fromUtf8(type);
    r.manufacturer = QString::fromUtf8(manufacturer);
    r.chipName = QString::fromUtf8(name);
    r.capacity = capacity;
    // For example capacity 24 gives gcd(24, 256) = 8, 128 gives 128, and 1 << 20 gives 256, so the
    // capacity always divides into whole pages.
    r.pageSize = std::gcd(capacity, 256u); // whole pages, as the catalogue takes no other record
    r.otpSize = otpSize;
    r.manufacturerId = manufacturerId;
    r.deviceId = deviceId;
    return r;
}

// Collects a combo box's texts in display order, so a test can compare a whole list, order
// included.
QStringList entries(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

/// The chips a panel applied, with their OTP flag, while the recorder lives.
struct AppliedChips : QObject
{
    // Because this object is the connection's context, the recording stops when the recorder is
    // destroyed; a recorder made after loadCatalogue misses the apply that loading itself does.
    explicit AppliedChips(DeviceSelectionPanel& panel)
    {
        connect(&panel, &DeviceSelectionPanel::chipApplied, this,
                [this](const ChipRecord* chip, bool includeOtp) { calls.emplace_back(chip, includeOtp); });
    }
    // One entry per chipApplied emission, in order: the applied chip and whether its OTP area was
    // included.
    std::vector<std::pair<const ChipRecord*, bool>> calls;
};

/// Names out of alphabetical order and manufacturers that come back later in the file, so that
/// any sorting or regrouping shows.
class DeviceSelectionPanelTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // The six records are written back to back in the catalogue's own encoding. List order
        // follows them: SPI FLASH, 24 EEPROM, HOPPING CODE, and within SPI FLASH, Winbond before
        // GigaDevice, although Winbond comes back at index 3.
        QByteArray file;
        for (const ChipRecord& r : {
                 chip("SPI FLASH", "Winbond", "W25Q80", 1 << 20, 768, 0xEF, 0x4014),
                 chip("SPI FLASH", "GigaDevice", "GD25Q16", 2 << 20, 0, 0xC8, 0x4015),
                 chip("24 EEPROM", "Atmel", "AT24C02", 256),
                 chip("SPI FLASH", "Winbond", "W25Q40", 512 << 10, 0, 0xEF, 0x4013),
                 chip("HOPPING CODE", "Microchip", "HCS301", 24),
                 chip("24 EEPROM", "Atmel", "AT24C01", 128),
             })
            file += ChipCatalogue::encodeRecord(r);
        m_catalogue.loadFromBytes(file);
        // A new settings file in the fixture's folder, so each test starts without a Recent value.
        m_settings = std::make_unique<SettingsStore>(path(QStringLiteral("Setting.ini")));
        m_texts = std::make_unique<CMultiLanguage>(path(QString()));
        // A fatal failure here skips the test body, which would otherwise build a panel with no
        // texts installed.
        ASSERT_TRUE(m_texts->installBuiltInLanguages());
        m_panel = std::make_unique<DeviceSelectionPanel>(m_catalogue, m_buffer, *m_settings, *m_texts);
        // Only the logo test creates this folder and puts images in it; elsewhere it does not
        // exist.
        m_panel->setLogoFolder(path(QStringLiteral("logos")));
        // Message boxes are recorded as caption/text instead of shown, so no modal dialog blocks
        // the test and tests can compare the exact texts.
        m_panel->setMessageBoxFunction([this](QWidget*, const QString& caption, const QString& text) {
            m_messages << caption + QLatin1Char('/') + text;
        });
    }

    // The Recent value as the panel stores it: type, manufacturer and name joined with |, as in 24
    // EEPROM|Atmel|AT24C02.
    QString recent() const { return m_settings->read(QStringLiteral("Setting"), QStringLiteral("Recent")); }
    void setRecent(const QString& value)
    {
        m_settings->write(QStringLiteral("Setting"), QStringLiteral("Recent"), value);
    }
    // The three visible choices in the same form as Recent, so the two compare directly.
    QString selection() const
    {
        return m_panel->typeList()->currentText() + QLatin1Char('|') +
               m_panel->manufacturerList()->currentText() + QLatin1Char('|') +
               m_panel->nameList()->currentText();
    }
    /// The buffer holds size bytes, all 0xFF.
    void expectErasedBuffer(quint64 size) const
    {
        ASSERT_EQ(m_buffer.size(), size);
        // For size bytes of 0xFF this is size * 255, e.g. 256 * 255 = 65280; the largest size
        // used, (1 << 20) + 768 = 1049344, gives 267582720, which still fits in 32 bits.
        EXPECT_EQ(m_buffer.checksum(), quint32(size * 0xFF));
    }
    static void choose(QComboBox* list, const QString& text)
    {
        const int index = list->findText(text);
        // A text that is not listed fails here, naming the text, instead of going on to
        // setCurrentIndex(-1), which would clear the list.
        ASSERT_GE(index, 0) << text.toStdString();
        list->setCurrentIndex(index); // what a user's choice does
    }

    // The panel is given references to all four of these members; declared last, it is destroyed
    // before them.
    ChipCatalogue m_catalogue;
    BufferModel m_buffer;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<CMultiLanguage> m_texts;
    std::unique_ptr<DeviceSelectionPanel> m_panel;
    QStringList m_messages;
};

TEST_F(DeviceSelectionPanelTest, LoadingCascadesInFileOrderAndDoesNotStoreTheChoice)
{
    setRecent(QStringLiteral("before"));
    AppliedChips applied(*m_panel);
    m_panel->loadCatalogue();

    // Lists follow file order, not the alphabet: W25Q80 comes before W25Q40, and Winbond is listed
    // once although it comes back after GigaDevice.
    EXPECT_EQ(entries(m_panel->typeList()), (QStringList{"SPI FLASH", "24 EEPROM", "HOPPING CODE"}));
    EXPECT_EQ(entries(m_panel->manufacturerList()), (QStringList{"Winbond", "GigaDevice"}));
    EXPECT_EQ(entries(m_panel->nameList()), (QStringList{"W25Q80", "W25Q40"}));
    ASSERT_NE(m_panel->currentChip(), nullptr);
    EXPECT_EQ(m_panel->currentChip(), &m_catalogue.at(0));
    // Loading applies the first record: the buffer takes its 1 MiB capacity, chipApplied fires
    // once, and Recent still holds the value set before loading.
    expectErasedBuffer(1 << 20);
    ASSERT_EQ(applied.calls.size(), 1u);
    EXPECT_EQ(applied.calls[0].first, &m_catalogue.at(0));
    EXPECT_EQ(recent(), QStringLiteral("before"));
    // 1 << 20 bytes shows as 1MB, and its page size, gcd(1 << 20, 256) = 256, shows as 256B.
    EXPECT_EQ(m_panel->chipInfoPage()->capacityField()->text(), QStringLiteral("1MB"));
    EXPECT_EQ(m_panel->chipInfoPage()->pageSizeField()->text(), QStringLiteral("256B"));
}

TEST_F(DeviceSelectionPanelTest, UserChoiceReplacesTheBufferAndStoresRecent)
{
    m_panel->loadCatalogue();
    // Choosing a type cascades: the type's first manufacturer becomes current, then that
    // manufacturer's first name in file order, which is AT24C02 at index 2. Because a user made
    // the choice, Recent is written.
    choose(m_panel->typeList(), QStringLiteral("24 EEPROM"));
    EXPECT_EQ(entries(m_panel->manufacturerList()), (QStringList{"Atmel"}));
    EXPECT_EQ(entries(m_panel->nameList()), (QStringList{"AT24C02", "AT24C01"}));
    EXPECT_EQ(m_panel->currentChip(), &m_catalogue.at(2));
    expectErasedBuffer(256);
    EXPECT_EQ(recent(), QStringLiteral("24 EEPROM|Atmel|AT24C02"));

    // Writes into the buffer so the next choice has to replace it, not keep it.
    ASSERT_EQ(m_buffer.write(0, QByteArray("\x12\x34", 2)), BufferError::None);
    QObject context;
    int resets = 0;
    // context owns the connection, so it ends with this scope.
    QObject::connect(&m_buffer, &BufferModel::reset, &context, [&resets] { ++resets; });
    // Changing only the name reapplies the chip: the buffer resets once and holds 128 erased
    // bytes, with the two bytes written earlier gone.
    choose(m_panel->nameList(), QStringLiteral("AT24C01"));
    EXPECT_EQ(resets, 1) << "the editor and the checksum hear of the new buffer";
    expectErasedBuffer(128);
    EXPECT_EQ(recent(), QStringLiteral("24 EEPROM|Atmel|AT24C01"));
}

TEST_F(DeviceSelectionPanelTest, DetectIsEnabledOnlyForSpiFlashAlsoAfterAnOperation)
{
    m_panel->loadCatalogue();
    QPushButton* detect = m_panel->detectButton();
    const struct
    {
        const char* type;
        bool detectable;
    } cases[] = {{"24 EEPROM", false}, {"SPI FLASH", true}, {"HOPPING CODE", false}};
    for (const auto& c : cases) {
        choose(m_panel->typeList(), QString::fromUtf8(c.type));
        EXPECT_EQ(detect->isEnabled(), c.detectable) << c.type;
        // Disabling the controls, as during an operation, turns Detect off whatever the type.
        // Enabling them again must restore Detect from the current type, not simply switch it on.
        m_panel->setControlsEnabled(false);
        EXPECT_FALSE(detect->isEnabled()) << c.type;
        EXPECT_FALSE(m_panel->typeList()->isEnabled());
        EXPECT_FALSE(m_panel->searchButton()->isEnabled());
        EXPECT_FALSE(m_panel->chipInfoPage()->includeOtpBox()->isEnabled());
        m_panel->setControlsEnabled(true);
        EXPECT_EQ(detect->isEnabled(), c.detectable) << c.type;
        EXPECT_TRUE(m_panel->nameList()->isEnabled());
    }
}

TEST_F(DeviceSelectionPanelTest, IncludingTheOtpAreaResizesAndANewNameDropsIt)
{
    m_panel->loadCatalogue();
    CChipInfoDlg* page = m_panel->chipInfoPage();
    // The box starts hidden because Show OTP is off in a new settings file, even though W25Q80 has
    // a 768-byte OTP area.
    EXPECT_TRUE(page->includeOtpBox()->isHidden()) << "Show OTP is off";
    m_panel->setShowOtp(true);
    ASSERT_FALSE(page->includeOtpBox()->isHidden());
    EXPECT_FALSE(page->otpSizeLabel()->isHidden());
    EXPECT_EQ(page->otpSizeField()->text(), QStringLiteral("768B"));

    AppliedChips applied(*m_panel);
    // Ticking the box grows the buffer by the OTP size, 1048576 + 768 = 1049344 bytes, and
    // reapplies the chip with includeOtp true.
    page->includeOtpBox()->click();
    EXPECT_TRUE(m_panel->includeOtp());
    expectErasedBuffer((1 << 20) + 768);
    EXPECT_EQ(page->capacityField()->text(), QStringLiteral("1MB+768B"));
    ASSERT_EQ(applied.calls.size(), 1u);
    EXPECT_TRUE(applied.calls[0].second);

    // Unticking shrinks the buffer back to the plain capacity.
    page->includeOtpBox()->click();
    expectErasedBuffer(1 << 20);
    EXPECT_EQ(page->capacityField()->text(), QStringLiteral("1MB"));

    // The box is ticked again, then W25Q40 is chosen. Its otpSize is 0, so the flag is dropped and
    // the box hides, although Show OTP is still on.
    page->includeOtpBox()->click();
    choose(m_panel->nameList(), QStringLiteral("W25Q40"));
    EXPECT_FALSE(m_panel->includeOtp());
    EXPECT_FALSE(page->includeOtpBox()->isChecked());
    expectErasedBuffer(512 << 10);
    EXPECT_TRUE(page->includeOtpBox()->isHidden()) << "a chip without an OTP area never shows it";
    EXPECT_TRUE(page->otpSizeField()->isHidden());
}

// The stored text is split on |, each part trimmed and empty parts dropped, and only exactly three
// parts are used. Each part is matched case-sensitively. A part that is not listed leaves its list
// as it is, so 24 EEPROM|Nobody|W25Q80 ends on Atmel's first chip, AT24C02.
TEST_F(DeviceSelectionPanelTest, RestoreRecentSelectsWhatMatchesAndIgnoresTheRest)
{
    const struct
    {
        const char* stored;
        const char* selected;
    } cases[] = {
        {"24 EEPROM|Atmel|AT24C01", "24 EEPROM|Atmel|AT24C01"},
        {" 24 EEPROM||Atmel|AT24C01|", "24 EEPROM|Atmel|AT24C01"}, // empty parts are dropped
        {"SPI FLASH|Winbond|W25Q40", "SPI FLASH|Winbond|W25Q40"},
        {"24 EEPROM|Atmel", "SPI FLASH|Winbond|W25Q80"},           // two parts: ignored
        {"24 EEPROM|Atmel|AT24C01|x", "SPI FLASH|Winbond|W25Q80"}, // four parts: ignored
        {"", "SPI FLASH|Winbond|W25Q80"},
        {"24 EEPROM|Nobody|W25Q80", "24 EEPROM|Atmel|AT24C02"}, // skipped where absent
        {"24 EEPROM|Nobody|AT24C01", "24 EEPROM|Atmel|AT24C01"},
        {"spi flash|Winbond|W25Q40", "SPI FLASH|Winbond|W25Q40"}, // exact texts only
    };
    // Each case reloads first, so it starts from W25Q80 and the previous case's selection cannot
    // carry over.
    for (const auto& c : cases) {
        setRecent(QString::fromUtf8(c.stored));
        m_panel->loadCatalogue();
        m_panel->restoreRecent();
        EXPECT_EQ(selection(), QString::fromUtf8(c.selected)) << c.stored;
        const ChipRecord* current = m_panel->currentChip();
        ASSERT_NE(current, nullptr);
        // The applied record must agree with the visible lists whichever way the restore went.
        EXPECT_EQ(current->typeName + QLatin1Char('|') + current->manufacturer + QLatin1Char('|') +
                      current->chipName,
                  selection());
    }
}

TEST_F(DeviceSelectionPanelTest, SelectingTheCurrentChipAgainRunsNothing)
{
    m_panel->loadCatalogue();
    AppliedChips applied(*m_panel);
    // Naming the chip that is already current returns true, but emits no chipApplied and writes no
    // Recent.
    EXPECT_TRUE(m_panel->selectChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"),
                                    QStringLiteral("W25Q80")));
    EXPECT_TRUE(applied.calls.empty());
    EXPECT_TRUE(recent().isEmpty());
    // A name not listed under the manufacturer returns false.
    EXPECT_FALSE(
        m_panel->selectChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"), QStringLiteral("W99")));
}

TEST_F(DeviceSelectionPanelTest, HoppingCodeShowsTheEncoderPage)
{
    m_panel->loadCatalogue();
    QObject context;
    std::vector<bool> pages;
    // Records each pageChanged argument; true means the encoder page is shown.
    QObject::connect(m_panel.get(), &DeviceSelectionPanel::pageChanged, &context,
                     [&pages](bool encoder) { pages.push_back(encoder); });
    choose(m_panel->typeList(), QStringLiteral("HOPPING CODE"));
    EXPECT_TRUE(m_panel->encoderPageShown());
    EXPECT_FALSE(m_panel->encoderPage()->isHidden());
    EXPECT_TRUE(m_panel->chipInfoPage()->isHidden());
    EXPECT_EQ(m_panel->currentChip()->chipName, QStringLiteral("HCS301"));
    choose(m_panel->typeList(), QStringLiteral("24 EEPROM"));
    EXPECT_FALSE(m_panel->chipInfoPage()->isHidden());
    EXPECT_TRUE(m_panel->encoderPage()->isHidden());
    // Exactly one emission per page switch: into the encoder page and back out.
    EXPECT_EQ(pages, (std::vector<bool>{true, false}));
}

TEST_F(DeviceSelectionPanelTest, DetectionSelectsAMatchAndReportsAnUnknownId)
{
    m_panel->loadCatalogue();
    ChipDetectionResult result;
    // A matched result selects its chip as a user's choice does, Recent included, and shows no
    // message.
    result.outcome = ChipDetectionResult::Outcome::Matched;
    result.id = {0xEF, 0x40, 0x13};
    result.chip = &m_catalogue.at(3);
    m_panel->showDetection(result);
    EXPECT_EQ(m_panel->currentChip(), &m_catalogue.at(3));
    EXPECT_EQ(recent(), QStringLiteral("SPI FLASH|Winbond|W25Q40"));
    EXPECT_TRUE(m_messages.isEmpty());

    result = ChipDetectionResult{};
    m_panel->showDetection(result); // the read failed: nothing to show
    EXPECT_TRUE(m_messages.isEmpty());

    // For an unrecognized ID, the first byte is reported as the manufacturer ID and the last two
    // as the device ID: 0xEF, 0x40, 0x17 gives 0xEF and 0x4017.
    result.outcome = ChipDetectionResult::Outcome::Unrecognized;
    result.id = {0xEF, 0x40, 0x17};
    m_panel->showDetection(result);
    // All three bytes 0xFF give only the short message, without the ID lines.
    result.id = {0xFF, 0xFF, 0xFF};
    m_panel->showDetection(result);
    EXPECT_EQ(m_messages,
              (QStringList{
                  "Error/Unrecognized chip model!\r\n\r\nManufacturer ID: 0xEF\nDevice ID: 0x4017",
                  "Error/Unrecognized chip model!",
              }));
    // Neither unrecognized result moves the selection away from W25Q40.
    EXPECT_EQ(m_panel->currentChip(), &m_catalogue.at(3));
}

TEST_F(DeviceSelectionPanelTest, LogoIsReadOnlyForPlainNamesAndKeysOutTheBackground)
{
    // The same image is saved three times: as the folder's Winbond.png, beside the folder, and in
    // a subfolder. The names tried below would therefore find real files if they were let through.
    QDir(path(QString())).mkpath(QStringLiteral("logos/sub"));
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(qRgb(200, 0, 0));
    // The top-left pixel gets a colour of its own. After loading it must be fully transparent,
    // while the red pixel beside it keeps its colour.
    image.setPixel(0, 0, qRgb(0, 128, 128));
    ASSERT_TRUE(image.save(path(QStringLiteral("logos/Winbond.png"))));
    ASSERT_TRUE(image.save(path(QStringLiteral("evil.png"))));
    ASSERT_TRUE(image.save(path(QStringLiteral("logos/sub/x.png"))));

    m_panel->showManufacturerLogo(QStringLiteral("Winbond"));
    const QImage& logo = m_panel->logoView()->logo();
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);
    EXPECT_EQ(logo.pixel(1, 0), qRgb(200, 0, 0));

    // Parent paths, either slash, an unknown maker and an empty name all leave no logo and no file
    // name, even where a matching file exists.
    for (const char* name : {"../evil", "sub/x", "sub\\x", "Nobody", ""}) {
        m_panel->showManufacturerLogo(QString::fromUtf8(name));
        EXPECT_TRUE(m_panel->logoView()->logo().isNull()) << name;
        EXPECT_TRUE(m_panel->logoView()->logoFile().isEmpty()) << name;
    }
}

TEST_F(DeviceSelectionPanelTest, LanguageSwitchRetranslatesLabelsPagesAndAccessibleNames)
{
    m_panel->loadCatalogue();
    // Before the switch, the list's accessible name is its label's built-in text.
    EXPECT_EQ(m_panel->typeList()->accessibleName(), QStringLiteral("Type:"));
    QDir(path(QString())).mkpath(QStringLiteral("Language"));
    // A small language file that overrides a few entries by dialog and control key; one entry is
    // left deliberately empty.
    writeFile(QStringLiteral("Language/Test.ini"),
              CMultiLanguage::encodeLanguageFile(QStringLiteral(
                  "[Setting]\r\nLanguage=Test\r\n"
                  "[IDD_102]\r\nIDD_102_1006=器件\r\nIDD_102_1007=类型：\r\nIDD_102_1009=<b>厂商</b>\r\n"
                  "IDD_102_1008=型号：\r\nIDD_102_1104=检测\r\nIDD_102_1=\r\n"
                  "[IDD_138]\r\nIDD_138_1011=容量：\r\nIDD_138_1102=包含 OTP 区\r\n"
                  "[IDD_137]\r\nIDD_137_Title=编码器参数\r\nIDD_137_1028=序列号：\r\n")));
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("Test")));
    // applyLanguage pushes the newly selected texts into the panel's labels, buttons and both
    // pages.
    m_panel->applyLanguage();

    auto* group = m_panel->findChild<QGroupBox*>(QStringLiteral("deviceGroup"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QStringLiteral("器件"));
    EXPECT_EQ(m_panel->typeList()->accessibleName(), QStringLiteral("类型："));
    // The markup is taken literally: the accessible name keeps the tags, and the label shows them
    // as plain text.
    EXPECT_EQ(m_panel->manufacturerList()->accessibleName(), QStringLiteral("<b>厂商</b>"));
    auto* manufacturerLabel = m_panel->findChild<QLabel*>(QStringLiteral("manufacturerLabel"));
    EXPECT_EQ(manufacturerLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(m_panel->nameList()->accessibleName(), QStringLiteral("型号："));
    EXPECT_EQ(m_panel->detectButton()->text(), QStringLiteral("检测"));
    EXPECT_EQ(m_panel->searchButton()->text(), QStringLiteral("Search")) << "an empty text leaves it";
    EXPECT_EQ(m_panel->chipInfoPage()->capacityField()->accessibleName(), QStringLiteral("容量："));
    EXPECT_EQ(m_panel->chipInfoPage()->includeOtpBox()->text(), QStringLiteral("包含 OTP 区"));
    // The encoder page is retranslated from its own section, title included.
    EXPECT_EQ(m_panel->encoderPage()->windowTitle(), QStringLiteral("编码器参数"));
    EXPECT_EQ(m_panel->encoderPage()->serialEdit()->accessibleName(), QStringLiteral("序列号："));
}

} // namespace
} // namespace kq
