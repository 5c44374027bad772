#include "cli/Interrupts.h"

#include "link/CancelToken.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kq::cli {
namespace {

std::atomic<CancelToken*> g_token{nullptr};
volatile std::sig_atomic_t g_signal = 0;
// The self-pipe: the handler writes a byte, so a poll on the read end wakes whichever thread the
// kernel chose to run the handler on. -1 while no guard lives.
volatile std::sig_atomic_t g_wakeRead = -1;
volatile std::sig_atomic_t g_wakeWrite = -1;
struct sigaction g_oldInt;
struct sigaction g_oldTerm;
struct sigaction g_oldPipe;

extern "C" void onInterrupt(int sig)
{
    if (g_signal != 0) {
        // The second one: do what the user expects of it, now.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    g_signal = sig;
    // Only a lock-free atomic store and write(2): both safe in a signal handler.
    if (CancelToken* token = g_token.load())
        token->request();
    const int savedErrno = errno;
    if (g_wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

InterruptGuard::InterruptGuard(CancelToken& token)
{
    g_signal = 0;
    g_token = &token;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wakeRead = fds[0];
        g_wakeWrite = fds[1];
    }
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The library's blocking calls (USB, files) go on after the handler; every wait that must end
    // on a signal polls the self-pipe instead.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_oldPipe);
}

InterruptGuard::~InterruptGuard()
{
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
    g_token = nullptr;
    const int readEnd = g_wakeRead;
    const int writeEnd = g_wakeWrite;
    g_wakeRead = -1;
    g_wakeWrite = -1;
    if (readEnd >= 0) {
        ::close(readEnd);
        ::close(writeEnd);
    }
}

int InterruptGuard::signal()
{
    return g_signal;
}

int InterruptGuard::exitStatus()
{
    return 128 + int(g_signal);
}

InterruptGuard::Wait InterruptGuard::waitFor(int fd, short events, int timeoutMs)
{
    // The byte in the self-pipe stays there: once a signal came, every later wait ends at once.
    struct pollfd fds[2] = {{fd, events, 0}, {int(g_wakeRead), POLLIN, 0}};
    for (;;) {
        if (g_signal != 0)
            return Wait::Interrupted;
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (g_signal != 0 || (fds[1].revents & POLLIN))
            return Wait::Interrupted;
        if (n == 0)
            return Wait::TimedOut;
        if (fds[0].revents != 0)
            return Wait::Ready;
    }
}

} // namespace kq::cli
