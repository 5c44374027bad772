#pragma once

#include <QString>

#include <cstdint>

namespace kq {
struct PartOutcome;
}

namespace kq::cli {

class CliContext;

/// What produce prints for a part: "part N: PASS serial S (0.17 s)", with the reason after a
/// colon when the part did not pass. Not escaped for the terminal yet.
QString partLine(int number, const PartOutcome& outcome);

/// "N parts, P passed, F failed, yield Y %, R parts/hour", the rate over wallMs.
QString summaryText(int parts, int passed, std::int64_t wallMs);

enum class NextAnswer
{
    Next,
    Stop,
    Interrupted, ///< Ctrl+C or SIGTERM
};

/// On a terminal: shows prompt on standard error (standard output holds the results alone:
/// produce | tee parts.txt) and reads the answer line; q stops, and so does the end of the input
/// (nobody is left to place parts).
NextAnswer askForNext(CliContext& ctx, const char* prompt);

} // namespace kq::cli
