#pragma once

#include <QWidget>

class QCheckBox;

namespace kq {

class CMultiLanguage;
class SettingsStore;

/// Options page 151 "Other": "Play Sound" (setting Sound), "Show OTP" (setting ShowOTP) and whether
/// loading a file over unsaved edits asks first. Each click is stored at once; the first two are
/// announced so the window applies them.
class COptionOtherPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 151;
    /// The "Don't ask again" box of the unsaved-edits question.
    static constexpr int kDontAskDiscardId = 1114;

    COptionOtherPage(SettingsStore& settings, const CMultiLanguage& texts, QWidget* parent = nullptr);

    void applyLanguage();

    QCheckBox* playSoundBox() const { return m_playSound; }
    QCheckBox* showOtpBox() const { return m_showOtp; }
    QCheckBox* dontAskDiscardBox() const { return m_dontAskDiscard; }

signals:
    void soundChanged(bool on);
    void showOtpChanged(bool on);

private:
    SettingsStore& m_settings;
    const CMultiLanguage& m_texts;
    QCheckBox* m_playSound;
    QCheckBox* m_showOtp;
    QCheckBox* m_dontAskDiscard;
};

} // namespace kq
