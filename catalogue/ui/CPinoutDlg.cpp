#include "catalogue/ui/CPinoutDlg.h"

#include "catalogue/ChipPinout.h"
#include "catalogue/ChipRecord.h"
#include "catalogue/ui/PinoutView.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {

CPinoutDlg::CPinoutDlg(const ChipRecord* chip, const CMultiLanguage& texts, QWidget* parent)
    : QDialog(parent), m_texts(texts)
{
    setObjectName(QStringLiteral("pinoutDialog"));
    setControlId(this, kDialogNumber);
    setModal(true);
    setWindowTitle(QStringLiteral("Pinout"));

    m_view = new PinoutView(this);
    m_view->setObjectName(QStringLiteral("pinoutView"));
    setControlId(m_view, 1056);
    m_view->setPinNames(chip ? pinNamesOf(chip->typeName) : std::array<QString, 8>{});
    // 200 x 172 dialog units: a quarter of the average character width across, an eighth of the
    // line height down.
    const QFontMetrics metrics(font());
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
    layout->setSizeConstraint(QLayout::SetFixedSize);

    applyLanguage();
}

CPinoutDlg::~CPinoutDlg() = default;

void CPinoutDlg::applyLanguage()
{
    translateDialog(this, m_texts, kDialogNumber);
    m_view->setAccessibleName(windowTitle());
}

void CPinoutDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        applyLanguage();
    QDialog::changeEvent(event);
}

} // namespace kq
