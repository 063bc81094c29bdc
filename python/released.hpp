// Long native work run without the interpreter lock, so that other Python
// threads go on meanwhile, and stoppable from Python.
//
// The work runs on a thread of its own and is given a flag to look at every
// few milliseconds; once the flag reads true it ends early (a fit keeps what
// it recorded, a summary throws Cancelled).  The calling thread waits without
// the lock and takes it back every `interval` to run Python's signal handlers
// and the caller's `poll`, which may ask the work to stop; once more when
// the work has ended.
//
// Interpreter shutdown: the module's exit handler (registered at import,
// run by the interpreter after it has joined its non-daemon threads) raises
// every running work's flag and waits for the work to end, so that no native
// thread computes while the process exits.  A calling thread that finds the
// interpreter shutting down never takes the lock back: it waits for its work
// and then for ever, holding nothing, as the interpreter's own daemon
// threads do; the process exits around it.  Should the interpreter end the
// thread while it takes the lock back (the interpreter ends a daemon thread
// that way once finalisation has begun), the thread unwinds through frames
// that let it: no destructor here takes the lock, and the work is told to
// stop.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <cxxabi.h>

namespace rankgroups {

// The native work under way from Python, and whether the interpreter is
// shutting down.  Never destroyed: threads may still look at it while the
// process exits.
class RunningWork {
public:
    static RunningWork& get() {
        static RunningWork* const instance = new RunningWork();
        return *instance;
    }

    // A piece of work begins; false when the interpreter is shutting down
    // (it must then not run).
    bool enter() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (shutting_down_) return false;
        ++running_;
        return true;
    }

    void leave() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }

    bool shutting_down() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return shutting_down_;
    }

    // From the exit handler, without the interpreter lock: no new work
    // starts, and the running work, told to stop by its waiting threads
    // within one interval, is awaited (at most `limit`, against work that
    // would not stop).
    void shut_down(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        shutting_down_ = true;
        idle_.wait_for(lock, limit, [this] { return running_ == 0; });
    }

private:
    RunningWork() = default;
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    bool shutting_down_ = false;
};

namespace detail {

// What the work's thread and the waiting thread share; held by both, so
// that either may be the last to let go.
template <class Result>
struct ReleasedState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Result> value;
    std::exception_ptr error;
    std::atomic<bool> stop{false};
};

// Raises the work's flag when the waiting thread leaves, however it leaves.
template <class Result>
struct StopOnLeaving {
    ReleasedState<Result>& state;
    ~StopOnLeaving() { state.stop = true; }
};

// The work's thread, joined once the work is done so that no thread of it
// outlives the call; let go (never std::terminate) should the waiting
// thread be ended before.
struct WorkThread {
    std::thread thread;
    ~WorkThread() {
        if (thread.joinable()) thread.detach();
    }
};

[[noreturn]] inline void wait_for_ever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

inline bool interpreter_ending() { return RunningWork::get().shutting_down() || Py_IsFinalizing(); }

}  // namespace detail

// Runs work(stop) (stop: const std::atomic<bool>&) as described above and
// returns its result, or rethrows what it threw.  poll() runs with the lock
// held; it returns true to stop the work, or throws to stop it and have the
// error raised once the work has ended.  With stopped_at_start the flag is
// raised before the work starts.  `what` names the work in the messages.
template <class Result, class Work, class Poll>
Result run_released(const char* what, Work work, Poll poll, std::chrono::milliseconds interval,
                    bool stopped_at_start = false) {
    using State = detail::ReleasedState<Result>;
    auto state = std::make_shared<State>();
    state->stop = stopped_at_start;
    if (!RunningWork::get().enter()) throw std::runtime_error(std::string(what) + ": the interpreter is shutting down");
    detail::WorkThread worker;
    try {
        worker.thread = std::thread([state, work = std::move(work)]() mutable {
            try {
                Result value = work(static_cast<const std::atomic<bool>&>(state->stop));
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->value.emplace(std::move(value));
            } catch (...) {
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
            }
            state->finished.notify_all();
            RunningWork::get().leave();
        });
    } catch (const std::system_error& e) {
        RunningWork::get().leave();
        throw std::runtime_error(std::string(what) + ": could not start a thread: " + e.what());
    }
    const detail::StopOnLeaving<Result> stop_on_leaving{*state};

    auto wait = [&state](std::chrono::milliseconds period) {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->finished.wait_for(lock, period, [&state] { return state->done; });
    };
    // At interpreter exit: the work stops, its thread is joined, and this
    // thread, which may not take the interpreter lock again, waits for ever.
    auto end_in_shutdown = [&] {
        state->stop = true;
        while (!wait(interval)) {
        }
        worker.thread.join();
        detail::wait_for_ever();
    };
    std::exception_ptr raised;
    PyThreadState* saved = PyEval_SaveThread();
    for (;;) {
        const bool done = wait(interval);
        if (detail::interpreter_ending()) end_in_shutdown();
        if (done) break;
        PyEval_RestoreThread(saved);
        try {
            if (poll()) state->stop = true;
        } catch (abi::__forced_unwind&) {
            throw;  // the interpreter ends this thread: let it unwind
        } catch (...) {
            raised = std::current_exception();
            state->stop = true;
        }
        saved = PyEval_SaveThread();
        if (raised) {
            while (!wait(interval)) {
                if (detail::interpreter_ending()) end_in_shutdown();
            }
            break;
        }
    }
    worker.thread.join();
    if (detail::interpreter_ending()) detail::wait_for_ever();
    PyEval_RestoreThread(saved);
    // One last look, so that the caller sees the final counts (and a signal
    // that came at the very end).
    if (!raised) poll();
    if (raised) std::rethrow_exception(raised);
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->value);
}

}  // namespace rankgroups
