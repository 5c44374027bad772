#pragma once

#include "app/ConnectionController.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kq {

class CMultiLanguage;

/// "Device Information" (dialog 134): the programmer's type and firmware version as the connection
/// knew them when the dialog opened (a snapshot: it does not follow later changes), and a line
/// naming the host operating system.
class DeviceInfoDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 134;
    static constexpr int kTypeLabelId = 1032;
    static constexpr int kTypeEditId = 1002;
    static constexpr int kVersionLabelId = 1033;
    static constexpr int kVersionEditId = 1003;
    static constexpr int kSystemLineId = 1005;

    DeviceInfoDialog(const ConnectionController::State& state, const CMultiLanguage& texts,
                     QWidget* parent = nullptr);

    QLineEdit* typeEdit() const { return m_type; }
    QLineEdit* versionEdit() const { return m_version; }
    QLabel* systemLine() const { return m_system; }

    /// The operating-system line: the distribution's name and the kernel, e.g.
    /// "Debian GNU/Linux 12 (bookworm) 64-bit, Linux 6.1.0-18-amd64".
    static QString operatingSystemLine();

private:
    QLabel* m_typeLabel = nullptr;
    QLineEdit* m_type = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLineEdit* m_version = nullptr;
    QLabel* m_system = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace kq
