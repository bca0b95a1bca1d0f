#include "interrupt.h"

#include <atomic>
#include <pthread.h>

namespace {

// Read by every thread of a conversion; a lock-free atomic may be written by
// a signal handler.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs a lock-free flag");
const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];

extern "C" void recordSignal(int signal) {
    caughtSignal = signal;
}

} // namespace

InterruptScope::InterruptScope() {
    caughtSignal = 0;
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal interrupts a blocking read, write or open at
    // once, so that the conversion notices it.
    action.sa_flags = 0;
    for (int i = 0; i < 3; ++i) {
        sigaction(interruptSignals[i], nullptr, &previousActions[i]);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (previousActions[i].sa_handler != SIG_IGN) {
            sigaction(interruptSignals[i], &action, nullptr);
        }
    }
}

InterruptScope::~InterruptScope() {
    for (int i = 0; i < 3; ++i) {
        sigaction(interruptSignals[i], &previousActions[i], nullptr);
    }
}

int interruptSignal() {
    return caughtSignal.load();
}

BlockedInterrupts::BlockedInterrupts() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : interruptSignals) {
        sigaddset(&blocked, signal);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

BlockedInterrupts::~BlockedInterrupts() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
