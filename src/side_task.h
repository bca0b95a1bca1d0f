// Work done on a second thread beside the caller's.
#pragma once

#include "interrupt.h"

#include <future>
#include <utility>

// Runs work, a callable that takes nothing and returns a Result, on a second
// thread, and hands its Result back by value from join(): the work shares
// nothing with the caller but what it captured, and the caller must leave
// that alone until join() returns. The thread is started with SIGINT,
// SIGTERM and SIGHUP blocked, so that they are always delivered to the main
// thread, where the conversion's waits are; the work sees a signal through
// interruptSignal(). Where no thread can be started, the work runs in
// join() instead, on the caller's thread. An exception of the work is thrown
// again by join(). The object waits for the work when it goes.
template <typename Result> class SideTask {
  public:
    template <typename Work> explicit SideTask(Work work) {
        const BlockedInterrupts blocked;
        result_ = std::async(std::launch::async | std::launch::deferred, std::move(work));
    }
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Waits for the work and returns its result; once only.
    Result join() { return result_.get(); }

  private:
    std::future<Result> result_;
};
