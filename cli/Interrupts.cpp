#include "cli/Interrupts.h"

#include "link/CancelToken.h"

#include <atomic>
#include <csignal>

namespace kq::cli {
namespace {

std::atomic<CancelToken*> g_token{nullptr};
volatile std::sig_atomic_t g_signal = 0;
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

extern "C" void onInterrupt(int sig)
{
    if (g_signal != 0) {
        // The second one: do what the user expects of it, now.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    g_signal = sig;
    // Only a lock-free atomic store: safe in a signal handler.
    if (CancelToken* token = g_token.load())
        token->request();
}

} // namespace

InterruptGuard::InterruptGuard(CancelToken& token)
{
    g_signal = 0;
    g_token = &token;
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

InterruptGuard::~InterruptGuard()
{
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    g_token = nullptr;
}

int InterruptGuard::signal()
{
    return g_signal;
}

int InterruptGuard::exitStatus()
{
    return 128 + int(g_signal);
}

} // namespace kq::cli
