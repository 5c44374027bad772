/*
 * Builds the text lines the produce command prints and reads the operator's answer between parts.
 * partLine and summaryText format results; askForNext shows its prompt on standard error and reads
 * standard input one byte at a time.
 */
#include "cli/ProduceLines.h"

#include "app/ProductionRun.h"
#include "cli/CliContext.h"
#include "cli/Interrupts.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace kq::cli {
namespace {

QString resultWord(const PartOutcome& outcome)
{
    // A passed part is PASS whatever its result text says; any other result but "cancelled" is
    // FAIL.
    if (outcome.passed())
        return QStringLiteral("PASS");
    if (outcome.result == QLatin1String("cancelled"))
        return QStringLiteral("CANCELLED");
    return QStringLiteral("FAIL");
}

} // namespace

QString partLine(int number, const PartOutcome& outcome)
{
    QString line = QStringLiteral("part %1: %2").arg(number).arg(resultWord(outcome));
    if (outcome.serial)
        line += QStringLiteral(" serial ") + *outcome.serial;
    // Milliseconds become seconds with two decimals: 170 ms gives "(0.17 s)".
    line += QStringLiteral(" (%1 s)").arg(QString::number(double(outcome.realMs) / 1000.0, 'f', 2));
    if (!outcome.passed() && !outcome.text.isEmpty())
        line += QStringLiteral(": ") + outcome.text;
    return line;
}

QString summaryText(int parts, int passed, std::int64_t wallMs)
{
    // Cancelled parts fall into the failed count, since failed is parts minus passed.
    QString text = QStringLiteral("%1 %2, %3 passed, %4 failed")
                       .arg(parts)
                       .arg(parts == 1 ? QStringLiteral("part") : QStringLiteral("parts"))
                       .arg(passed)
                       .arg(parts - passed);
    if (parts > 0) {
        // The clock is held to at least 1 ms so the rate never divides by zero; 4 parts over
        // 7200000 ms give 2 parts/hour.
        const double hours = double(std::max<std::int64_t>(wallMs, 1)) / 3600000.0;
        text +=
            QStringLiteral(", yield %1 %, %2 parts/hour")
                .arg(QString::number(100.0 * passed / parts, 'f', 1), QString::number(parts / hours, 'f', 0));
    }
    return text;
}

NextAnswer askForNext(CliContext& ctx, const char* prompt)
{
    ctx.out.flush();
    ctx.err << prompt;
    ctx.err.flush();
    std::string line;
    for (;;) {
        // The wait has no timeout; any result other than Ready or Interrupted stops the run.
        const InterruptGuard::Wait wait = InterruptGuard::waitFor(STDIN_FILENO, POLLIN, -1);
        if (wait == InterruptGuard::Wait::Interrupted)
            return NextAnswer::Interrupted;
        if (wait != InterruptGuard::Wait::Ready)
            return NextAnswer::Stop;
        char c = 0;
        // Reading single bytes stops at the newline without taking anything after it.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return NextAnswer::Stop;
        if (c == '\n')
            break;
        line += c;
    }
    const QString answer = QString::fromStdString(line).trimmed();
    // Only "q" or "Q", after trimming, stops; an empty line asks for the next part.
    return answer.compare(QLatin1String("q"), Qt::CaseInsensitive) == 0 ? NextAnswer::Stop : NextAnswer::Next;
}

} // namespace kq::cli
