/*
 * Runs built programs from tests and reads what they produced. binDir and sourceDir prefer
 * environment variables over build-time defaults. runProgram starts a program with empty input,
 * waits under a time limit, and collects the exit code, output and elapsed time. traceLines strips
 * the time stamps from a trace file.
 */
#include "support/TestPrograms.h"

#include <QRegularExpression>

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

namespace kq::test {

QString binDir()
{
    const QString fromEnvironment = qEnvironmentVariable("KQ_BIN_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(KQ_TEST_BIN_DIR) : fromEnvironment;
}

QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("KQ_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(KQ_TEST_SOURCE_DIR) : fromEnvironment;
}

std::ostream& operator<<(std::ostream& os, const RunResult& r)
{
    return os << "exit " << r.exitCode << "\n--- stdout\n"
              << r.out.toStdString() << "--- stderr\n"
              << r.err.toStdString();
}

RunResult runProgram(const QString& program, const QStringList& args, const QString& workingDir,
                     int timeoutMs)
{
    RunResult r;
    QProcess process;
    process.setProgram(program);
    process.setWorkingDirectory(workingDir);
    process.setArguments(args);
    // With the null device as stdin, a program that reads input sees end of file at once instead
    // of hanging until the time-out.
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        ADD_FAILURE() << "cannot start " << program.toStdString() << ": "
                      << process.errorString().toStdString();
        return r;
    }
    // timeoutMs bounds starting and finishing separately, so a slow start plus a slow run can take
    // close to twice it in all.
    r.finished = process.waitForFinished(timeoutMs);
    if (!r.finished) {
        process.kill();
        // After the kill, a short wait reaps the process so that its status and any output already
        // written can still be read below.
        process.waitForFinished(5000);
        ADD_FAILURE() << "still running after " << timeoutMs
                      << " ms: " << args.join(QLatin1Char(' ')).toStdString();
    }
    r.elapsedMs = timer.elapsed();
    // A crash or a kill reports -1 rather than whatever exitCode() holds.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

QStringList traceLines(const QByteArray& trace)
{
    // Only a leading plus sign, digits and one space are removed, so "+1500 read" becomes "read".
    // A line without a stamp is kept as it is.
    static const QRegularExpression stamp(QStringLiteral("^\\+\\d+ "));
    QStringList lines;
    for (const QByteArray& line : trace.split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromLatin1(line).remove(stamp));
    }
    return lines;
}

} // namespace kq::test
