#include "app/StatusText.h"

#include "settings/SpecialStrings.h"

#include <vector>

namespace kq {
namespace {

struct StatusEntry
{
    StatusCode code;
    const char* key;
    bool timed;
    /// Newer than language files a user may already have: shown in English rather than not at all.
    bool newer = false;
};

constexpr StatusCode kDiffers = bits(OperationResult::Differs);
constexpr StatusCode kUnsupported = bits(OperationResult::Unsupported);
constexpr StatusCode kFail = bits(OperationResult::Fail);
constexpr StatusCode kAutoBit = bits(OperationResult::AutoSequence);
constexpr StatusCode kDisconnected = bits(OperationResult::Disconnected);
constexpr StatusCode kNoChip = bits(OperationResult::NoChip);
/// The bits that say after a failure why it failed, each with its own text.
constexpr StatusCode kFailureWhy = kDisconnected | kNoChip;

constexpr StatusEntry kStatusTable[] = {
    {0x01, "IDS_DEVICE_NC", false},
    {0x02, "IDS_DEVICE_OK", false},
    {0x04, "IDS_TIMEOUT", false},
    {0x28, "IDS_AUTO_SUCCESS", true},
    {0x30, "IDS_AUTO_FAIL", false},
    {0x48, "IDS_ERASE_SUCCESS", true},
    {0x50, "IDS_ERASE_FAIL", false},
    {0x88, "IDS_WRITE_SUCCESS", true},
    {0x90, "IDS_WRITE_FAIL", false},
    {0x108, "IDS_READ_SUCCESS", true},
    {0x110, "IDS_READ_FAIL", false},
    {0x208, "IDS_VERIFY_SUCCESS", true},
    {0x210, "IDS_VERIFY_FAIL", false},
    {0x408, "IDS_SELF_CHECK_SUCCESS", false},
    {0x410, "IDS_SELF_CHECK_FAIL", false},
    {0x2210, "IDS_VERIFY_DIFF", false, true},
    {0x808, "IDS_BLANK_SUCCESS", true, true},
    {0x810, "IDS_BLANK_FAIL", false, true},
    {0x2810, "IDS_NOT_BLANK", false, true},
    {0x4810, "IDS_OPERATION_UNSUPPORTED", false, true},
    {0x10008, "IDS_COMPARE_SAME", true, true},
    {0x10010, "IDS_COMPARE_FAIL", false, true},
    {0x12010, "IDS_COMPARE_DIFF", false, true},
    {0x14010, "IDS_OPERATION_UNSUPPORTED", false, true},
};

/// An Auto sequence that stopped on a step which found a difference, could not run or lost the
/// programmer: the step's own code, whose text follows the sequence's.
bool autoStepDetail(StatusCode code, StatusCode* stepCode)
{
    if ((code & kAutoBit) == 0 || (code & kFail) == 0 ||
        (code & (kDiffers | kUnsupported | kFailureWhy)) == 0)
        return false;
    *stepCode = code & ~kAutoBit;
    return true;
}

const StatusEntry* findEntry(StatusCode code)
{
    for (const StatusEntry& e : kStatusTable) {
        if (e.code == code)
            return &e;
    }
    return nullptr;
}

bool isCancelledCode(StatusCode code)
{
    return (code & bits(OperationResult::Cancelled)) != 0;
}

/// A cancelled erase or write has changed part of the chip, and the user must know how: an erase
/// stopped half-way has left old bytes beside erased ones, a write new bytes beside old ones. A
/// cancelled read, verify, blank check or compare changed nothing on the chip.
const char* cancelledKey(StatusCode code)
{
    if (code & bits(OperationCode::Write))
        return "IDS_CANCELLED_PARTIAL";
    if (code & bits(OperationCode::Erase))
        return "IDS_CANCELLED_ERASE";
    return "IDS_CANCELLED";
}

/// A text newer than language files a user may already have: shown in English rather than not at all.
QString newerText(const CMultiLanguage* texts, const char* key)
{
    const QString text = specialString(texts, key);
    return text.isEmpty() ? englishText(key) : text;
}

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
    if (isCancelledCode(code))
        return cancelledKey(code);
    StatusCode step = 0;
    if (autoStepDetail(code, &step))
        return "IDS_AUTO_FAIL";
    const StatusEntry* e = findEntry(code & ~kFailureWhy);
    return e ? e->key : nullptr;
}

QString statusText(StatusCode code, std::uint32_t elapsedMs, const CMultiLanguage* texts,
                   const StatusDetail& detail)
{
    if (isCancelledCode(code))
        return newerText(texts, statusKey(code));
    StatusCode step = 0;
    if (autoStepDetail(code, &step)) {
        const QString stepText = statusText(step, elapsedMs, texts, detail);
        const QString autoText = specialString(texts, "IDS_AUTO_FAIL");
        return stepText.isEmpty() ? autoText : autoText + QLatin1Char(' ') + stepText;
    }
    if ((code & kFail) && (code & kDisconnected)) {
        // "Erase fail! The programmer was disconnected.": the failure, then why.
        const QString failText = statusText(code & ~kDisconnected, elapsedMs, texts, detail);
        const QString why = newerText(texts, "IDS_PROGRAMMER_DISCONNECTED");
        return failText.isEmpty() ? why : failText + QLatin1Char(' ') + why;
    }
    if ((code & kFail) && (code & kNoChip)) {
        // "Write fail! No chip answers in the socket...": the failure, then what the programmer said.
        const QString failText = statusText(code & ~kNoChip, elapsedMs, texts, detail);
        const QString why = newerText(texts, "IDS_NO_CHIP_ANSWERS");
        return failText.isEmpty() ? why : failText + QLatin1Char(' ') + why;
    }
    const StatusEntry* e = findEntry(code);
    if (!e)
        return {};
    QString text = specialString(texts, e->key);
    if (text.isEmpty() && e->newer)
        text = englishText(e->key);
    if (code & kDiffers) {
        // The count first where the text has one: "%u bytes differ, the first at 0x%08X".
        const bool counted = code & bits(OperationCode::Compare);
        text = counted ? formatNumbers(text, {std::uint32_t(detail.count), std::uint32_t(detail.address)})
                       : formatNumbers(text, {std::uint32_t(detail.address)});
    }
    if (e->timed)
        text += QLatin1String(" [") + specialString(texts, "IDS_ELAPSED_TIME") + formatElapsed(elapsedMs) +
                QLatin1Char(']');
    return text;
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

namespace kq {

QString stageText(ProgressStage stage, const CMultiLanguage* texts)
{
    switch (stage) {
    case ProgressStage::Idle:
        return {};
    case ProgressStage::Erase:
        return specialString(texts, "IDS_ERASE");
    case ProgressStage::Write:
    case ProgressStage::FirmwareWrite:
        return specialString(texts, "IDS_WRITE");
    case ProgressStage::Read:
        return specialString(texts, "IDS_READ");
    case ProgressStage::Verify:
    case ProgressStage::FirmwareVerify:
        return specialString(texts, "IDS_VERIFY");
    case ProgressStage::BlankCheck:
        return specialString(texts, "IDS_BLANK");
    case ProgressStage::Compare:
        return specialString(texts, "IDS_COMPARE");
    case ProgressStage::WaitForBootloader:
    case ProgressStage::WaitForRestart:
        return specialString(texts, "IDS_WAITFORCON");
    }
    return {};
}

} // namespace kq
