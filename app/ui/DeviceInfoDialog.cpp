/*
 * Builds a read-only dialog showing the programmer's type and version from a connection state
 * passed in, plus a selectable operating-system line, then translates it under its dialog number.
 * Everything is filled once in the constructor, and the accessible names are taken from the label
 * texts only after translation.
 */
#include "app/ui/DeviceInfoDialog.h"

#include "link/OperatingSystem.h"
#include "settings/CMultiLanguage.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace kq {

QString DeviceInfoDialog::operatingSystemLine()
{
    // Starts from the distribution description and appends the kernel type, first letter
    // upper-cased, and the kernel version. With type "linux" and version "6.1.0" the kernel part
    // is "Linux 6.1.0", joined to a non-empty description by ", ". Without a kernel version the
    // description is returned as it is, possibly empty.
    QString line = describeOperatingSystem();
    const QString kernel = QSysInfo::kernelVersion();
    if (!kernel.isEmpty()) {
        QString type = QSysInfo::kernelType();
        if (!type.isEmpty())
            type[0] = type[0].toUpper();
        const QString kernelText = (type.isEmpty() ? QString() : type + QLatin1Char(' ')) + kernel;
        line = line.isEmpty() ? kernelText : line + QLatin1String(", ") + kernelText;
    }
    return line;
}

DeviceInfoDialog::DeviceInfoDialog(const ConnectionController::State& state, const CMultiLanguage& texts,
                                   QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("deviceInfoDialog"));
    setControlId(this, kDialogNumber);
    setWindowTitle(QStringLiteral("Device Information"));

    m_typeLabel = new QLabel(QStringLiteral("Device Type:"), this);
    m_typeLabel->setObjectName(QStringLiteral("deviceTypeLabel"));
    setControlId(m_typeLabel, kTypeLabelId);
    m_type = new QLineEdit(this);
    m_type->setObjectName(QStringLiteral("deviceTypeEdit"));
    m_type->setReadOnly(true);
    setControlId(m_type, kTypeEditId);
    // Making the label the edit's buddy lets a mnemonic in the label move focus to the read-only
    // edit.
    m_typeLabel->setBuddy(m_type);

    m_versionLabel = new QLabel(QStringLiteral("Device Version:"), this);
    m_versionLabel->setObjectName(QStringLiteral("deviceVersionLabel"));
    setControlId(m_versionLabel, kVersionLabelId);
    m_version = new QLineEdit(this);
    m_version->setObjectName(QStringLiteral("deviceVersionEdit"));
    m_version->setReadOnly(true);
    setControlId(m_version, kVersionEditId);
    m_versionLabel->setBuddy(m_version);

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);

    m_system = new QLabel(this);
    m_system->setObjectName(QStringLiteral("operatingSystemLine"));
    m_system->setTextFormat(Qt::PlainText);
    // Selectable so the user can copy the system line, though it cannot be edited.
    m_system->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setControlId(m_system, kSystemLineId);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setText(QStringLiteral("OK"));
    m_ok->setDefault(true);
    setControlId(m_ok, 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* form = new QFormLayout;
    form->addRow(m_typeLabel, m_type);
    form->addRow(m_versionLabel, m_version);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(separator);
    layout->addWidget(m_system);
    layout->addWidget(buttons);

    // Filled once, as the connection stands now.
    m_system->setText(operatingSystemLine());
    if (state.connected) {
        m_type->setText(state.programmerType);
        m_version->setText(state.programmerVersion);
    } else {
        // Without a connection the state's type and version are ignored: the type box shows the
        // not-connected text and the version stays empty.
        m_type->setText(specialString(&texts, "IDS_DEVICE_NC"));
        m_version->clear();
    }
    // Runs after every text is set and before the accessible names below are read from the labels,
    // so those names come out in the chosen language.
    translateDialog(this, texts, kDialogNumber);

    // The edits are named after their labels, in the current language.
    m_type->setAccessibleName(m_typeLabel->text());
    m_version->setAccessibleName(m_versionLabel->text());
    // The system line and the OK button are named after their own text.
    m_system->setAccessibleName(m_system->text());
    m_ok->setAccessibleName(m_ok->text());
}

} // namespace kq
