/*
 * Builds the Other page: three check boxes, each set from its stored setting. A click stores the
 * new state at once. Sound and Show OTP are also emitted so the window can apply them; the
 * unsaved-edits choice is only stored.
 */
#include "settings/ui/COptionOtherPage.h"

#include "settings/CMultiLanguage.h"
#include "settings/OptionSettings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace kq {

namespace {

QCheckBox* makeCheck(const char* text, int id, const char* name, bool checked, QWidget* parent)
{
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    setControlId(box, id);
    return box;
}

} // namespace

COptionOtherPage::COptionOtherPage(SettingsStore& settings, const CMultiLanguage& texts, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_texts(texts)
{
    setObjectName(QStringLiteral("otherPage"));
    setProperty(kDialogNumberProperty, kDialogNumber);
    setWindowTitle(QStringLiteral("Other"));

    m_playSound = makeCheck("Play Sound", 1103, "playSoundBox", soundSetting(m_settings), this);
    m_showOtp = makeCheck("Show OTP", 1113, "showOtpBox", showOtpSetting(m_settings), this);
    // The box shows the inverse of the setting: checked means do not ask. Checking it therefore
    // stores false for askBeforeDiscardingEdits.
    m_dontAskDiscard = makeCheck("Don't ask before loading a file over unsaved edits", kDontAskDiscardId,
                                 "dontAskDiscardBox", !askBeforeDiscardingEdits(m_settings), this);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_playSound);
    column->addWidget(m_showOtp);
    column->addWidget(m_dontAskDiscard);
    column->addStretch(1);

    // clicked fires on user clicks but not on setChecked, so setting the initial state in
    // makeCheck neither stores nor emits anything.
    connect(m_playSound, &QCheckBox::clicked, this, [this](bool on) {
        storeSoundSetting(m_settings, on);
        emit soundChanged(on);
    });
    connect(m_showOtp, &QCheckBox::clicked, this, [this](bool on) {
        storeShowOtpSetting(m_settings, on);
        emit showOtpChanged(on);
    });
    connect(m_dontAskDiscard, &QCheckBox::clicked, this,
            [this](bool dontAsk) { storeAskBeforeDiscardingEdits(m_settings, !dontAsk); });
}

void COptionOtherPage::applyLanguage()
{
    translateDialog(this, m_texts, kDialogNumber);
}

} // namespace kq
