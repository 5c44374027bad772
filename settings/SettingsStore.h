#pragma once

#include <QString>
#include <QStringList>

namespace kq {

/// The longest value a setting read returns; longer values are cut.
inline constexpr int kMaxSettingLength = 999;

/// One INI file of settings, UTF-8. Nothing is cached: every read reads the file and every write
/// rewrites it at once (atomically, through a temporary file), so several threads and several
/// running programs always see the latest value. Safe to use from any thread.
class SettingsStore
{
public:
    explicit SettingsStore(QString filePath);

    /// The value (trimmed, at most kMaxSettingLength characters), or def when the key is missing.
    QString read(const QString& section, const QString& key, const QString& def = QString()) const;

    /// Writes the value in place, appending key or section as needed and creating the file (and its
    /// folder) on the first write. Returns false when the file could not be written.
    bool write(const QString& section, const QString& key, const QString& value) const;

    const QString& filePath() const { return m_path; }
    bool exists() const;

private:
    QString m_path;
};

/// The first maxLength characters of text, one fewer where the cut would split a surrogate pair.
QString cutText(const QString& text, qsizetype maxLength);

/// Path of Setting.ini in configFolder().
QString settingsFilePath();

/// The store of settingsFilePath(), as it is at the moment of the call.
SettingsStore settingsStore();

/// readSetting and writeSetting work on Setting.ini in configFolder().
QString readSetting(const QString& section, const QString& key, const QString& def = QString());
bool writeSetting(const QString& section, const QString& key, const QString& value);

/// Splits a "|"-separated setting: items trimmed; empty items kept or dropped. An empty value
/// gives an empty list either way.
QStringList splitSetting(const QString& value, bool keepEmpty);

} // namespace kq
