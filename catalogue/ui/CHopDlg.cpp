/*
 * Builds a page holding only a centred caption that repeats the page's window title. updateCaption
 * copies windowTitle into the label, so it must be called again whenever the title changes, for
 * example after translation.
 */
#include "catalogue/ui/CHopDlg.h"

#include "settings/ui/InterfaceTranslation.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kq {

CHopDlg::CHopDlg(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("encoderPage"));
    setProperty(kDialogNumberProperty, kDialogNumber);
    setWindowTitle(QStringLiteral("Encoder Parameters"));

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("encoderCaption"));
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_caption);
    layout->addStretch(1);
    // This is called once here, after setWindowTitle, so the caption starts with the English
    // title.
    updateCaption();
}

void CHopDlg::updateCaption()
{
    m_caption->setText(windowTitle());
}

} // namespace kq
