#pragma once

#include <QString>

namespace kq {

class CMultiLanguage;

/// The Qt locale name (zh_CN, de, ...) of a language as language files name it: the two Chinese
/// scripts by their names, other languages by the name Qt gives them in their own language
/// ("Deutsch", "español"), compared without regard to case. Empty when none matches (English too).
QString localeForLanguage(const QString& languageName);

/// Qt's own texts (the file dialog's buttons and labels, the standard buttons of message boxes)
/// in the current language: the qtbase translation of its locale, from Qt's translations folder.
/// A language without a locale, or one Qt has no translation for, leaves Qt's texts in English.
/// Returns the locale whose translation is now installed (empty: none).
QString applyQtBaseTranslation(const CMultiLanguage& texts);

} // namespace kq
