// Work done on a second thread: its result by value, the signals its thread
// blocks while the caller's mask stays as it was, its exceptions, and the
// wait for it when the task goes.
#include "side_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SideTask, HandsTheResultBackByValue) {
    // A result that can only be moved comes back whole.
    SideTask<std::unique_ptr<std::string>> made(
        [] { return std::make_unique<std::string>("made on the side"); });
    const std::unique_ptr<std::string> result = made.join();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result, "made on the side");

    // The work has what it captured, a copy of the caller's input.
    std::vector<int> input = {1, 2, 3};
    SideTask<std::vector<int>> doubled([input] {
        std::vector<int> output;
        for (const int value : input) {
            output.push_back(2 * value);
        }
        return output;
    });
    input.clear();
    EXPECT_EQ(doubled.join(), (std::vector<int>{2, 4, 6}));
}

// The signals of 1 to SIGRTMAX that the calling thread blocks.
std::vector<int> blockedSignals() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::vector<int> blocked;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (sigismember(&mask, signal) == 1) {
            blocked.push_back(signal);
        }
    }
    return blocked;
}

// What the work saw of its thread.
struct SideThread {
    std::thread::id id;
    std::vector<int> blocked;
};

// The work runs on a thread of its own that blocks SIGINT, SIGTERM and SIGHUP,
// so that they reach the main thread only; the caller's own mask, whatever it
// blocks, is the same after the task was started.
TEST(SideTask, SideThreadBlocksTheInterruptingSignalsAndTheCallersMaskStays) {
    struct Case {
        const char* name;
        std::vector<int> callerBlocks;
    };
    const std::vector<Case> cases = {
        {"caller blocks none of them", {SIGUSR1}},
        {"caller blocks one of them", {SIGHUP, SIGUSR1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sigset_t callerMask;
        sigemptyset(&callerMask);
        for (const int signal : c.callerBlocks) {
            sigaddset(&callerMask, signal);
        }
        sigset_t original;
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &callerMask, &original), 0);
        const std::vector<int> before = blockedSignals();

        SideTask<SideThread> task([] {
            return SideThread{std::this_thread::get_id(), blockedSignals()};
        });
        EXPECT_EQ(blockedSignals(), before);
        const SideThread side = task.join();
        EXPECT_EQ(blockedSignals(), before);
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &original, nullptr), 0);

        EXPECT_NE(side.id, std::this_thread::get_id());
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            EXPECT_NE(std::find(side.blocked.begin(), side.blocked.end(), signal),
                      side.blocked.end())
                << signal;
        }
    }
}

// An exception of the work is thrown again by join(), on the caller's thread.
TEST(SideTask, ExceptionOfTheWorkComesOutOfJoin) {
    SideTask<int> failing([]() -> int { throw std::runtime_error("failed on the side"); });
    try {
        failing.join();
        ADD_FAILURE() << "join() returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "failed on the side");
    }

    SideTask<int> outOfMemory([]() -> int { throw std::bad_alloc(); });
    EXPECT_THROW(outOfMemory.join(), std::bad_alloc);
}

// A task that goes without join() waits for its work first: whatever the
// work refers to is never used after the task is gone.
TEST(SideTask, GoingAwayWaitsForTheWork) {
    std::atomic<bool> done{false};
    {
        const SideTask<bool> task([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
            return true;
        });
    }
    EXPECT_TRUE(done);
}

} // namespace
