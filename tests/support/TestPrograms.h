#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

namespace kq::test {

/// The folder of the built programs and device.dat; a non-empty KQ_BIN_DIR overrides the build's.
QString binDir();
/// The top of the source tree (language files, chip list); a non-empty KQ_SOURCE_DIR overrides it.
QString sourceDir();

/// Real time a run of a program may take unless the test says otherwise.
inline constexpr int kRunTimeoutMs = 15000;

/// What one run of a program did.
struct RunResult
{
    bool finished = false; ///< false: killed after its time-out
    int exitCode = -1;     ///< -1 when it crashed or was killed
    QString out;
    QString err;
    qint64 elapsedMs = 0;
};

/// Exit code, stdout and stderr, for a failure message.
std::ostream& operator<<(std::ostream& os, const RunResult& r);

/// Runs a program in workingDir with no input to its end, at most timeoutMs; a run that does not
/// start or does not end (it is then killed) is a test failure.
RunResult runProgram(const QString& program, const QStringList& args, const QString& workingDir,
                     int timeoutMs = kRunTimeoutMs);

/// The lines of a --trace file, each without the time stamp it starts with ("+1500 ").
QStringList traceLines(const QByteArray& trace);

} // namespace kq::test
