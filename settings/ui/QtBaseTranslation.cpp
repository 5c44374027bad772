/*
 * Maps a language file's name to a Qt locale and installs Qt's own qtbase translation for it. At
 * most one such translator is installed at a time: it is held in function statics, and any earlier
 * one is removed before a new one is loaded.
 */
#include "settings/ui/QtBaseTranslation.h"
#include "settings/CMultiLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace kq {

QString localeForLanguage(const QString& languageName)
{
    const QString name = languageName.trimmed();
    // The Chinese names are checked first because the generic search below yields only a language
    // code, which cannot tell the two scripts apart.
    if (name == QStringLiteral("简体中文"))
        return QStringLiteral("zh_CN");
    if (name == QStringLiteral("繁體中文"))
        return QStringLiteral("zh_TW");
    if (name.isEmpty() || name.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0)
        return QString();
    const QList<QLocale> all =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // The first locale whose native language name matches wins.
    for (const QLocale& locale : all) {
        if (locale.nativeLanguageName().compare(name, Qt::CaseInsensitive) == 0)
            return QLocale::languageToCode(locale.language());
    }
    return QString();
}

QString applyQtBaseTranslation(const CMultiLanguage& texts)
{
    static std::unique_ptr<QTranslator> installed;
    static QString installedLocale;

    const QString locale = localeForLanguage(texts.languageName());
    // Asking again for the installed locale reloads nothing. English after English returns empty
    // at once.
    if (locale == installedLocale)
        return installedLocale;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
        installedLocale.clear();
    }
    // The old translator is already gone at this point, so a failed load leaves Qt in English. The
    // failed locale is not remembered, so the next call tries it again.
    if (locale.isEmpty())
        return QString();
    auto translator = std::make_unique<QTranslator>();
    // This looks for files such as qtbase_de.qm in Qt's translations folder.
    if (!translator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return QString();
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    installedLocale = locale;
    return installedLocale;
}

} // namespace kq
