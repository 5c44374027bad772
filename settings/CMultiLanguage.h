#pragma once

#include "settings/IniDocument.h"

#include <QMutex>
#include <QString>
#include <QStringList>

namespace kq {

/// The built-in languages: resource number, file name (without ".ini") and language name.
struct BuiltInLanguage
{
    int resourceNumber;
    const char* fileName;
    const char* resourcePath;
};
inline constexpr BuiltInLanguage kBuiltInLanguages[] = {
    {148, "1.English", ":/kq/lang/English.ini"},
    {149, "2.Simplified Chinese", ":/kq/lang/SimplifiedChinese.ini"},
    {150, "3.Traditional Chinese", ":/kq/lang/TraditionalChinese.ini"},
};

/// The current language and the lookup of every text shown to the user.
///
/// Language files are INI files in UTF-16LE with a byte-order mark and CRLF line ends, kept in the
/// folder "Language" of the configuration folder; each names its language in key "Language" of
/// section "Setting". The chosen name is kept in Setting.ini. The current file is read once when it
/// is selected. Every function may be called from any thread.
class CMultiLanguage
{
public:
    /// folder holds Setting.ini and the Language folder. Creates Setting.ini with
    /// Language=English when it does not exist, then selects the stored language.
    explicit CMultiLanguage(const QString& folder);

    /// Selects the language of that name (empty: the name stored in Setting.ini, default
    /// "English") and, unless remember is false, stores the name. Returns whether a file of that
    /// name was found; when none was, the previous file stays in use. A built-in language may be
    /// named as builtInLanguageName() reads it, when no file bears that very name.
    bool selectLanguage(const QString& name, bool remember = true);
    /// selectLanguage() for one language file whose bytes are already in memory: selects it, known
    /// by path (not empty), when it names the language wanted. selectLanguage() does the same for
    /// each file of the Language folder in turn until one matches.
    bool selectLanguageFile(const QString& path, const QByteArray& bytes, const QString& name,
                            bool remember = true);

    /// The language name a file gives for a built-in language asked for by its ASCII name or locale
    /// code, letter case aside ("SimplifiedChinese", "zh_CN" or "zh-CN": the Simplified Chinese
    /// file's name); the name unchanged otherwise.
    static QString builtInLanguageName(const QString& asked);
    /// The words a command line's language option takes for the built-in languages: each one's
    /// ASCII name and locale code.
    static QStringList commandLineLanguageNames();
    /// The one-line reason a language option's name was refused, with the names it takes.
    QString unknownLanguageMessage(const QString& asked) const;

    /// The names of all language files, in file-name order, duplicates included.
    QStringList enumerateLanguages() const;

    /// Writes one built-in language file (148, 149, 150) as Language/<name>.ini.
    bool extractLanguage(int resourceNumber, const QString& name);

    /// When the Language folder holds no language at all, writes the three built-in files and
    /// selects English. Returns whether it did.
    bool installBuiltInLanguages();

    /// The text of key in section of the current language, or def; shown as shownText says (at
    /// most 999 characters, each backslash-n pair a line break).
    QString languageString(const QString& section, const QString& key, const QString& def = QString()) const;

    QString languageName() const;
    QString languageFile() const;
    QString languageFolder() const { return m_folder + QLatin1String("/Language"); }
    QString settingsPath() const { return m_folder + QLatin1String("/Setting.ini"); }

    /// Decodes a language file's bytes: UTF-16LE or UTF-16BE with a byte-order mark, UTF-8 with or
    /// without one. Invalid sequences become U+FFFD.
    static QString decodeLanguageFile(const QByteArray& bytes);
    /// A language file's bytes as the texts a lookup reads: what selecting the file parses.
    static IniDocument parseLanguageFile(const QByteArray& bytes);
    /// Encodes a text as a language file: UTF-16LE, byte-order mark, CRLF line ends.
    static QByteArray encodeLanguageFile(const QString& text);
    /// A value as written in a language file, as it is shown: at most 999 characters, each
    /// backslash-n pair a line break.
    static QString shownText(const QString& stored);
    /// The text of a built-in language file (148, 149, 150) from the program's resources; empty for
    /// another number.
    static QString builtInLanguageText(int resourceNumber);

private:
    /// Paths of the *.ini files of the Language folder, sorted by file name.
    QStringList languageFiles() const;
    static IniDocument readLanguageFile(const QString& path);
    /// The name asked for, or the stored one (default "English") when it is empty.
    QString wantedLanguage(const QString& name) const;
    /// Whether a language file's texts name that language.
    static bool namesLanguage(const IniDocument& doc, const QString& wanted);
    /// Makes wanted the current language and, when matchedPath is not empty, matched its texts.
    bool useLanguage(const QString& wanted, const QString& matchedPath, IniDocument matched, bool remember);

    QString m_folder;
    mutable QMutex m_mutex;
    QString m_languageFile;
    QString m_languageName;
    IniDocument m_texts;
};

} // namespace kq
