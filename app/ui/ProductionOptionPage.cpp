/*
 * Options page for the production store's URI and this station's name: two line edits filled with
 * the stored settings, Apply and Defaults buttons, a result line and a line showing the values in
 * effect. Apply hands the trimmed texts to ProductionSettings, which may refuse them with an
 * error; on success the page shows the effective values and emits applied. Texts come from the
 * language file, with English where a key is missing, and are set again on each language change.
 * Every store URI shown passes through shownStore first.
 */
#include "app/ui/ProductionOptionPage.h"

#include "production/ProductionSettings.h"
#include "production/ProductionStore.h"
#include "production/StoreLocation.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {
namespace {

/// The store as it may be shown: a password (only ever from --store) is masked.
QString shownStore(const QString& uri)
{
    QString error;
    const std::optional<StoreLocation> location = parseStoreUri(uri, &error);
    // A URI that does not parse is shown as it was typed.
    return location ? location->displayText() : uri;
}

} // namespace

ProductionOptionPage::ProductionOptionPage(const CMultiLanguage& texts, QWidget* parent)
    : QWidget(parent), m_texts(texts)
{
    setObjectName(QStringLiteral("productionOptionPage"));
    m_storeLabel = makeLabel(QString(), 1767, "productionStoreLabel", this);
    m_stationLabel = makeLabel(QString(), 1768, "productionStationLabel", this);
    m_store = new QLineEdit(this);
    m_store->setObjectName(QStringLiteral("productionStore"));
    setControlId(m_store, IdStore);
    // Wide enough for about 48 characters of a URI.
    m_store->setMinimumWidth(m_store->fontMetrics().horizontalAdvance(QString(48, QLatin1Char('x'))));
    m_station = new QLineEdit(this);
    m_station->setObjectName(QStringLiteral("productionStation"));
    setControlId(m_station, IdStation);
    // The labels' mnemonics move the focus to their fields.
    m_storeLabel->setBuddy(m_store);
    m_stationLabel->setBuddy(m_station);
    m_apply = new QPushButton(this);
    m_apply->setObjectName(QStringLiteral("productionApply"));
    setControlId(m_apply, IdApply);
    m_defaults = new QPushButton(this);
    m_defaults->setObjectName(QStringLiteral("productionDefaults"));
    setControlId(m_defaults, IdDefaults);
    m_result = makeLabel(QString(), IdResult, "productionResult", this);
    m_result->setWordWrap(true);
    m_now = makeLabel(QString(), IdNow, "productionNow", this);
    m_now->setWordWrap(true);
    m_now->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(m_storeLabel, m_store);
    form->addRow(m_stationLabel, m_station);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_defaults);
    buttons->addWidget(m_apply);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_result);
    layout->addWidget(m_now);
    layout->addStretch();

    // The fields show the stored values; an empty field shows the default as its placeholder.
    m_store->setText(ProductionSettings::storeUri());
    m_station->setText(ProductionSettings::stationName());
    connect(m_apply, &QPushButton::clicked, this, &ProductionOptionPage::apply);
    // Defaults empties both fields and stores them at once, through the same checks as Apply.
    connect(m_defaults, &QPushButton::clicked, this, [this] {
        m_store->clear();
        m_station->clear();
        apply();
    });
    // applyLanguage also fills the line with the values in effect.
    applyLanguage();
}

QString ProductionOptionPage::text(const char* key) const
{
    // A language folder written by an older version lacks these keys: English stands in.
    const QString shown = specialString(&m_texts, key);
    return shown.isEmpty() ? englishText(key) : shown;
}

void ProductionOptionPage::applyLanguage()
{
    m_storeLabel->setText(text("IDS_PRODUCTION_STORE"));
    m_stationLabel->setText(text("IDS_PRODUCTION_STATION"));
    m_store->setAccessibleName(text("IDS_PRODUCTION_STORE"));
    m_station->setAccessibleName(text("IDS_PRODUCTION_STATION"));
    // The default URI is shown as masked text, like any other URI on the page.
    m_store->setPlaceholderText(shownStore(defaultStoreUri()));
    m_station->setPlaceholderText(defaultStationName());
    m_apply->setText(text("IDS_PRODUCTION_APPLY"));
    m_apply->setAccessibleName(text("IDS_PRODUCTION_APPLY"));
    m_defaults->setText(text("IDS_PRODUCTION_DEFAULTS"));
    m_defaults->setAccessibleName(text("IDS_PRODUCTION_DEFAULTS"));
    m_result->setAccessibleName(text("IDS_PRODUCTION_PAGE"));
    showCurrent();
}

void ProductionOptionPage::showCurrent()
{
    m_now->setText(fillTexts(text("IDS_PRODUCTION_NOW"), {shownStore(ProductionSettings::effectiveStoreUri()),
                                                          ProductionSettings::effectiveStationName()}));
    m_now->setAccessibleName(m_now->text());
}

bool ProductionOptionPage::apply()
{
    QString error;
    // The URI is checked first: a refused one stores nothing, the station neither.
    if (!ProductionSettings::setStoreUri(m_store->text().trimmed(), &error) ||
        !ProductionSettings::setStationName(m_station->text().trimmed(), &error)) {
        // Dark red marks the refusal; a later success clears the style.
        m_result->setStyleSheet(QStringLiteral("color: #b00000"));
        m_result->setText(error);
        m_result->setAccessibleName(error);
        return false;
    }
    m_result->setStyleSheet(QString());
    m_result->setText(
        fillTexts(text("IDS_PRODUCTION_APPLIED"), {shownStore(ProductionSettings::effectiveStoreUri()),
                                                   ProductionSettings::effectiveStationName()}));
    m_result->setAccessibleName(m_result->text());
    // The effective line follows the newly stored values.
    showCurrent();
    // Emitted only when both values were stored, so listeners such as reconnectStore never see a
    // refused pair.
    emit applied();
    return true;
}

void ProductionOptionPage::changeEvent(QEvent* event)
{
    // Texts are set again in the new language, and then the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        applyLanguage();
    QWidget::changeEvent(event);
}

} // namespace kq
