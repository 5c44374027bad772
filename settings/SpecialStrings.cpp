#include "settings/SpecialStrings.h"

#include "settings/CMultiLanguage.h"
#include "settings/IniDocument.h"

namespace kq {
namespace {

constexpr int kEnglishResource = 148;

// The built-in English language file is the one place the English texts are written; the
// fallback reads it rather than keeping a copy that could drift from it.
const IniDocument& builtInEnglish()
{
    // Parsed on first use. Worker threads ask for texts too: the initialisation of a function-local
    // static happens exactly once even when they race, and the document is only read afterwards.
    static const IniDocument english(CMultiLanguage::builtInLanguageText(kEnglishResource));
    return english;
}

} // namespace

QString englishText(const char* key)
{
    if (!key)
        return {};
    return CMultiLanguage::shownText(
        builtInEnglish().value(QStringLiteral("SPECIAL_STRING"), QString::fromLatin1(key)));
}

QString specialString(const CMultiLanguage* texts, const char* key)
{
    if (!texts)
        return englishText(key);
    return texts->languageString(QStringLiteral("SPECIAL_STRING"), QString::fromLatin1(key));
}

} // namespace kq
