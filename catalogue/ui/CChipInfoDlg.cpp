/*
 * Builds the read-only chip information page and fills it from a ChipRecord on each
 * refreshChipInfo call. The page keeps no chip state: a click on the check box is forwarded as
 * includeOtpClicked, and the caller passes the resulting state back through refreshChipInfo.
 */
#include "catalogue/ui/CChipInfoDlg.h"

#include "catalogue/ChipRecord.h"
#include "catalogue/ChipText.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace kq {

namespace {

// Creates a read-only field with its control id. The field is made the label's buddy, so the
// label's focus passes to the field.
QLineEdit* makeField(int id, const char* name, QLabel* label, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setObjectName(QLatin1String(name));
    setControlId(field, id);
    label->setBuddy(field);
    return field;
}

} // namespace

CChipInfoDlg::CChipInfoDlg(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chipInfoPage"));
    setProperty(kDialogNumberProperty, kDialogNumber);
    setWindowTitle(QStringLiteral("Chip Information"));

    m_capacityLabel = makeLabel(QStringLiteral("Capacity:"), 1011, "capacityLabel", this);
    m_capacity = makeField(1034, "capacityField", m_capacityLabel, this);
    m_pageSizeLabel = makeLabel(QStringLiteral("Page Size:"), 1036, "pageSizeLabel", this);
    m_pageSize = makeField(1035, "pageSizeField", m_pageSizeLabel, this);
    m_otpLabel = makeLabel(QStringLiteral("OTP Size:"), 1037, "otpSizeLabel", this);
    m_otpSize = makeField(1038, "otpSizeField", m_otpLabel, this);
    m_includeOtp = new QCheckBox(QStringLiteral("Include OTP Area"), this);
    m_includeOtp->setObjectName(QStringLiteral("includeOtpBox"));
    setControlId(m_includeOtp, 1102);
    // This is called here and again after a language switch, because the names are copies of the
    // labels' texts at call time.
    updateAccessibleNames();

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_capacityLabel, 0, 0);
    layout->addWidget(m_capacity, 0, 1);
    layout->addWidget(m_pageSizeLabel, 1, 0);
    layout->addWidget(m_pageSize, 1, 1);
    layout->addWidget(m_otpLabel, 2, 0);
    layout->addWidget(m_otpSize, 2, 1);
    layout->addWidget(m_includeOtp, 3, 0, 1, 2);
    layout->setRowStretch(4, 1);

    // Qt emits clicked only on user action, not on setChecked, so refreshChipInfo setting the box
    // does not loop back through includeOtpClicked.
    connect(m_includeOtp, &QCheckBox::clicked, this, &CChipInfoDlg::includeOtpClicked);
    // The page starts empty, with the OTP label, field and box hidden until a chip is shown.
    refreshChipInfo(nullptr, false, false);
}

void CChipInfoDlg::refreshChipInfo(const ChipRecord* chip, bool includeOtp, bool showOtp)
{
    if (!chip) {
        m_capacity->clear();
        m_pageSize->clear();
        m_otpSize->clear();
        m_includeOtp->setChecked(false);
        m_otpLabel->setVisible(false);
        m_otpSize->setVisible(false);
        m_includeOtp->setVisible(false);
        return;
    }
    // The OTP controls appear only if both conditions hold. For example, otpSize 256 with showOtp
    // shows them; otpSize 0 hides them whatever showOtp says.
    const bool otpShown = chip->otpSize != 0 && showOtp;
    m_otpLabel->setVisible(otpShown);
    m_otpSize->setVisible(otpShown);
    m_includeOtp->setVisible(otpShown);
    m_capacity->setText(formatCapacityWithOtp(chip->capacity, chip->otpSize, includeOtp));
    m_pageSize->setText(formatSize(chip->pageSize));
    // The OTP field is filled even while hidden, so it is already current when it becomes visible.
    m_otpSize->setText(formatSize(chip->otpSize));
    // The box is set from the caller's state rather than kept from the last click.
    m_includeOtp->setChecked(includeOtp);
}

void CChipInfoDlg::updateAccessibleNames()
{
    m_capacity->setAccessibleName(m_capacityLabel->text());
    m_pageSize->setAccessibleName(m_pageSizeLabel->text());
    m_otpSize->setAccessibleName(m_otpLabel->text());
}

} // namespace kq
