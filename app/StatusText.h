#pragma once

#include "app/OperationCodes.h"
#include "settings/SpecialStrings.h"

#include <QString>

#include <cstdint>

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

/// The SPECIAL_STRING key of a status code, or nullptr for codes without a text.
const char* statusKey(StatusCode code);

/// The status pane text of a code: its language text, followed for the timed codes by
/// " [" + "Elapsed Time" text + formatElapsed + "]". Empty for codes without a text.
QString statusText(StatusCode code, std::uint32_t elapsedMs, const CMultiLanguage* texts);

/// Success when the code has the Success bit, Failure when it has the Fail bit, otherwise None.
ResultSound soundFor(StatusCode code);


} // namespace kq
