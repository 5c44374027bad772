#include "app/StatusText.h"

#include "settings/SpecialStrings.h"


namespace kq {
namespace {

struct StatusEntry
{
    StatusCode code;
    const char* key;
    bool timed;
};

constexpr StatusEntry kStatusTable[] = {
    {0x01, "IDS_DEVICE_NC", false},       {0x02, "IDS_DEVICE_OK", false},
    {0x04, "IDS_TIMEOUT", false},         {0x28, "IDS_AUTO_SUCCESS", true},
    {0x30, "IDS_AUTO_FAIL", false},       {0x48, "IDS_ERASE_SUCCESS", true},
    {0x50, "IDS_ERASE_FAIL", false},      {0x88, "IDS_WRITE_SUCCESS", true},
    {0x90, "IDS_WRITE_FAIL", false},      {0x108, "IDS_READ_SUCCESS", true},
    {0x110, "IDS_READ_FAIL", false},      {0x208, "IDS_VERIFY_SUCCESS", true},
    {0x210, "IDS_VERIFY_FAIL", false},    {0x408, "IDS_SELF_CHECK_SUCCESS", false},
    {0x410, "IDS_SELF_CHECK_FAIL", false},
};

} // namespace

QString formatElapsed(std::uint32_t ms)
{
    const std::uint32_t hours = ms / 3600000;
    const std::uint32_t minutes = (ms % 3600000) / 60000;
    const std::uint32_t seconds = (ms % 60000) / 1000;
    const std::uint32_t hundredths = (ms % 1000) / 10;
    return QStringLiteral(": %1:%2'%3\"%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(hundredths, 2, 10, QLatin1Char('0'));
}

const char* statusKey(StatusCode code)
{
    for (const StatusEntry& e : kStatusTable) {
        if (e.code == code)
            return e.key;
    }
    return nullptr;
}

QString statusText(StatusCode code, std::uint32_t elapsedMs, const CMultiLanguage* texts)
{
    for (const StatusEntry& e : kStatusTable) {
        if (e.code != code)
            continue;
        QString text = specialString(texts, e.key);
        if (e.timed)
            text += QLatin1String(" [") + specialString(texts, "IDS_ELAPSED_TIME") + formatElapsed(elapsedMs) +
                    QLatin1Char(']');
        return text;
    }
    return {};
}

ResultSound soundFor(StatusCode code)
{
    if (code & bits(OperationResult::Success))
        return ResultSound::Success;
    if (code & bits(OperationResult::Fail))
        return ResultSound::Failure;
    return ResultSound::None;
}

} // namespace kq
