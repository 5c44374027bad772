/*
 * Builds the Go To dialog from two hex rows, an editable target and a read-only current address,
 * plus Go and Cancel buttons. The caller sets the current address, runs the dialog and reads
 * target() once it is accepted.
 */
#include "buffer/ui/CGotoDlg.h"

#include "buffer/ui/DialogRows.h"
#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kq {

CGotoDlg::CGotoDlg(const CMultiLanguage& texts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("goToDialog"));
    setControlId(this, 153);
    setWindowTitle(QStringLiteral("Go To"));
    auto* form = new QFormLayout;
    m_target = addHexRow(form, this, 1016, QStringLiteral("Target Address (HEX)"), 1013, "goToTarget");
    m_current = addHexRow(form, this, 1114, QStringLiteral("Current Address (HEX)"), 1115, "goToCurrent");
    m_current->setReadOnly(true);
    // The target starts at 0, and the selectAll before focus lets the first keystroke replace it.
    m_target->setValue(0);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* go = buttons->addButton(QStringLiteral("Go"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    go->setDefault(true);
    go->setObjectName(QStringLiteral("goToGo"));
    setControlId(go, 1);
    setControlId(cancel, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    translateDialog(this, texts, 153);
    nameBoxesAfterLabels(form);
    m_target->selectAll();
    m_target->setFocus();
}

void CGotoDlg::setCurrentAddress(quint64 address)
{
    // Addresses above 32 bits are clamped to 0xFFFFFFFF, because the box holds one 32-bit number.
    // Without the clamp a large address would wrap into a small one.
    m_current->setValue(quint32(std::min<quint64>(address, 0xFFFFFFFFu)));
}

quint32 CGotoDlg::target() const
{
    return m_target->getValue();
}

} // namespace kq
