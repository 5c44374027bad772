#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

namespace kq {

class CMultiLanguage;

/// The built-in English text of a key of section SPECIAL_STRING that the programmer link shows;
/// empty for a key the link does not use.
QString englishLinkText(const char* key);

/// The text of a key of section SPECIAL_STRING: from the language when one is given (default
/// empty, as for every composed text), otherwise the built-in English text.
QString linkText(const CMultiLanguage* texts, const char* key);

/// Fills a message pattern that came from a language file. Only "%X", "%x", "%d", "%u" and "%%"
/// are understood, each taking the next number in order; anything else stays as written. The
/// pattern is user-editable data, so it is never handed to printf.
QString formatNumbers(const QString& pattern, std::initializer_list<std::uint32_t> numbers);

} // namespace kq
