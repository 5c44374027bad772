#pragma once

namespace kq {
class CancelToken;
}

namespace kq::cli {

/// Ctrl+C and SIGTERM while a command drives the programmer: the first one asks the running
/// operation to stop through the device thread's cancel token (the command then ends as
/// cancelled, with exit status 128 + the signal); a second one ends the program at once, as
/// the default action would. Outside its scope the signals keep their default action.
class InterruptGuard
{
public:
    explicit InterruptGuard(CancelToken& token);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    /// The signal that arrived first, or 0.
    static int signal();
    /// 128 + signal(): 130 for Ctrl+C, 143 for SIGTERM.
    static int exitStatus();
};

} // namespace kq::cli
