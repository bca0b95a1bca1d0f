// Interruption by SIGINT, SIGTERM and SIGHUP: the scope that records them
// and restores the dispositions before it, and the blocking of the three on
// one thread.
#include "interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <string>

namespace {

const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void ignoreSignal(int) {}

// The handler the signal has now.
void (*handlerOf(int signal))(int) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// Restores the disposition of a signal when it goes out of scope.
class DispositionGuard {
  public:
    DispositionGuard(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &previous_);
    }
    ~DispositionGuard() { sigaction(signal_, &previous_, nullptr); }
    DispositionGuard(const DispositionGuard&) = delete;
    DispositionGuard& operator=(const DispositionGuard&) = delete;

  private:
    int signal_;
    struct sigaction previous_ {};
};

// Each signal is recorded, not acted on; the disposition from before the
// scope is back after it, and the recorded signal stays readable until the
// next scope starts.
TEST(InterruptScope, RecordsEachSignalAndRestoresTheDispositionBefore) {
    for (const int signal : interruptSignals) {
        SCOPED_TRACE(signal);
        const DispositionGuard before(signal, ignoreSignal);
        {
            const InterruptScope scope;
            EXPECT_EQ(interruptSignal(), 0);
            EXPECT_NE(handlerOf(signal), ignoreSignal);
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_EQ(interruptSignal(), signal);
        }
        EXPECT_EQ(handlerOf(signal), ignoreSignal);
        EXPECT_EQ(interruptSignal(), signal);
    }
    { const InterruptScope fresh; }
    EXPECT_EQ(interruptSignal(), 0);
}

// A signal the caller ignores, as nohup does, stays ignored in the scope and
// is not recorded.
TEST(InterruptScope, IgnoredSignalStaysIgnored) {
    const DispositionGuard ignored(SIGHUP, SIG_IGN);
    {
        const InterruptScope scope;
        EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_EQ(interruptSignal(), 0);
    }
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
}

// Whether the calling thread blocks the signal.
bool blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

// The three signals are blocked for the object's lifetime; previous() is the
// mask from before, which comes back afterwards, a signal the thread already
// blocked among it.
TEST(BlockedInterrupts, BlocksTheThreeAndRestoresThePreviousMask) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTERM);
    sigset_t original;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &only, &original), 0);
    {
        const BlockedInterrupts blockedHere;
        for (const int signal : interruptSignals) {
            EXPECT_TRUE(blocked(signal)) << signal;
            EXPECT_EQ(sigismember(&blockedHere.previous(), signal), signal == SIGTERM) << signal;
        }
    }
    EXPECT_FALSE(blocked(SIGINT));
    EXPECT_TRUE(blocked(SIGTERM));
    EXPECT_FALSE(blocked(SIGHUP));
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &original, nullptr), 0);
}

} // namespace
