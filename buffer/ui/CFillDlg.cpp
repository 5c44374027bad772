/*
 * A fill dialog with three hex boxes for address, length and data, plus a status line shown only
 * when OK is refused. The caller sets the buffer size with setBufferSize before showing it, and
 * accept checks the range against that size, closing only when the range fits.
 */
#include "buffer/ui/CFillDlg.h"

#include "buffer/ui/DialogRows.h"
#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {

CFillDlg::CFillDlg(const CMultiLanguage& texts, QWidget* parent) : QDialog(parent), m_texts(texts)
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
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("fillStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    translateDialog(this, texts, 136);
    nameBoxesAfterLabels(form);
}

void CFillDlg::setValues(quint64 address, quint64 length, quint32 data)
{
    // The boxes hold 32-bit values, so anything wider is clamped: address 0x100000000 shows as
    // FFFFFFFF.
    m_address->setValue(quint32(std::min<quint64>(address, 0xFFFFFFFFu)));
    m_length->setValue(quint32(std::min<quint64>(length, 0xFFFFFFFFu)));
    m_data->setValue(data);
}

bool CFillDlg::rangeFits() const
{
    const quint64 a = address(), n = length();
    // Written as n <= size - a so no sum can overflow. With size 0x100 and address 0xF0, length
    // 0x10 fits and 0x11 does not; a size of 0 never fits.
    return a < m_size && n > 0 && n <= m_size - a;
}

QString CFillDlg::statusText() const
{
    return m_status->text();
}

void CFillDlg::accept()
{
    if (!rangeFits()) {
        // The message puts the last valid address, in upper-case hex, in place of %s, or 0 for an
        // empty buffer.
        const QString last = QString::number(m_size > 0 ? m_size - 1 : 0, 16).toUpper();
        m_status->setText(editorText(m_texts, "IDS_FILL_OUT_OF_RANGE").replace(QLatin1String("%s"), last));
        m_status->show();
        return;
    }
    QDialog::accept();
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
