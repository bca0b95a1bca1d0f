// Interruption of a conversion by SIGINT, SIGTERM or SIGHUP: the signals are
// recorded, never acted on in the handler, and every long step checks for a
// recorded signal.
#pragma once

#include <csignal>

// SIGINT, SIGTERM and SIGHUP are caught for the lifetime of one object of
// this class: the conversion driver holds one from the start of a conversion
// to its end. The handler only records the signal; the conversion's steps,
// its long loops and the wait for tar check for it (interruptSignal()). The
// destructor restores the previous dispositions on every way out; the
// recorded signal stays readable until the next object is made, so that the
// caller can turn it into the exit status. A signal the caller chose to
// ignore stays ignored. At most one object exists at a time, made and
// destroyed on the process's main thread.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The recorded signal number, or 0 when none arrived. Safe on any thread.
int interruptSignal();

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread for its lifetime,
// and restores the thread's previous mask when it goes. A thread started
// meanwhile inherits the blocked mask, so the signals are delivered to the
// main thread only; and a caller can check for a recorded signal and then
// wait without a gap, by waiting with previous() as the mask (ppoll).
class BlockedInterrupts {
  public:
    BlockedInterrupts();
    ~BlockedInterrupts();
    BlockedInterrupts(const BlockedInterrupts&) = delete;
    BlockedInterrupts& operator=(const BlockedInterrupts&) = delete;

    // The thread's mask before this object was made.
    const sigset_t& previous() const { return previous_; }

  private:
    sigset_t previous_;
};
