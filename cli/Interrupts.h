#pragma once

namespace kq {
class CancelToken;
}

namespace kq::cli {

/// Ctrl+C and SIGTERM while a command drives the programmer: the first one asks the running
/// operation to stop through the device thread's cancel token and wakes every wait of the command
/// line's own (waitFor), so the command then ends as cancelled, with exit status 128 + the signal;
/// a second one ends the program at once, as the default action would. While the guard lives,
/// SIGPIPE is ignored too: a reader that goes away must not end a chip operation half-way, so a
/// write into its pipe fails with EPIPE instead. Outside its scope the signals keep their default
/// action.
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

    enum class Wait
    {
        Ready,       ///< fd is ready for events
        Interrupted, ///< Ctrl+C or SIGTERM came (before or during the wait)
        TimedOut,
        Failed, ///< poll failed; errno says why
    };
    /// Waits until fd is ready for the poll events, a signal arrives or timeoutMs pass (-1: no
    /// limit). fd -1 is an interruptible sleep. Without a guard no signal is seen.
    static Wait waitFor(int fd, short events, int timeoutMs);
};

} // namespace kq::cli
