#pragma once
// Waiting on a call that must end by itself: the call runs on its own
// thread and the test waits for it with a deadline. A call still running at
// the deadline is a hang; the test cannot go on safely while that thread
// still uses what the test owns, so the process stops with a message (CTest
// reports the test as failed).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace tovi::testing {

template <class F>
std::invoke_result_t<F> finishes_within(std::chrono::seconds deadline, F&& call,
                                        const char* what = "the call") {
    using Result = std::invoke_result_t<F>;
    std::packaged_task<Result()> task(std::forward<F>(call));
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "%s was still running after %lld s: it hangs\n", what,
                     static_cast<long long>(deadline.count()));
        std::abort();
    }
    runner.join();
    return done.get();
}

}  // namespace tovi::testing
