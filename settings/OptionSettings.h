#pragma once

#include <QStringList>

namespace kq {

class SettingsStore;

/// The step names of the Auto sequence as the settings and project files store them
/// ("ERASE|WRITE|VERIFY"). BLANK is the blank check: a chip that is not blank stops the sequence
/// there.
inline constexpr const char* kAutoStepNames[] = {"ERASE", "WRITE", "READ", "VERIFY", "BLANK"};
inline constexpr const char* kDefaultAutoSequence = "ERASE|WRITE|VERIFY";

/// Whether name is a step name (exact, case-sensitive).
bool isAutoStepName(const QString& name);
/// The first name in steps that is not a step, or an empty text when all are.
QString firstUnknownAutoStep(const QStringList& steps);

/// The switches and the Auto sequence of the Options dialog, as section "Setting" keeps them. Each
/// read goes to the file; each write stores at once and returns false when the file could not be
/// written.

/// "Sound": on when missing or empty or "1", off for any other value.
bool soundSetting(const SettingsStore& store);
bool storeSoundSetting(const SettingsStore& store, bool on);

/// "ShowOTP": on only for "1".
bool showOtpSetting(const SettingsStore& store);
bool storeShowOtpSetting(const SettingsStore& store, bool on);

/// "Auto": the step names of the Auto sequence, empty items kept; a missing key gives
/// ERASE, WRITE, VERIFY and an empty value an empty sequence.
QStringList autoSequenceSetting(const SettingsStore& store);
bool storeAutoSequenceSetting(const SettingsStore& store, const QStringList& steps);

/// "DontAskDiscardEdits": whether loading a file into a buffer holding unsaved edits asks first.
/// It asks unless the value is "1" (the user ticked "Don't ask again").
bool askBeforeDiscardingEdits(const SettingsStore& store);
bool storeAskBeforeDiscardingEdits(const SettingsStore& store, bool ask);

} // namespace kq
