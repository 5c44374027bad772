#include "settings/SpecialStrings.h"

#include "settings/CMultiLanguage.h"

#include <cstring>

namespace kq {
namespace {

struct EnglishEntry
{
    const char* key;
    const char* text;
};

// The English texts, used when no language file is at hand (tests, a program folder without a
// Language folder that cannot be written).
constexpr EnglishEntry kEnglish[] = {
    {"IDS_IDLEMESSAGE", "Ready.."},
    {"IDS_WAITFORCON", "Waiting for connection.."},
    {"IDS_TIMEOUT", "Timeout!"},
    {"IDS_ELAPSED_TIME", "Elapsed Time"},
    {"IDS_CHECKSUM", "Checksum"},
    {"IDS_ERASE", "Erasing.."},
    {"IDS_WRITE", "Writting.."},
    {"IDS_READ", "Reading.."},
    {"IDS_VERIFY", "Verifying.."},
    {"IDS_SUCCESS", "Congratulation"},
    {"IDS_FAIL", "Error"},
    {"IDS_DEVICE_OK", "Device is connected!"},
    {"IDS_DEVICE_NC", "Device is not connected!"},
    {"IDS_UPDATEFW_SUCCESS", "Update firmware successful!"},
    {"IDS_UPDATEFW_FAIL", "Update firmware fail!"},
    {"IDS_AUTO_SUCCESS", "Program successful!"},
    {"IDS_AUTO_FAIL", "Operation fail!"},
    {"IDS_ERASE_SUCCESS", "Erase successful!"},
    {"IDS_ERASE_FAIL", "Erase fail!"},
    {"IDS_WRITE_SUCCESS", "Write successful!"},
    {"IDS_WRITE_FAIL", "Write fail!"},
    {"IDS_READ_SUCCESS", "Read successful!"},
    {"IDS_READ_FAIL", "Read fail!"},
    {"IDS_VERIFY_SUCCESS", "Verify successful!"},
    {"IDS_VERIFY_FAIL", "Verify fail!"},
    {"IDS_SELF_CHECK_SUCCESS", "Self Check successful!"},
    {"IDS_SELF_CHECK_FAIL", "Self Check fail!"},
    {"IDS_UNRECOGNIZED_ID", "Unrecognized chip model!"},
    {"IDS_ID_INFO", "Manufacturer ID: 0x%X\nDevice ID: 0x%X"},
    {"IDS_OPTION_OPERATION_PAGE", "Auto Program"},
    {"IDS_OPTION_HEXEDIT_PAGE", "Edit"},
    {"IDS_OPTION_OTHER_PAGE", "Other"},
};

} // namespace

QString englishText(const char* key)
{
    for (const EnglishEntry& e : kEnglish) {
        if (std::strcmp(e.key, key) == 0)
            return QString::fromUtf8(e.text);
    }
    return {};
}

QString specialString(const CMultiLanguage* texts, const char* key)
{
    if (!texts)
        return englishText(key);
    return texts->languageString(QStringLiteral("SPECIAL_STRING"), QString::fromLatin1(key));
}

} // namespace kq
