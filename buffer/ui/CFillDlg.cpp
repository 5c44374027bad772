#include "buffer/ui/CFillDlg.h"

#include "buffer/ui/CHexEdit.h"
#include "buffer/ui/DialogRows.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {

CFillDlg::CFillDlg(const CMultiLanguage& texts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fillDialog"));
    setControlId(this, 136);
    setWindowTitle(QStringLiteral("Buffer Fill"));
    auto* form = new QFormLayout;
    m_address = addHexRow(form, this, 1015, QStringLiteral("Address (HEX)"), 1012, "fillAddress");
    m_length = addHexRow(form, this, 1016, QStringLiteral("Length (HEX)"), 1013, "fillLength");
    m_data = addHexRow(form, this, 1017, QStringLiteral("Data (HEX)"), 1014, "fillData");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    setControlId(buttons->button(QDialogButtonBox::Ok), 1);
    setControlId(buttons->button(QDialogButtonBox::Cancel), 2);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    translateDialog(this, texts, 136);
    nameBoxesAfterLabels(form);
}

void CFillDlg::setValues(quint64 address, quint64 length, quint32 data)
{
    m_address->setValue(quint32(std::min<quint64>(address, 0xFFFFFFFFu)));
    m_length->setValue(quint32(std::min<quint64>(length, 0xFFFFFFFFu)));
    m_data->setValue(data);
}

quint32 CFillDlg::address() const
{
    return m_address->getValue();
}

quint32 CFillDlg::length() const
{
    return m_length->getValue();
}

quint32 CFillDlg::data() const
{
    return m_data->getValue();
}

} // namespace kq
