#pragma once

#include <QStringList>

namespace kq {

class SettingsStore;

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
