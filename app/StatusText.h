#pragma once

#include "app/OperationCodes.h"
#include "link/ChipDetection.h"
#include "link/Progress.h"
#include "settings/SpecialStrings.h"

#include <QString>

#include <cstdint>
#include <initializer_list>

namespace kq {

class CMultiLanguage;

/// The result sound a status code asks for.
enum class ResultSound
{
    None,
    Success,
    Failure,
};

/// Elapsed milliseconds as ": H:MM'SS\"hh" (hours, minutes, seconds, hundredths).
QString formatElapsed(std::uint32_t ms);

/// What a status text says beyond its code: where the first difference (or non-blank byte) is,
/// and how many bytes differ.
struct StatusDetail
{
    std::uint64_t address = 0;
    std::uint64_t count = 0;
};

/// The SPECIAL_STRING key of a status code, or nullptr for codes without a text. For an Auto
/// failure that names a difference, the key of its first part ("IDS_AUTO_FAIL").
const char* statusKey(StatusCode code);

/// The status pane text of a code: its language text, followed for the timed codes by
/// " [" + "Elapsed Time" text + formatElapsed + "]". Empty for codes without a text. A code
/// with Differs names detail's address (and count); one with Disconnected says after the failure
/// that the programmer was disconnected; an Auto sequence that stopped on such a step says so,
/// then what the step found. A cancelled erase says the chip is partly erased, a cancelled write
/// that it is partly written; any other cancel only that it was cancelled.
QString statusText(StatusCode code, std::uint32_t elapsedMs, const CMultiLanguage* texts,
                   const StatusDetail& detail = {});

/// Success when the code has the Success bit, Failure when it has the Fail bit, otherwise None
/// (a cancelled operation plays nothing).
ResultSound soundFor(StatusCode code);

/// The text that names a progress stage ("Erasing..", "Writting.."); empty for Idle.
QString stageText(ProgressStage stage, const CMultiLanguage* texts);

} // namespace kq
