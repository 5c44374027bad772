#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

namespace kq {

class CMultiLanguage;

/// The English text of an IDS_ key of section SPECIAL_STRING, as the built-in English language
/// file holds it and languageString would show it; empty for unknown keys. Any thread.
QString englishText(const char* key);

/// The text of an IDS_ key of section SPECIAL_STRING: from texts when given (default empty, as
/// for every lookup), otherwise the English text. Without a language object (tests, a program
/// folder whose Language folder cannot be written) the English texts stand in.
QString specialString(const CMultiLanguage* texts, const char* key);

/// Fills a message pattern that came from a language file. Only "%X", "%x", "%d", "%u" and "%%"
/// are understood, each taking the next number in order, with an optional zero flag and width
/// ("%08X"); anything else stays as written. The pattern is user-editable data, so it is never
/// handed to printf.
QString formatNumbers(const QString& pattern, std::initializer_list<std::uint32_t> numbers);

/// Fills a text pattern from a language file: each "%s" in turn takes the next value, in one pass,
/// so a value that holds "%s" itself (a file name) is shown as it is. Surplus "%s" stay; surplus
/// values are left out.
QString fillTexts(const QString& pattern, const QStringList& values);

} // namespace kq
