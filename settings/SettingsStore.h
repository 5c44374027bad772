#pragma once

#include "settings/IniDocument.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kq {

/// The longest value a setting read returns; longer values are cut.
inline constexpr int kMaxSettingLength = 999;

/// One INI file of settings, UTF-8. Every write rewrites the file at once (atomically, through a
/// temporary file) and every read sees the file as it is, so several threads and several running
/// programs always see the latest value. A write reads the file, changes its one value and replaces
/// the file while holding an advisory lock on the file's folder that every SettingsStore of every
/// program takes for its writes: changes other programs made meanwhile are kept, never overwritten. A read
/// parses the file again unless its size and time of change are those of the last parse and that time lies
/// long enough before the parse that no later change can share it (file times are coarse: up to 2 s on FAT).
/// Safe to use from any thread.
class SettingsStore
{
public:
    explicit SettingsStore(QString filePath);

    /// The value (trimmed, at most kMaxSettingLength characters), or def when the key is missing.
    QString read(const QString& section, const QString& key, const QString& def = QString()) const;

    /// Writes the value in place, appending key or section as needed and creating the file (and its
    /// folder) on the first write. Returns false when the file could not be written.
    bool write(const QString& section, const QString& key, const QString& value) const;

    /// The new value of key as a function of the value the file holds at this moment (def when the
    /// key is missing), or nullopt to leave the file as it is.
    using Change = std::function<std::optional<QString>(const QString& current)>;

    /// Reads the value, lets change decide the new one and writes it, all under the lock that
    /// write() takes, so no other thread or program changes the file in between: a counter kept
    /// here (a serial number) is handed out to one caller only. change runs under that lock and must
    /// not touch settings itself. Returns false when the file could not be locked or written; the
    /// file then holds what it held before. error (may be null) gets the reason.
    bool update(const QString& section, const QString& key, const QString& def, const Change& change,
                QString* error = nullptr) const;

    /// read() and write() on a file's bytes instead of the file: the same parse, lookup and change,
    /// so that a file already in memory needs no file at all. parse() is the document read() looks
    /// values up in, valueIn() what read() gives for it.
    static IniDocument parse(const QByteArray& file);
    static QString valueIn(const IniDocument& doc, const QString& section, const QString& key,
                           const QString& def = QString());
    /// The bytes write() stores in place of file.
    static QByteArray writtenTo(const QByteArray& file, const QString& section, const QString& key,
                                const QString& value);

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
