#pragma once

#include <QString>

namespace kq {

class CMultiLanguage;

/// The English text of an IDS_ key of section SPECIAL_STRING, as the built-in English language
/// file holds it and languageString would show it; empty for unknown keys. Any thread.
QString englishText(const char* key);

/// The text of an IDS_ key of section SPECIAL_STRING: from texts when given (default empty, as
/// for every lookup), otherwise the English text. Without a language object (tests, a program
/// folder whose Language folder cannot be written) the English texts stand in.
QString specialString(const CMultiLanguage* texts, const char* key);

} // namespace kq
