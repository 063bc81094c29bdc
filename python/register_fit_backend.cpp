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
#include "python/arguments.hpp"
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

// The parameters of fit_backend and search_start, which take the same
// arguments (search_start ignores those of the chains' progress), and their
// names and defaults as Python sees them.
#define RANKGROUPS_FIT_PARAMETERS                                                                              \
    const py::object &wins, const py::object &ties, const py::object &initial_partition,                       \
        const py::object &partition_fixed, const py::object &initial_scores, const py::object &scores_fixed,   \
        const py::object &assortative, const py::object &variation_in, const py::object &variation_out,        \
        const py::object &degree_correction, const py::object &individual_depth,                               \
        const py::object &initial_individual_depth, const py::object &group_depth,                             \
        const py::object &initial_group_depth, const py::object &ties_parameter, const py::object &num_groups, \
        const py::object &num_groups_fixed, const py::object &num_chains, const py::object &samples_per_chain, \
        const py::object &sweeps_per_sample, const py::object &burn_sweeps,                                    \
        const py::object &param_warmup_sweeps, const py::object &thinning, const py::object &beta,             \
        const py::object &num_tempering_chains, const py::object &seed, const py::object &timeout,             \
        const py::object &show_progress, const py::object &moves, const py::object &progress,                  \
        const py::object &burn_progress, const py::object &start, const py::object &ladder,                    \
        const py::object &stop, const py::object &advantaged, const py::object &order_effect,                 \
        const py::object &first_chain, const py::object &sampling_rungs
#define RANKGROUPS_FIT_ARGUMENTS                                                                               \
    wins, ties, initial_partition, partition_fixed, initial_scores, scores_fixed, assortative, variation_in,   \
        variation_out, degree_correction, individual_depth, initial_individual_depth, group_depth,             \
        initial_group_depth, ties_parameter, num_groups, num_groups_fixed, num_chains, samples_per_chain,      \
        sweeps_per_sample, burn_sweeps, param_warmup_sweeps, thinning, beta, num_tempering_chains, seed,       \
        timeout, show_progress, moves, progress, burn_progress, start, ladder, stop, advantaged, order_effect, \
        first_chain, sampling_rungs
#define RANKGROUPS_FIT_ARGUMENT_NAMES                                                                          \
    py::arg("wins"), py::arg("ties"), py::arg("initial_partition"), py::arg("partition_fixed") = false,        \
        py::arg("initial_scores"), py::arg("scores_fixed") = false, py::arg("assortative") = true,             \
        py::arg("variation_in") = py::none(), py::arg("variation_out") = py::none(),                           \
        py::arg("degree_correction") = py::none(), py::arg("individual_depth") = py::none(),                   \
        py::arg("initial_individual_depth") = py::none(), py::arg("group_depth") = py::none(),                 \
        py::arg("initial_group_depth") = py::none(), py::arg("ties_parameter") = py::none(),                   \
        py::arg("num_groups") = py::none(), py::arg("num_groups_fixed") = false, py::arg("num_chains") = 1,    \
        py::arg("samples_per_chain") = 1000, py::arg("sweeps_per_sample") = 10, py::arg("burn_sweeps") = 500, \
        py::arg("param_warmup_sweeps") = 0, py::arg("thinning") = 1, py::arg("beta") = 1.0,                   \
        py::arg("num_tempering_chains") = 1, py::arg("seed") = 0, py::arg("timeout") = 60.0,                  \
        py::arg("show_progress") = false, py::arg("moves") = "classic", py::arg("progress") = py::none(),     \
        py::arg("burn_progress") = py::none(), py::arg("start") = "given", py::arg("ladder") = "prior",       \
        py::arg("stop") = py::none(), py::arg("advantaged") = py::none(), py::arg("order_effect") = py::none(), \
        py::arg("first_chain") = 0, py::arg("sampling_rungs") = py::none()

// Every argument converted here, so that an error names it (`f` names the
// function), and the settings refused that no chain can run with.
FitParams fit_params_from(const std::string& f, RANKGROUPS_FIT_PARAMETERS) {
    namespace arg = arguments;
    FitParams params;
    params.wins = arg::to_contest_table(wins, f + "wins");
    params.ties = arg::to_contest_table(ties, f + "ties");
    params.advantaged = arg::to_advantaged_lists(advantaged, f + "advantaged");
    params.initial_partition = arg::to_int_vector(initial_partition, f + "initial_partition");
    params.partition_fixed = arg::to_bool(partition_fixed, f + "partition_fixed");
    params.initial_scores = arg::to_double_vector(initial_scores, f + "initial_scores");
    params.scores_fixed = arg::to_bool(scores_fixed, f + "scores_fixed");
    params.assortative = arg::to_bool(assortative, f + "assortative");
    params.variation_in = arg::to_optional_double(variation_in, f + "variation_in");
    params.variation_out = arg::to_optional_double(variation_out, f + "variation_out");
    params.degree_correction = arg::to_optional_double(degree_correction, f + "degree_correction");
    params.individual_depth = arg::to_optional_double(individual_depth, f + "individual_depth");
    params.initial_individual_depth =
        arg::to_optional_double(initial_individual_depth, f + "initial_individual_depth");
    params.group_depth = arg::to_optional_double(group_depth, f + "group_depth");
    params.initial_group_depth = arg::to_optional_double(initial_group_depth, f + "initial_group_depth");
    params.ties_parameter = arg::to_optional_double(ties_parameter, f + "ties_parameter");
    params.order_effect = arg::to_optional_double(order_effect, f + "order_effect");
    params.num_groups = arg::to_optional_int(num_groups, f + "num_groups");
    params.num_groups_fixed = arg::to_bool(num_groups_fixed, f + "num_groups_fixed");
    params.num_chains = arg::to_int(num_chains, f + "num_chains");
    params.samples_per_chain = arg::to_int(samples_per_chain, f + "samples_per_chain");
    params.sweeps_per_sample = arg::to_int(sweeps_per_sample, f + "sweeps_per_sample");
    params.burn_sweeps = arg::to_int(burn_sweeps, f + "burn_sweeps");
    params.param_warmup_sweeps = arg::to_int(param_warmup_sweeps, f + "param_warmup_sweeps");
    params.thinning = arg::to_int(thinning, f + "thinning");
    params.beta = arg::to_double(beta, f + "beta");
    params.num_tempering_chains = arg::to_int(num_tempering_chains, f + "num_tempering_chains");
    params.seed = arg::to_int(seed, f + "seed");
    params.timeout = arg::to_double(timeout, f + "timeout");
    params.fatal_errors_throw = true;  // a failed check raises BookkeepingError
    params.first_chain = arg::to_int(first_chain, f + "first_chain");
    params.sampling_rungs = arg::to_optional_int(sampling_rungs, f + "sampling_rungs").value_or(0);
    const std::string moves_ = arg::to_string(moves, f + "moves", "'classic' or 'posterior'");
    if (const auto move_set = move_set_from_name(moves_))
        params.moves = *move_set;
    else
        throw std::invalid_argument("moves must be 'classic' or 'posterior', got '" + moves_ + "'");
    const std::string start_ = arg::to_string(start, f + "start", "'given' or 'search'");
    if (const auto chosen = start_from_name(start_))
        params.start = *chosen;
    else
        throw std::invalid_argument("start must be 'given' or 'search', got '" + start_ + "'");
    const std::string ladder_ = arg::to_string(ladder, f + "ladder", "'prior' or 'adaptive'");
    if (ladder_ != "prior" && ladder_ != "adaptive")
        throw std::invalid_argument("ladder must be 'prior' or 'adaptive', got '" + ladder_ + "'");
    params.adaptive_ladder = ladder_ == "adaptive";
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be None or a callable progress(completed, total)");
    if (!burn_progress.is_none() && !PyCallable_Check(burn_progress.ptr()))
        throw py::type_error("burn_progress must be None or a callable burn_progress(completed, total)");
    if (!stop.is_none() && !(py::hasattr(stop, "is_set") && PyCallable_Check(stop.attr("is_set").ptr())))
        throw py::type_error(f + "stop must be None or an event with is_set() (threading.Event), got " +
                             arg::type_name(stop));

    (void)show_progress;
    validate_fit_params(params);
    validate_group_settings(params);
    return params;
}

FitResultNative fit_backend(RANKGROUPS_FIT_PARAMETERS) {
    const std::string f = "fit_backend: ";
    FitParams params = fit_params_from(f, RANKGROUPS_FIT_ARGUMENTS);
    const bool show_progress_ = arguments::to_bool(show_progress, f + "show_progress");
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
py::tuple search_start_py(RANKGROUPS_FIT_PARAMETERS) {
    FitParams params = fit_params_from("search_start: ", RANKGROUPS_FIT_ARGUMENTS);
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
    m.def("fit_backend", &fit_backend, docstrings::fit_backend, RANKGROUPS_FIT_ARGUMENT_NAMES);
    m.def("search_start", &search_start_py, docstrings::search_start, RANKGROUPS_FIT_ARGUMENT_NAMES);
}

}  // namespace rankgroups
