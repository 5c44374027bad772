/*
 * Builds the fixed-size modal pinout dialog around a PinoutView and describes the picture for
 * screen readers. The constructor hands the view the pin names for the chip's type and sizes it
 * from the font. applyLanguage runs at construction and on each LanguageChange; it translates the
 * dialog and rebuilds the view's accessible name and description from the view's pin names.
 */
#include "catalogue/ui/CPinoutDlg.h"

#include "catalogue/ChipPinout.h"
#include "catalogue/ChipRecord.h"
#include "catalogue/ui/PinoutView.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace kq {

CPinoutDlg::CPinoutDlg(const ChipRecord* chip, const CMultiLanguage& texts, QWidget* parent)
    : QDialog(parent), m_texts(texts),
      m_chipName(chip ? chip->manufacturer + QLatin1Char(' ') + chip->chipName : QString())
{
    setObjectName(QStringLiteral("pinoutDialog"));
    setControlId(this, kDialogNumber);
    setModal(true);
    setWindowTitle(QStringLiteral("Pinout"));

    m_view = new PinoutView(this);
    m_view->setObjectName(QStringLiteral("pinoutView"));
    setControlId(m_view, 1056);
    // Without a chip the view gets eight empty names, so only the package is drawn.
    m_view->setPinNames(chip ? pinNamesOf(chip->typeName) : std::array<QString, 8>{});
    // 200 x 172 dialog units: a quarter of the average character width across, an eighth of the
    // line height down.
    const QFontMetrics metrics(font());
    // Integer arithmetic. For example, an average width of 7 and a height of 16 give 200*7/4 = 350
    // by 172*16/8 = 344 pixels.
    m_view->setFixedSize(200 * metrics.averageCharWidth() / 4, 172 * metrics.height() / 8);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("okButton"));
    setControlId(ok, 1);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addWidget(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    applyLanguage();
}

CPinoutDlg::~CPinoutDlg() = default;

void CPinoutDlg::applyLanguage()
{
    translateDialog(this, m_texts, kDialogNumber);
    // The picture in words for a screen reader: the chip and its package as the name, the pins in
    // order as the description ("Pin 1 CS (active low), pin 2 MISO, ...").
    const auto text = [this](const char* key) { return specialString(&m_texts, key); };
    // "%s" in the name template is replaced by "maker name". Without a chip the separate no-chip
    // text is used.
    m_view->setAccessibleName(
        m_chipName.isEmpty() ? text("IDS_PINOUT_NO_CHIP")
                             : QString(text("IDS_PINOUT_NAME")).replace(QLatin1String("%s"), m_chipName));
    QStringList pins;
    const std::array<QString, 8>& names = m_view->pinNames();
    // Empty names are skipped but i keeps counting, so the numbers stay the socket positions:
    // names only at indexes 0 and 2 read "pin 1" and "pin 3".
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].isEmpty())
            continue;
        const PinLabel label = pinLabelOf(names[i]);
        // Active-low pins are wrapped in their own template around the label's text; other pins
        // use the text as it is.
        const QString name =
            label.role == PinRole::ActiveLow
                ? QString(text("IDS_PINOUT_ACTIVE_LOW")).replace(QLatin1String("%s"), label.text)
                : label.text;
        pins << text("IDS_PINOUT_PIN")
                    .replace(QLatin1String("%d"), QString::number(i + 1))
                    .replace(QLatin1String("%s"), name);
    }
    QString description = pins.join(QLatin1String(", "));
    // The joined list may start with a lower-case pin template, so its first letter is raised to
    // begin the sentence.
    if (!description.isEmpty())
        description[0] = description[0].toUpper();
    m_view->setAccessibleDescription(description);
}

void CPinoutDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        applyLanguage();
    QDialog::changeEvent(event);
}

} // namespace kq
