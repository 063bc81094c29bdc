// The module function fit_backend: a complete fit from Python, with an
// optional progress line on standard error.  The interpreter lock is released
// while the chains run; Ctrl-C or the caller's stop event stops them, and the
// fit returns what they recorded.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "fit/fit.hpp"
#include "python/argument_table.hpp"
#include "python/arguments.hpp"
#include "python/fit_options.hpp"
#include "python/docstrings.hpp"
#include "python/released.hpp"
#include "python/registration.hpp"

namespace rankgroups {

namespace py = pybind11;
using namespace std::chrono_literals;

namespace {

// The line "Sampling progress: k/total (p%)" on standard error, redrawn in
// place on a thread of its own.  The chains only store the latest count and
// wake the thread, so they never wait for the terminal.
class ProgressDisplay {
public:
    explicit ProgressDisplay(int total) : total_(total), thread_([this] { run(); }) {}
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;
    ~ProgressDisplay() { finish(); }

    // Called from the chains' threads, possibly several at once.
    void report(int completed) {
        count_.store(completed);
        wake_.notify_one();
    }

    // Shows the last count, stops the thread and ends the line.
    void finish() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    void write_line(int count) const {
        // A fit with nothing to record is complete from the start.
        const double percent = total_ > 0 ? count * 100.0 / total_ : 100.0;
        char line[96];
        const int length =
            std::snprintf(line, sizeof line, "\rSampling progress: %d/%d (%.1f%%)", count, total_, percent);
        std::fwrite(line, 1, static_cast<std::size_t>(length), stderr);
        std::fflush(stderr);
    }

    void run() {
        write_line(0);
        int last = -1;
        for (;;) {
            int count;
            bool done;
            {
                // report() notifies without the mutex, so a wake-up can be
                // missed; the timeout bounds how late the line then is.
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait_for(lock, 100ms, [&] { return done_ || count_.load() != last; });
                count = count_.load();
                done = done_;
            }
            if (count != last) {
                write_line(count);
                last = count;
            }
            if (done) return;
        }
    }

    const int total_;
    std::atomic<int> count_{0};
    bool done_ = false;  // guarded by mutex_
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;  // declared last: starts once everything it uses exists
};

// What the waiting thread reports to the caller's Python callbacks: the
// counts the chains store, and the callables (None when not wanted).
struct ProgressCounts {
    const std::atomic<int>& completed;  // samples recorded by all chains
    int total;
    const std::atomic<long long>& burned;  // burn-in iterations done by all chains
    long long burn_total;
    const py::object& progress;
    const py::object& burn_progress;
};

// Runs fit without the interpreter lock (python/released.hpp), every 100 ms
// letting Python handle signals, looking at the caller's stop event and
// calling the caller's progress functions with the latest counts.  Ctrl-C
// (KeyboardInterrupt) and a set stop event end the chains early: the fit
// returns what they recorded, its end marked "interrupted" or "stopped".
// Any other error (from a signal handler or a progress function) stops the
// chains too and is raised once they have all returned.
FitResult fit_released(FitParams params, const ProgressCounts& counts, const py::object& stop) {
    int reported = -1;
    long long reported_burn = -1;
    bool interrupted = false, stopped = false;
    auto event_set = [&stop] {
        if (stop.is_none()) return false;
        const int set = PyObject_IsTrue(stop.attr("is_set")().ptr());
        if (set < 0) throw py::error_already_set();
        return set == 1;
    };
    // A stop requested before the call: no chain starts.  (Ctrl-C before it
    // is raised, as any before the call.)
    stopped = event_set();
    // Ctrl-C arrives as a KeyboardInterrupt from the signal check or from
    // whatever Python code runs when it comes (a callback, the event): it is
    // handed over as the result's mark instead of being raised.
    auto catching_interrupt = [&interrupted](auto call) {
        try {
            call();
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_KeyboardInterrupt)) throw;
            interrupted = true;
        }
    };
    auto poll = [&]() -> bool {
        catching_interrupt([&] {
            const long long burned = counts.burned.load();
            if (!counts.burn_progress.is_none() && burned != reported_burn) {
                reported_burn = burned;
                counts.burn_progress(burned, counts.burn_total);
            }
        });
        catching_interrupt([&] {
            const int count = counts.completed.load();
            if (!counts.progress.is_none() && count != reported) {
                reported = count;
                counts.progress(count, counts.total);
            }
        });
        catching_interrupt([] {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        });
        catching_interrupt([&] {
            if (!stopped) stopped = event_set();
        });
        return interrupted || stopped;
    };
    auto work = [params = std::move(params)](const std::atomic<bool>& stop_flag) mutable {
        params.stop_requested = &stop_flag;
        return fit(std::move(params));
    };
    FitResult result = run_released<FitResult>("fit_backend", std::move(work), poll, 100ms, stopped);
    if (interrupted) result.end = FitEnd::interrupted;
    return result;
}

FitResultNative fit_backend(const py::args& args, const py::kwargs& kwargs) {
    const ArgumentTable& table = fit_argument_table("fit_backend");
    const std::vector<py::object> values = table.parse(args, kwargs);
    FitParams params = fit_params_from("fit_backend", values);
    const bool show_progress_ = arguments::to_bool(values[table.index("show_progress")], "fit_backend: show_progress");
    const py::object& progress = values[table.index("progress")];
    const py::object& burn_progress = values[table.index("burn_progress")];
    const py::object& stop = values[table.index("stop")];
    const int total = params.num_chains * params.samples_per_chain;
    // Owned with the chains' callback, which may outlive this call should
    // the interpreter end this thread (python/released.hpp).
    std::shared_ptr<ProgressDisplay> display;
    if (show_progress_) {
        try {
            display = std::make_shared<ProgressDisplay>(total);
        } catch (const std::system_error& e) {
            throw std::runtime_error(std::string("fit_backend: could not start the progress display: ") + e.what());
        }
    }
    auto completed = std::make_shared<std::atomic<int>>(0);
    params.progress_callback = [display, completed](int count, int) {
        completed->store(count);
        if (display) display->report(count);
    };
    auto burned = std::make_shared<std::atomic<long long>>(0);
    const long long burn_total = static_cast<long long>(params.num_chains) * params.burn_sweeps;
    if (!burn_progress.is_none()) params.burn_progress_callback = [burned] { burned->fetch_add(1); };
    const ProgressCounts counts{*completed, total, *burned, burn_total, progress, burn_progress};
    FitResultNative result(fit_released(std::move(params), counts, stop));
    if (display) display->finish();
    return result;
}


// The start search of a fit alone, without the interpreter lock; Ctrl-C
// raises KeyboardInterrupt, a set stop event ends it with what it reached.
py::tuple search_start_py(const py::args& args, const py::kwargs& kwargs) {
    const ArgumentTable& table = fit_argument_table("search_start");
    const std::vector<py::object> values = table.parse(args, kwargs);
    FitParams params = fit_params_from("search_start", values);
    const py::object& stop = values[table.index("stop")];
    bool stopped = false;
    auto event_set = [&stop] {
        if (stop.is_none()) return false;
        const int set = PyObject_IsTrue(stop.attr("is_set")().ptr());
        if (set < 0) throw py::error_already_set();
        return set == 1;
    };
    stopped = event_set();
    auto poll = [&]() -> bool {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!stopped) stopped = event_set();
        return stopped;
    };
    auto work = [params = std::move(params)](const std::atomic<bool>& stop_flag) mutable {
        params.stop_requested = &stop_flag;
        return find_start(std::move(params));
    };
    const SearchedStart found = run_released<SearchedStart>("search_start", std::move(work), poll, 100ms, stopped);
    return py::make_tuple(py::cast(found.partition), py::cast(found.scores));
}

}  // namespace

void register_fit_backend(py::module_& m) {
    // The signature lines come from the argument table, not from pybind11,
    // which would show (*args, **kwargs).
    py::options options;
    options.disable_function_signatures();
    static const std::string fit_backend_doc = documented(
        fit_argument_table("fit_backend"), "MCMC_core.FitResult", docstrings::fit_backend, docstrings::fit_backend_after);
    // search_start takes the arguments of fit_backend, documented there.
    static const std::string search_start_doc =
        fit_argument_table("search_start").signature("tuple") + "\n\n" + docstrings::search_start;
    m.def("fit_backend", &fit_backend, fit_backend_doc.c_str());
    m.def("search_start", &search_start_py, search_start_doc.c_str());
}

}  // namespace rankgroups
