/*
 * Builds the about box: the icon beside a selectable version line, over an OK button, in a layout
 * that fixes the dialog's size. The version line joins the program name, the word from
 * specialString and KQ_VERSION, which the build must define or compilation stops.
 */
#include "app/ui/AboutDialog.h"

#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef KQ_VERSION
#error "KQ_VERSION must name the version of this build"
#endif

namespace kq {

QString AboutDialog::programVersion()
{
    return QStringLiteral(KQ_VERSION);
}

QString AboutDialog::versionLine(const CMultiLanguage* texts)
{
    return QStringLiteral("KQ3857V ") + specialString(texts, "IDS_ABOUT_VERSION") + QLatin1Char(' ') +
           programVersion();
}

AboutDialog::AboutDialog(const CMultiLanguage& texts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setControlId(this, kDialogNumber);
    setWindowTitle(QStringLiteral("About KQ3857V"));

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("appIcon"));
    m_icon->setPixmap(QIcon(QStringLiteral(":/kq/icons/app.svg")).pixmap(48, 48));
    m_icon->setAccessibleName(QStringLiteral("KQ3857V"));

    m_version = new QLabel(versionLine(&texts), this);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    // The version comes from the build and the language folder, so it is shown as it is, never
    // read as markup.
    m_version->setTextFormat(Qt::PlainText);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_version->setAccessibleName(m_version->text());

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setText(QStringLiteral("OK"));
    m_ok->setDefault(true);
    setControlId(m_ok, 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addWidget(m_version, 1, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Runs after every widget and control id is set, so that it reaches them all.
    translateDialog(this, texts, kDialogNumber);
    // Set after translation, so the name follows the translated button text.
    m_ok->setAccessibleName(m_ok->text());
}

} // namespace kq
