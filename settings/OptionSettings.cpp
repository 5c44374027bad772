/*
 * Reads and writes the Options dialog's switches and Auto sequence in section "Setting" through a
 * SettingsStore, each call one read or one write of a single key. The switches are stored as "1"
 * or "0" through flag(), and each reader decides on its own how a missing or odd value counts. The
 * Auto sequence is stored as step names joined by "|" and read back through splitSetting with
 * empty items kept. isAutoStepName and firstUnknownAutoStep check names against kAutoStepNames.
 */
#include "settings/OptionSettings.h"

#include "settings/SettingsStore.h"

namespace kq {

namespace {

const QString kSection = QStringLiteral("Setting");
const QString kSound = QStringLiteral("Sound");
const QString kShowOtp = QStringLiteral("ShowOTP");
const QString kAuto = QStringLiteral("Auto");
const QString kDontAskDiscard = QStringLiteral("DontAskDiscardEdits");
// The default sequence; the step names are the operation engine's.
const QString kDefaultAuto = QString::fromLatin1(kDefaultAutoSequence);

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

bool soundSetting(const SettingsStore& store)
{
    const QString value = store.read(kSection, kSound);
    return value.isEmpty() || value == QLatin1String("1");
}

bool storeSoundSetting(const SettingsStore& store, bool on)
{
    return store.write(kSection, kSound, flag(on));
}

bool showOtpSetting(const SettingsStore& store)
{
    return store.read(kSection, kShowOtp) == QLatin1String("1");
}

bool storeShowOtpSetting(const SettingsStore& store, bool on)
{
    return store.write(kSection, kShowOtp, flag(on));
}

QStringList autoSequenceSetting(const SettingsStore& store)
{
    // The default applies only when the key is missing, so a stored empty value gives an empty
    // sequence rather than the default one.
    return splitSetting(store.read(kSection, kAuto, kDefaultAuto), true);
}

bool storeAutoSequenceSetting(const SettingsStore& store, const QStringList& steps)
{
    // Empty names are written as they are: {"ERASE", "", "VERIFY"} becomes "ERASE||VERIFY" and
    // reads back with its empty middle item.
    return store.write(kSection, kAuto, steps.join(QLatin1Char('|')));
}

bool askBeforeDiscardingEdits(const SettingsStore& store)
{
    return store.read(kSection, kDontAskDiscard) != QLatin1String("1");
}

bool storeAskBeforeDiscardingEdits(const SettingsStore& store, bool ask)
{
    // The key stores the opposite of ask, so ask == true writes "0".
    return store.write(kSection, kDontAskDiscard, flag(!ask));
}

bool isAutoStepName(const QString& name)
{
    for (const char* step : kAutoStepNames) {
        if (name == QLatin1String(step))
            return true;
    }
    return false;
}

QString firstUnknownAutoStep(const QStringList& steps)
{
    // Steps are checked in order, so {"ERASE", "erase"} gives "erase", as the comparison is
    // case-sensitive.
    for (const QString& step : steps) {
        if (!isAutoStepName(step))
            return step;
    }
    return {};
}

} // namespace kq
