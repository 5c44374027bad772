/*
 * Keeps three cascading lists (type, manufacturer, name), the current catalogue record, the buffer
 * size and the "Recent" setting in step with one another. A change runs type, then manufacturer,
 * then name: each handler refills the next list with its signals blocked and then calls the next
 * handler itself, so every step runs once and the chain ends in applyChip. applyChip looks up the
 * record, resizes the buffer, updates the visible page and emits chipApplied. loadCatalogue fills
 * the lists first. selectChip, restoreRecent and detection results reuse the same chain, and
 * m_catalogueLoading keeps the first cascade from writing "Recent".
 */
#include "catalogue/ui/DeviceSelectionPanel.h"

#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "catalogue/ChipText.h"
#include "catalogue/ManufacturerLogo.h"
#include "catalogue/ui/CChipChoiceDlg.h"
#include "catalogue/ui/CChipInfoDlg.h"
#include "catalogue/ui/ManufacturerLogoView.h"
#include "encoder/ui/CHopDlg.h"
#include "settings/AppPaths.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kq {

namespace {

const QString kSpiFlash = QStringLiteral("SPI FLASH");
const QString kHoppingCode = QStringLiteral("HOPPING CODE");
const QString kSettingSection = QStringLiteral("Setting");
const QString kDialogSection = QStringLiteral("IDD_102");

// The default m_messageBox. Plain text format shows caption and text literally, so a message
// holding characters such as '<' is never taken for rich text.
void showPlainMessageBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The control id is what applyLanguage looks up for translations. Making the list the label's
// buddy lets the label's mnemonic move focus to the list.
QComboBox* makeList(int id, const char* name, QLabel* label, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setEditable(false);
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setControlId(list, id);
    label->setBuddy(list);
    return list;
}

/// Replaces a list's entries without announcing the change: the caller runs the cascade itself.
void refill(QComboBox* list, const QStringList& entries)
{
    // Without the blocker, clear, addItems and setCurrentIndex would each fire currentIndexChanged
    // into the handlers connected in the constructor, so the cascade would run several times while
    // the list is half filled.
    const QSignalBlocker blocker(list);
    list->clear();
    list->addItems(entries);
    // Filling a list always selects its first entry; an empty list selects nothing (-1).
    list->setCurrentIndex(entries.isEmpty() ? -1 : 0);
}

} // namespace

DeviceSelectionPanel::DeviceSelectionPanel(const ChipCatalogue& catalogue, BufferModel& buffer,
                                           SettingsStore& settings, const CMultiLanguage& texts,
                                           QWidget* parent)
    : QWidget(parent), m_catalogue(catalogue), m_buffer(buffer), m_settings(settings), m_texts(texts),
      m_logoFolder(findDataFile(QStringLiteral("logos"))), m_messageBox(showPlainMessageBox)
{
    setObjectName(QStringLiteral("deviceSelectionPanel"));
    // Only the exact text "1" turns OTP display on; a missing or other value leaves it off.
    m_showOtp = m_settings.read(kSettingSection, QStringLiteral("ShowOTP")) == QLatin1String("1");

    m_group = new QGroupBox(QStringLiteral("Device"), this);
    m_group->setObjectName(QStringLiteral("deviceGroup"));
    setControlId(m_group, 1006);

    m_typeLabel = makeLabel(QStringLiteral("Type:"), 1007, "typeLabel", m_group);
    m_typeList = makeList(1001, "typeList", m_typeLabel, m_group);
    m_manufacturerLabel = makeLabel(QStringLiteral("Manufacturer:"), 1009, "manufacturerLabel", m_group);
    m_manufacturerList = makeList(1003, "manufacturerList", m_manufacturerLabel, m_group);
    m_nameLabel = makeLabel(QStringLiteral("Name:"), 1008, "nameLabel", m_group);
    m_nameList = makeList(1002, "nameList", m_nameLabel, m_group);

    m_logo = new ManufacturerLogoView(m_group);
    m_logo->setObjectName(QStringLiteral("manufacturerLogo"));
    m_logo->setMinimumHeight(48);
    setControlId(m_logo, 1004);

    m_detect = new QPushButton(QStringLiteral("Detect"), m_group);
    m_detect->setObjectName(QStringLiteral("detectButton"));
    setControlId(m_detect, 1104);
    m_search = new QPushButton(QStringLiteral("Search"), m_group);
    m_search->setObjectName(QStringLiteral("searchButton"));
    setControlId(m_search, 1);

    m_pageFrame = new QFrame(m_group);
    m_pageFrame->setObjectName(QStringLiteral("pageFrame"));
    setControlId(m_pageFrame, 1018);
    m_infoPage = new CChipInfoDlg(m_pageFrame);
    m_hopPage = new CHopDlg(m_buffer, m_settings, m_pageFrame);
    m_pages = new QStackedLayout(m_pageFrame);
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_infoPage);
    m_pages->addWidget(m_hopPage);
    // The information page comes first, which agrees with m_encoderShown starting false.
    m_pages->setCurrentWidget(m_infoPage);

    // Each label above its list: the column is narrow, and beside "Manufacturer:" a list had too
    // little room left for "HOPPING CODE" or the longer chip names.
    auto* lists = new QVBoxLayout;
    lists->setSpacing(1);
    const std::pair<QLabel*, QComboBox*> rows[] = {
        {m_typeLabel, m_typeList}, {m_manufacturerLabel, m_manufacturerList}, {m_nameLabel, m_nameList}};
    for (const auto& [label, list] : rows) {
        // Three pixels of space separate the rows, but none goes above the first label.
        if (label != m_typeLabel)
            lists->addSpacing(3);
        lists->addWidget(label);
        lists->addWidget(list);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_detect);
    buttons->addWidget(m_search);
    auto* column = new QVBoxLayout(m_group);
    column->addLayout(lists);
    column->addWidget(m_logo);
    column->addLayout(buttons);
    // Stretch 1 gives the page area all the height the lists, logo and buttons leave over.
    column->addWidget(m_pageFrame, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_group);

    updateAccessibleNames();
    // The type list is still empty here, so currentText() is empty and Detect starts disabled.
    updateDetectButton();

    // The handlers are connected only after the widgets are built. refill and selectEntry block
    // these signals, so the handlers run from user choices or from explicit calls.
    connect(m_typeList, &QComboBox::currentIndexChanged, this, &DeviceSelectionPanel::typeChanged);
    connect(m_manufacturerList, &QComboBox::currentIndexChanged, this,
            &DeviceSelectionPanel::manufacturerChanged);
    connect(m_nameList, &QComboBox::currentIndexChanged, this, &DeviceSelectionPanel::nameChanged);
    connect(m_detect, &QPushButton::clicked, this, &DeviceSelectionPanel::detectRequested);
    connect(m_search, &QPushButton::clicked, this, &DeviceSelectionPanel::searchRequested);
    connect(m_infoPage, &CChipInfoDlg::includeOtpClicked, this, &DeviceSelectionPanel::includeOtpClicked);
}

DeviceSelectionPanel::~DeviceSelectionPanel() = default;

void DeviceSelectionPanel::loadCatalogue()
{
    // The records of an earlier load are gone once the catalogue has been read again.
    m_currentChip = nullptr;
    // A new load also starts without the OTP area.
    m_includeOtp = false;
    const QStringList types = m_catalogue.distinctTypes();
    refill(m_typeList, types);
    refill(m_manufacturerList, {});
    refill(m_nameList, {});
    // Without types there is nothing to cascade: the logo is cleared and the information page is
    // shown m_currentChip, which is null here.
    if (types.isEmpty()) {
        m_logo->clearLogo();
        updateDetectButton();
        refreshChipInfo();
        return;
    }
    // The flag makes applyChip skip writing "Recent", so the first chip of the catalogue does not
    // replace the stored choice.
    m_catalogueLoading = true;
    typeChanged();
    m_catalogueLoading = false;
}

void DeviceSelectionPanel::restoreRecent()
{
    // applyChip writes this setting as type, manufacturer and name joined by '|'. A value with any
    // other number of parts is ignored, and selectChip's result is not checked, so a partial match
    // keeps whatever it did select.
    const QStringList parts = splitSetting(m_settings.read(kSettingSection, QStringLiteral("Recent")), false);
    if (parts.size() == 3)
        selectChip(parts[0], parts[1], parts[2]);
}

bool DeviceSelectionPanel::selectEntry(QComboBox* list, const QString& text, bool* changed)
{
    *changed = false;
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i) != text) // exact: case-sensitive, untrimmed
            continue;
        if (list->currentIndex() != i) {
            const QSignalBlocker blocker(list);
            list->setCurrentIndex(i);
            *changed = true;
        }
        // Found counts as true even when the entry was already selected; *changed then stays
        // false.
        return true;
    }
    return false;
}

bool DeviceSelectionPanel::selectChip(const QString& type, const QString& manufacturer, const QString& name)
{
    bool changed = false;
    // The order matters: typeChanged must refill the manufacturer list before the manufacturer is
    // looked up, and manufacturerChanged must refill the names before the name is looked up. A
    // change higher up already applies the first entry below it. When the wanted entry is that
    // first one, changed stays false and nothing is applied twice.
    const bool typeFound = selectEntry(m_typeList, type, &changed);
    if (changed)
        typeChanged();
    const bool manufacturerFound = selectEntry(m_manufacturerList, manufacturer, &changed);
    if (changed)
        manufacturerChanged();
    const bool nameFound = selectEntry(m_nameList, name, &changed);
    if (changed)
        nameChanged();
    return typeFound && manufacturerFound && nameFound;
}

void DeviceSelectionPanel::typeChanged()
{
    const QString type = m_typeList->currentText();
    // The Detect button and the page follow the type before the manufacturer list is refilled.
    updateDetectButton();
    showEncoderPage(type == kHoppingCode);
    const QStringList manufacturers = m_catalogue.manufacturersOf(type);
    refill(m_manufacturerList, manufacturers);
    // An empty manufacturer list ends the cascade here, so applyChip does not run.
    if (!manufacturers.isEmpty())
        manufacturerChanged();
}

void DeviceSelectionPanel::manufacturerChanged()
{
    const QString type = m_typeList->currentText();
    const QString manufacturer = m_manufacturerList->currentText();
    showManufacturerLogo(manufacturer);
    const QStringList names = m_catalogue.namesOf(type, manufacturer);
    refill(m_nameList, names);
    // An empty name list ends the cascade without applying a chip.
    if (!names.isEmpty())
        nameChanged();
}

void DeviceSelectionPanel::nameChanged()
{
    // Each newly chosen name starts without the OTP area.
    m_includeOtp = false;
    applyChip();
}

void DeviceSelectionPanel::applyChip()
{
    const QString type = m_typeList->currentText();
    const QString manufacturer = m_manufacturerList->currentText();
    const QString name = m_nameList->currentText();
    const ChipRecord* chip = m_catalogue.findChip(type, manufacturer, name);
    if (chip) {
        // The buffer is sized by operationLength with or without the OTP area, so toggling OTP
        // resizes it.
        const BufferError error = m_buffer.resetBuffer(chip->operationLength(m_includeOtp));
        if (error != BufferError::None) {
            // The old buffer is kept; so is the old chip, whose size it still has.
            qWarning("Cannot size the buffer for %s: %s", qPrintable(name), bufferErrorName(error));
            // Clearing the local pointer keeps both pages and chipApplied away from the failed
            // chip, while m_currentChip still names the previous record.
            chip = nullptr;
        } else {
            m_currentChip = chip;
        }
    }
    // The encoder page takes the model's parameters and builds its image into the new buffer.
    if (m_encoderShown) {
        // While the encoder page is shown, the information page is not refreshed, and the encoder
        // page is configured only when a record was applied.
        if (chip)
            m_hopPage->configureEncoderPage(name);
    } else {
        // If no record matched or the buffer could not be resized, this shows the previous
        // m_currentChip.
        refreshChipInfo();
    }
    if (!m_catalogueLoading)
        m_settings.write(kSettingSection, QStringLiteral("Recent"),
                         type + QLatin1Char('|') + manufacturer + QLatin1Char('|') + name);
    if (chip)
        emit chipApplied(chip, m_includeOtp);
}

void DeviceSelectionPanel::refreshChipInfo()
{
    m_infoPage->refreshChipInfo(m_currentChip, m_includeOtp, m_showOtp);
}

void DeviceSelectionPanel::includeOtpClicked(bool checked)
{
    // The checkbox state is stored before applyChip so the buffer is resized with or without the
    // OTP area.
    m_includeOtp = checked;
    applyChip();
    refreshChipInfo();
}

void DeviceSelectionPanel::setShowOtp(bool show)
{
    m_showOtp = show;
    refreshChipInfo();
}

void DeviceSelectionPanel::clearIncludeOtp()
{
    // The early return keeps the buffer from being reset when the OTP area is already excluded.
    if (!m_includeOtp)
        return;
    m_includeOtp = false;
    applyChip();
}

void DeviceSelectionPanel::showEncoderPage(bool show)
{
    // typeChanged calls this on every type change. The guard makes pageChanged fire only on a real
    // switch.
    if (show == m_encoderShown)
        return;
    m_encoderShown = show;
    // The cast gives both branches of the conditional the common type QWidget*.
    m_pages->setCurrentWidget(show ? static_cast<QWidget*>(m_hopPage) : m_infoPage);
    emit pageChanged(show);
}

void DeviceSelectionPanel::updateDetectButton()
{
    // Detect is enabled only for the exact type text "SPI FLASH"; an empty list leaves it
    // disabled.
    m_detect->setEnabled(m_typeList->currentText() == kSpiFlash);
}

void DeviceSelectionPanel::setControlsEnabled(bool enabled)
{
    // The group holds every control and the page area; Detect keeps its own state underneath.
    m_group->setEnabled(enabled);
    // Recomputed here because Detect's own enabled state depends on the type, not on the group.
    updateDetectButton();
}

void DeviceSelectionPanel::showManufacturerLogo(const QString& manufacturer)
{
    m_logo->loadLogo(logoFileCandidates(m_logoFolder, manufacturer));
    // The accessible name is set only when the logo decoded, so the view announces nothing without
    // a logo.
    m_logo->setAccessibleName(m_logo->logo().isNull() ? QString() : manufacturer);
}

void DeviceSelectionPanel::setLogoFolder(const QString& folder)
{
    // The folder is only stored: the shown logo stays until the next manufacturer change loads
    // from the new folder.
    m_logoFolder = folder;
}

void DeviceSelectionPanel::applyLanguage()
{
    const QList<QWidget*> controls{m_group,     m_typeLabel, m_manufacturerLabel,
                                   m_nameLabel, m_detect,    m_search};
    for (QWidget* control : controls) {
        // The key is the section name, an underscore and the control's id; for example, Detect
        // with id 1104 is looked up under the section name followed by "_1104".
        const QString text = m_texts.languageString(kDialogSection, kDialogSection + QLatin1Char('_') +
                                                                        QString::number(controlId(control)));
        // An empty translation keeps the control's current text.
        if (!text.isEmpty())
            setControlText(control, text);
    }
    translateDialog(m_hopPage, m_texts, CHopDlg::kDialogNumber);
    translateDialog(m_infoPage, m_texts, CChipInfoDlg::kDialogNumber);
    // Accessible names copy the label texts, so they are renewed only after the labels are
    // translated.
    updateAccessibleNames();
}

void DeviceSelectionPanel::updateAccessibleNames()
{
    m_typeList->setAccessibleName(m_typeLabel->text());
    m_manufacturerList->setAccessibleName(m_manufacturerLabel->text());
    m_nameList->setAccessibleName(m_nameLabel->text());
    m_infoPage->updateAccessibleNames();
    m_infoPage->setAccessibleName(m_infoPage->windowTitle());
    m_hopPage->updateAccessibleNames();
}

void DeviceSelectionPanel::showDetection(const ChipDetectionResult& result)
{
    switch (result.outcome) {
    // A failed read changes nothing here and shows nothing.
    case ChipDetectionResult::Outcome::ReadFailed:
        return;
    case ChipDetectionResult::Outcome::Matched:
        // Several candidates open the choice dialog. A single match selects its chip. A match with
        // neither several candidates nor a chip does nothing.
        if (result.candidates.size() > 1)
            openChipChoice(result);
        else if (result.chip)
            selectChip(result.chip->typeName, result.chip->manufacturer, result.chip->chipName);
        return;
    case ChipDetectionResult::Outcome::Unrecognized:
        // An unknown ID gets a message through m_messageBox, so tests can replace the box.
        m_messageBox(window(), specialString(&m_texts, "IDS_FAIL"),
                     unrecognizedChipMessage(result.id, &m_texts));
        return;
    }
}

void DeviceSelectionPanel::openChipChoice(const ChipDetectionResult& result)
{
    // Opened, not run: the window keeps serving its event loop and the detection is over, so the
    // window is not left busy while the user reads the list. The dialog is window-modal, so no
    // other command starts meanwhile.
    if (m_chipChoice)
        m_chipChoice->reject();
    auto* dialog = new CChipChoiceDlg(m_catalogue, result.candidates, result.id, m_texts, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_chipChoice = dialog;
    // The selected chip is read in the finished handler. Cancel or any other non-accepted result
    // keeps the current chip.
    connect(dialog, &QDialog::finished, this, [this, dialog](int outcome) {
        m_chipChoice = nullptr;
        if (outcome != QDialog::Accepted)
            return;
        if (const ChipRecord* chip = dialog->selectedChip())
            selectChip(chip->typeName, chip->manufacturer, chip->chipName);
    });
    // open() returns at once, unlike exec(), so the dialog is shown window-modal without a nested
    // event loop.
    dialog->open();
}

void DeviceSelectionPanel::setMessageBoxFunction(MessageBoxFunction function)
{
    // An empty function brings back the plain message box, so m_messageBox is never empty when
    // showDetection calls it.
    m_messageBox = function ? std::move(function) : MessageBoxFunction(showPlainMessageBox);
}

} // namespace kq
