/*
 * Keeps the current language and looks up the texts shown to the user, reading INI language files
 * from the Language folder. The constructor makes sure Setting.ini exists, then selects the stored
 * language. selectLanguage() and selectLanguageFile() both end in useLanguage(), the one place
 * that changes the name, the file and the texts, under m_mutex; lookups copy out under the same
 * lock. Files are decoded according to their byte-order mark and written as UTF-16LE with CRLF.
 * installBuiltInLanguages() seeds an empty folder from the compiled-in resources.
 */
#include "settings/CMultiLanguage.h"
#include "settings/SaveFile.h"

#include "settings/SettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcLanguage, "kq.language")

namespace kq {

CMultiLanguage::CMultiLanguage(const QString& folder) : m_folder(QDir::cleanPath(folder))
{
    const SettingsStore settings(settingsPath());
    if (!settings.exists())
        settings.write(QStringLiteral("Setting"), QStringLiteral("Language"), QStringLiteral("English"));
    // An empty name makes wantedLanguage() read Setting.ini, and remember writes that name back.
    selectLanguage(QString());
}

namespace {

// Unpaired surrogates from a broken UTF-16 file become U+FFFD, so that nothing later has to cope
// with invalid text.
QString replaceLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

} // namespace

QString CMultiLanguage::decodeLanguageFile(const QByteArray& bytes)
{
    // Only the UTF-16 results get the surrogate pass; the UTF-8 decoder already replaces invalid
    // sequences itself.
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return replaceLoneSurrogates(d.decode(bytes.mid(2)));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return replaceLoneSurrogates(d.decode(bytes.mid(2)));
    }
    QStringDecoder d(QStringDecoder::Utf8);
    return d.decode(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

QByteArray CMultiLanguage::encodeLanguageFile(const QString& text)
{
    // The alternation tries "\r\n" before a lone "\r", so an existing CRLF is not doubled:
    // "a\nb\r\n" becomes "a\r\nb\r\n".
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QString crlf = text;
    crlf.replace(lineBreak, QStringLiteral("\r\n"));
    QByteArray out("\xFF\xFE", 2);
    out.reserve(2 + crlf.size() * 2);
    for (const QChar c : std::as_const(crlf)) {
        const char16_t u = c.unicode();
        // Each UTF-16 unit is written low byte first; a character outside the BMP is already two
        // units in a QString and so comes out as its surrogate pair.
        out.append(char(u & 0xFF));
        out.append(char(u >> 8));
    }
    return out;
}

IniDocument CMultiLanguage::parseLanguageFile(const QByteArray& bytes)
{
    return IniDocument(decodeLanguageFile(bytes));
}

IniDocument CMultiLanguage::readLanguageFile(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty document, which names no language, so selection passes
    // over it.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return parseLanguageFile(f.readAll());
}

QStringList CMultiLanguage::languageFiles() const
{
    // The suffix is checked here rather than by a name filter of QDir, which compiles a regular
    // expression on every listing.
    QStringList paths;
    QDirIterator it(languageFolder(), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        // The suffix is matched without regard to case, so "English.INI" is listed too.
        if (it.fileName().endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
            paths << path;
    }
    // By file name, letter case counting, as QDir::Name sorts.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        // Only the part after the last slash is compared; with no slash, -1 + 1 starts at 0. The
        // comparison is by UTF-16 unit, so "1.English" sorts before "2.Simplified Chinese".
        return QStringView(a).sliced(a.lastIndexOf(QLatin1Char('/')) + 1) <
               QStringView(b).sliced(b.lastIndexOf(QLatin1Char('/')) + 1);
    });
    return paths;
}

QString CMultiLanguage::wantedLanguage(const QString& name) const
{
    if (!name.isEmpty())
        return name;
    return SettingsStore(settingsPath())
        .read(QStringLiteral("Setting"), QStringLiteral("Language"), QStringLiteral("English"));
}

bool CMultiLanguage::namesLanguage(const IniDocument& doc, const QString& wanted)
{
    const QString name =
        cutText(doc.value(QStringLiteral("Setting"), QStringLiteral("Language")), kMaxSettingLength);
    // A file without a Language key never matches, even when the wanted name is empty.
    return !name.isEmpty() && name == wanted;
}

namespace {

// The built-in languages as a command line names them: the name in their file, an ASCII name and
// a locale code.
struct LanguageWords
{
    const char16_t* fileName;
    const char* asciiName;
    const char* localeCode;
};
constexpr LanguageWords kLanguageWords[] = {
    {u"English", "English", "en"},
    {u"\u7B80\u4F53\u4E2D\u6587", "SimplifiedChinese", "zh_CN"},
    {u"\u7E41\u9AD4\u4E2D\u6587", "TraditionalChinese", "zh_TW"},
};

} // namespace

QString CMultiLanguage::builtInLanguageName(const QString& asked)
{
    QString code = asked;
    // Only the locale-code test uses the copy with '_'; "zh-cn" becomes "zh_cn" and matches
    // "zh_CN".
    code.replace(QLatin1Char('-'), QLatin1Char('_'));
    for (const LanguageWords& w : kLanguageWords) {
        if (asked.compare(QLatin1String(w.asciiName), Qt::CaseInsensitive) == 0 ||
            code.compare(QLatin1String(w.localeCode), Qt::CaseInsensitive) == 0)
            return QString::fromUtf16(w.fileName);
    }
    // selectLanguage() relies on getting the same text back to tell that no built-in word matched.
    return asked;
}

QStringList CMultiLanguage::commandLineLanguageNames()
{
    QStringList names;
    for (const LanguageWords& w : kLanguageWords)
        names << QLatin1String(w.asciiName) << QLatin1String(w.localeCode);
    return names;
}

QString CMultiLanguage::unknownLanguageMessage(const QString& asked) const
{
    // The names the files give come first, then each command-line word not already among them.
    QStringList names = enumerateLanguages();
    for (const QString& n : commandLineLanguageNames()) {
        if (!names.contains(n))
            names << n;
    }
    return QStringLiteral("no language named '%1' (available: %2)")
        .arg(asked, names.join(QStringLiteral(", ")));
}

bool CMultiLanguage::selectLanguage(const QString& name, bool remember)
{
    const QString wanted = wantedLanguage(name);
    const QStringList paths = languageFiles();
    // Every parsed file is kept, so the built-in-name pass below reads none of them again; the
    // first match in file-name order wins.
    std::vector<std::pair<QString, IniDocument>> docs;
    docs.reserve(std::size_t(paths.size()));
    for (const QString& path : paths) {
        IniDocument doc = readLanguageFile(path);
        if (namesLanguage(doc, wanted))
            return useLanguage(wanted, path, std::move(doc), remember);
        docs.emplace_back(path, std::move(doc));
    }
    // No file bears that very name: a built-in language's ASCII name or locale code names it.
    const QString builtIn = builtInLanguageName(wanted);
    // On a match, the file's own name is stored, not the word asked for, so "zh_CN" is remembered
    // as the Chinese name.
    if (builtIn != wanted) {
        for (auto& [path, doc] : docs) {
            if (namesLanguage(doc, builtIn))
                return useLanguage(builtIn, path, std::move(doc), remember);
        }
    }
    // With no match, wanted still becomes the name (and is stored when remember is set), while the
    // previous texts stay in use; the result is false.
    return useLanguage(wanted, QString(), IniDocument(), remember);
}

bool CMultiLanguage::selectLanguageFile(const QString& path, const QByteArray& bytes, const QString& name,
                                        bool remember)
{
    const QString wanted = wantedLanguage(name);
    IniDocument doc = parseLanguageFile(bytes);
    // An empty path never matches, even when the bytes name the wanted language.
    const bool matches = !path.isEmpty() && namesLanguage(doc, wanted);
    return useLanguage(wanted, matches ? path : QString(), matches ? std::move(doc) : IniDocument(),
                       remember);
}

bool CMultiLanguage::useLanguage(const QString& wanted, const QString& matchedPath, IniDocument matched,
                                 bool remember)
{
    {
        QMutexLocker lock(&m_mutex);
        m_languageName = wanted;
        if (!matchedPath.isEmpty()) {
            m_languageFile = matchedPath;
            m_texts = std::move(matched);
        }
    }
    // Setting.ini is written after the lock is released, so file I/O does not hold up lookups.
    if (remember)
        SettingsStore(settingsPath()).write(QStringLiteral("Setting"), QStringLiteral("Language"), wanted);
    if (matchedPath.isEmpty())
        qCInfo(lcLanguage) << "no language file for" << wanted;
    return !matchedPath.isEmpty();
}

QStringList CMultiLanguage::enumerateLanguages() const
{
    QStringList names;
    for (const QString& path : languageFiles()) {
        // Each call reads every file again; names longer than 99 characters are cut.
        const QString n = readLanguageFile(path).value(QStringLiteral("Setting"), QStringLiteral("Language"));
        if (!n.isEmpty())
            names << cutText(n, 99);
    }
    return names;
}

QString CMultiLanguage::builtInLanguageText(int resourceNumber)
{
    // Gives an empty text for an unknown number and also for a resource that cannot be opened.
    for (const BuiltInLanguage& b : kBuiltInLanguages) {
        if (b.resourceNumber != resourceNumber)
            continue;
        QFile res(QString::fromLatin1(b.resourcePath));
        if (res.open(QIODevice::ReadOnly))
            return decodeLanguageFile(res.readAll());
        // The files are compiled in, so this is a broken build rather than a user's problem.
        qCWarning(lcLanguage) << "built-in language file missing:" << b.resourcePath;
    }
    return {};
}

bool CMultiLanguage::extractLanguage(int resourceNumber, const QString& name)
{
    QString text = builtInLanguageText(resourceNumber);
    // Without the resource, the file written names its language by the name given here, such as
    // "1.English".
    if (text.isEmpty())
        text = QStringLiteral("[Setting]\nLanguage=") + name + QLatin1Char('\n');

    QDir().mkpath(languageFolder());
    const QString path = languageFolder() + QLatin1Char('/') + name + QLatin1String(".ini");
    QString error;
    // On failure, replaceFile() fills error with the message given; it is logged and false is
    // returned.
    if (!replaceFile(path, encodeLanguageFile(text),
                     QStringLiteral("cannot write the language file %1").arg(path), &error)) {
        qCWarning(lcLanguage).noquote() << error;
        return false;
    }
    return true;
}

bool CMultiLanguage::installBuiltInLanguages()
{
    // Any file that names a language stops the install, so existing files are never overwritten.
    if (!enumerateLanguages().isEmpty())
        return false;
    // Each extraction's result is ignored; English is selected afterwards whether or not its file
    // was written.
    for (const BuiltInLanguage& b : kBuiltInLanguages)
        extractLanguage(b.resourceNumber, QString::fromLatin1(b.fileName));
    selectLanguage(QStringLiteral("English"));
    return true;
}

QString CMultiLanguage::languageString(const QString& section, const QString& key, const QString& def) const
{
    bool found = false;
    QString text;
    {
        QMutexLocker lock(&m_mutex);
        // found tells a key that is present with an empty value, which is shown as empty, from a
        // missing key, which gives def.
        text = m_texts.value(section, key, &found);
    }
    return shownText(found ? text : def);
}

QString CMultiLanguage::shownText(const QString& stored)
{
    QString text = cutText(stored, kMaxSettingLength);
    // The cut happens first, so its length counts each stored backslash-n as two characters.
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return text;
}

QString CMultiLanguage::languageName() const
{
    QMutexLocker lock(&m_mutex);
    return m_languageName;
}

QString CMultiLanguage::languageFile() const
{
    QMutexLocker lock(&m_mutex);
    return m_languageFile;
}

} // namespace kq
