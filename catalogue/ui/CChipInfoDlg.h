#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kq {

struct ChipRecord;

/// Chip information page (dialog 138): capacity, page size and OTP size of the current chip as
/// read-only fields, and the "Include OTP Area" check box. The page shows what it is given; the
/// selection panel owns the state and answers a click on the check box.
class CChipInfoDlg : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 138;

    explicit CChipInfoDlg(QWidget* parent = nullptr);

    /// Shows chip's sizes (no chip: empty fields, box unchecked). The OTP label, field and check
    /// box are shown only for a chip with an OTP area while showOtp is set.
    void refreshChipInfo(const ChipRecord* chip, bool includeOtp, bool showOtp);

    /// Gives the fields their labels' texts as accessible names (after a language switch).
    void updateAccessibleNames();

    QLineEdit* capacityField() const { return m_capacity; }
    QLineEdit* pageSizeField() const { return m_pageSize; }
    QLineEdit* otpSizeField() const { return m_otpSize; }
    QLabel* otpSizeLabel() const { return m_otpLabel; }
    QCheckBox* includeOtpBox() const { return m_includeOtp; }

signals:
    /// The user clicked "Include OTP Area"; checked is its new state.
    void includeOtpClicked(bool checked);

private:
    QLabel* m_capacityLabel;
    QLabel* m_pageSizeLabel;
    QLabel* m_otpLabel;
    QLineEdit* m_capacity;
    QLineEdit* m_pageSize;
    QLineEdit* m_otpSize;
    QCheckBox* m_includeOtp;
};

} // namespace kq
