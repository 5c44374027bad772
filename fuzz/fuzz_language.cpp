// Language files: decodeLanguageFile on any bytes, the file selected through CMultiLanguage from
// memory (and, for one input in kFolderShare, from a Language folder, which must agree), and
// languageString lookups on it.

#include "FuzzSupport.h"

#include "settings/CMultiLanguage.h"
#include "settings/IniDocument.h"
#include "settings/SettingsStore.h"

#include <QDir>

#include <memory>

using namespace kq;
using kq::fuzz::require;

namespace {

// The share of inputs that are also selected from a real file in the Language folder: listing the
// folder and reading the file costs several times the parse in memory.
constexpr unsigned kFolderShare = 16;

constexpr const char* kKeys[] = {"IDS_IDLEMESSAGE", "IDS_ID_INFO", "IDS_CHECKSUM", "IDS_WRITE", "Language"};

CMultiLanguage& language()
{
    static std::unique_ptr<CMultiLanguage> instance = [] {
        QDir(fuzz::scratchFolder()).mkpath(QStringLiteral("Language"));
        return std::make_unique<CMultiLanguage>(fuzz::scratchFolder());
    }();
    return *instance;
}

void checkLookup(const CMultiLanguage& lang, const QString& section, const QString& key)
{
    const QString def = QStringLiteral("default \\n text");
    const QString text = lang.languageString(section, key, def);
    require(text.size() <= kMaxSettingLength, "a lookup is longer than the limit");
    require(!fuzz::hasLoneSurrogate(text), "a lookup returned invalid UTF-16");
    require(!text.contains(QLatin1String("\\n")), "a lookup kept a backslash-n pair");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    language();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzz::rawBytes(data, size);
    const QString text = CMultiLanguage::decodeLanguageFile(bytes);
    require(!fuzz::hasLoneSurrogate(text), "a decoded language file holds invalid UTF-16");
    require(text.size() <= qsizetype(size), "a decoded file is longer than its bytes");

    // What the file says about itself decides whether it can be selected.
    const IniDocument doc(text);
    const QString name =
        cutText(doc.value(QStringLiteral("Setting"), QStringLiteral("Language")), kMaxSettingLength);

    CMultiLanguage& lang = language();
    const QString path = lang.languageFolder() + QLatin1String("/x.ini");
    const bool selected = lang.selectLanguageFile(path, bytes, name, false);
    require(selected == !name.isEmpty(), "a named language file was not selected, or an unnamed one was");
    if (fuzz::sampled(data, size, kFolderShare)) {
        fuzz::writeFile(path, bytes);
        require(lang.selectLanguage(name, false) == selected, "the folder and the bytes select differently");
        for (const QString& listed : lang.enumerateLanguages())
            require(!fuzz::hasLoneSurrogate(listed) && listed.size() <= 99, "a language name is invalid");
    }

    for (const char* key : kKeys) {
        checkLookup(lang, QStringLiteral("SPECIAL_STRING"), QLatin1String(key));
        checkLookup(lang, QStringLiteral("Setting"), QLatin1String(key));
        if (selected) {
            bool found = false;
            const QString stored = doc.value(QStringLiteral("SPECIAL_STRING"), QLatin1String(key), &found);
            if (!found)
                require(lang.languageString(QStringLiteral("SPECIAL_STRING"), QLatin1String(key),
                                            QStringLiteral("d")) == QLatin1String("d"),
                        "a missing key did not give the default");
            else if (!stored.contains(QLatin1Char('\\')))
                require(lang.languageString(QStringLiteral("SPECIAL_STRING"), QLatin1String(key)) ==
                            cutText(stored, kMaxSettingLength),
                        "a lookup differs from the file");
        }
    }
    return 0;
}
