// STAND-IN: see PanelStandIn.h (integrator: delete with the header).
#include "app/ui/PanelStandIn.h"

#include "app/StatusText.h"
#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {

// Builds one group with three labelled combos for type, manufacturer and name, plus Detect and
// Search, each with a fixed control id. It then wires the combos so that each choice refills the
// lists below it.
PanelStandIn::PanelStandIn(const ChipCatalogue& catalogue, BufferModel& buffer, SettingsStore& settings,
                           const CMultiLanguage& texts, QWidget* parent)
    : QWidget(parent), m_catalogue(catalogue), m_buffer(buffer), m_settings(settings), m_texts(texts)
{
    setObjectName(QStringLiteral("devicePanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Device"), this);
    setControlId(group, 1006);
    outer->addWidget(group);
    auto* layout = new QVBoxLayout(group);
    // Makes a label and a buddy combo; the accessible name is the label without its colon, so
    // "Type:" gives "Type".
    auto addCombo = [&](int labelId, const char* label, int comboId, const char* name) {
        auto* text = new QLabel(QLatin1String(label), group);
        setControlId(text, labelId);
        auto* combo = new QComboBox(group);
        setControlId(combo, comboId);
        combo->setObjectName(QLatin1String(name));
        combo->setAccessibleName(QString::fromLatin1(label).remove(QLatin1Char(':')));
        text->setBuddy(combo);
        layout->addWidget(text);
        layout->addWidget(combo);
        return combo;
    };
    m_type = addCombo(1007, "Type:", 1001, "typeCombo");
    m_manufacturer = addCombo(1009, "Manufacturer:", 1003, "manufacturerCombo");
    m_name = addCombo(1008, "Name:", 1002, "nameCombo");
    m_detect = new QPushButton(QStringLiteral("Detect"), group);
    setControlId(m_detect, 1104);
    m_detect->setObjectName(QStringLiteral("detectButton"));
    m_search = new QPushButton(QStringLiteral("Search"), group);
    setControlId(m_search, 1);
    m_search->setObjectName(QStringLiteral("searchButton"));
    layout->addWidget(m_detect);
    layout->addWidget(m_search);
    layout->addStretch();

    // A type change refills manufacturers, and through them names. m_filling is set whenever lists
    // are refilled by code, so the signals fired by clear and addItems do not apply a half-chosen
    // chip.
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling) {
            fillManufacturers();
            applyChip(true);
        }
    });
    connect(m_manufacturer, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling) {
            fillNames();
            applyChip(true);
        }
    });
    connect(m_name, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            applyChip(true);
    });
    connect(m_detect, &QPushButton::clicked, this, &PanelStandIn::detectRequested);
    connect(m_search, &QPushButton::clicked, this, &PanelStandIn::searchRequested);
}

void PanelStandIn::loadCatalogue()
{
    m_filling = true;
    m_type->clear();
    m_type->addItems(m_catalogue.distinctTypes());
    fillManufacturers();
    m_filling = false;
    // false keeps loading from overwriting the remembered Recent setting.
    applyChip(false);
}

void PanelStandIn::fillManufacturers()
{
    // The old flag is saved and restored so that a call made inside selectChip or loadCatalogue
    // leaves m_filling set for its caller.
    const bool was = m_filling;
    m_filling = true;
    m_manufacturer->clear();
    m_manufacturer->addItems(m_catalogue.manufacturersOf(m_type->currentText()));
    fillNames();
    m_filling = was;
}

void PanelStandIn::fillNames()
{
    const bool was = m_filling;
    m_filling = true;
    m_name->clear();
    m_name->addItems(m_catalogue.namesOf(m_type->currentText(), m_manufacturer->currentText()));
    m_filling = was;
}

void PanelStandIn::restoreRecent()
{
    // Recent holds "type|manufacturer|name", as written by applyChip; any other number of parts is
    // ignored.
    const QStringList parts = splitSetting(m_settings.read(QStringLiteral("Setting"), QStringLiteral("Recent")), false);
    if (parts.size() == 3)
        selectChip(parts[0], parts[1], parts[2]);
}

bool PanelStandIn::selectChip(const QString& type, const QString& manufacturer, const QString& name)
{
    // An unknown triple leaves the lists untouched and returns false.
    if (!m_catalogue.findChip(type, manufacturer, name))
        return false;
    m_filling = true;
    // Each level is set before the next list is refilled, because the lists below depend on the
    // current text above them.
    m_type->setCurrentText(type);
    fillManufacturers();
    m_manufacturer->setCurrentText(manufacturer);
    fillNames();
    m_name->setCurrentText(name);
    m_filling = false;
    applyChip(true);
    return true;
}

void PanelStandIn::applyChip(bool remember)
{
    // The chip is found from the three combos' current texts. The buffer is reset to that chip's
    // operation length, or to 0 when no chip matches.
    m_chip = m_catalogue.findChip(m_type->currentText(), m_manufacturer->currentText(), m_name->currentText());
    m_buffer.resetBuffer(m_chip ? m_chip->operationLength(false) : 0);
    if (m_chip && remember)
        m_settings.write(QStringLiteral("Setting"), QStringLiteral("Recent"),
                         m_chip->typeName + QLatin1Char('|') + m_chip->manufacturer + QLatin1Char('|') + m_chip->chipName);
    // Enabling is re-applied because Detect depends on the chip just found.
    setControlsEnabled(m_enabled);
    emit chipApplied(m_chip, false);
}

void PanelStandIn::setControlsEnabled(bool enabled)
{
    m_enabled = enabled;
    for (QWidget* w : {static_cast<QWidget*>(m_type), static_cast<QWidget*>(m_manufacturer),
                       static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_search)})
        w->setEnabled(enabled);
    // Detect is on only when controls are enabled and the chip's type is "SPI FLASH".
    m_detect->setEnabled(enabled && m_chip && m_chip->typeName == QLatin1String("SPI FLASH"));
}

void PanelStandIn::applyLanguage() {}

void PanelStandIn::showDetection(const ChipDetectionResult& result)
{
    // A failed read shows nothing here. A match shows the chip's name and selects it, while other
    // outcomes warn with the unrecognized-ID message.
    if (result.outcome == ChipDetectionResult::Outcome::ReadFailed)
        return;
    if (result.outcome == ChipDetectionResult::Outcome::Matched && result.chip) {
        QMessageBox::information(this, QString(), result.chip->chipName);
        selectChip(result.chip->typeName, result.chip->manufacturer, result.chip->chipName);
        return;
    }
    QMessageBox::warning(this, QString(), unrecognizedChipMessage(result.id, &m_texts));
}

} // namespace kq
