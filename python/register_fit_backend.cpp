// The module function fit_backend: a complete fit from Python, with an
// optional progress line on standard error.  The interpreter lock is released
// while the chains run, and a pending Ctrl-C stops them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "fit/fit.hpp"
#include "python/docstrings.hpp"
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

// Runs fit without the interpreter lock.  This thread only waits, taking the
// lock back every 100 ms to let Python handle signals and to call the
// caller's progress function with the latest count: on Ctrl-C, or when that
// function raises, the chains are told to stop, and once they have all
// returned the Python error (usually KeyboardInterrupt) is raised.
FitResult fit_interruptibly(FitParams params, const std::atomic<int>& completed,
                            const py::object& progress, int total) {
    std::atomic<bool> stop_requested{false};
    params.stop_requested = &stop_requested;
    std::future<FitResult> pending =
        std::async(std::launch::async, [&params] { return fit(std::move(params)); });
    int reported = -1;
    auto report = [&] {
        const int count = completed.load();
        if (progress.is_none() || count == reported) return;
        reported = count;
        progress(count, total);
    };
    for (;;) {
        bool done;
        {
            py::gil_scoped_release release;
            done = pending.wait_for(100ms) == std::future_status::ready;
        }
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            report();
        } catch (...) {
            stop_requested = true;
            {
                py::gil_scoped_release release;
                pending.wait();
            }
            throw;
        }
        if (done) break;
    }
    return pending.get();
}

std::optional<double> optional_double(const py::object& value) {
    if (value.is_none()) return std::nullopt;
    return value.cast<double>();
}

// Refuses floats, also integral ones, and values outside the int range.
std::optional<int> optional_int(const py::object& value) {
    if (value.is_none()) return std::nullopt;
    return value.cast<int>();
}

FitResultNative fit_backend(
    const ContestMaps& wins, const ContestMaps& ties, const std::vector<int>& initial_partition,
    bool partition_fixed, const std::vector<double>& initial_scores, bool scores_fixed,
    bool assortative, const py::object& variation_in, const py::object& variation_out,
    const py::object& degree_correction, const py::object& individual_depth,
    const py::object& initial_individual_depth, const py::object& group_depth,
    const py::object& initial_group_depth, const py::object& ties_parameter,
    const py::object& num_groups, bool num_groups_fixed, int num_chains, int samples_per_chain,
    int sweeps_per_sample, int burn_sweeps, int param_warmup_sweeps, int thinning, double beta,
    int num_tempering_chains, int seed, double timeout, bool show_progress, const std::string& moves,
    const py::object& progress) {
    FitParams params;
    params.wins = wins;
    params.ties = ties;
    params.initial_partition = initial_partition;
    params.partition_fixed = partition_fixed;
    params.initial_scores = initial_scores;
    params.scores_fixed = scores_fixed;
    params.assortative = assortative;
    params.variation_in = optional_double(variation_in);
    params.variation_out = optional_double(variation_out);
    params.degree_correction = optional_double(degree_correction);
    params.individual_depth = optional_double(individual_depth);
    params.initial_individual_depth = optional_double(initial_individual_depth);
    params.group_depth = optional_double(group_depth);
    params.initial_group_depth = optional_double(initial_group_depth);
    params.ties_parameter = optional_double(ties_parameter);
    params.num_groups = optional_int(num_groups);
    params.num_groups_fixed = num_groups_fixed;
    params.num_chains = num_chains;
    params.samples_per_chain = samples_per_chain;
    params.sweeps_per_sample = sweeps_per_sample;
    params.burn_sweeps = burn_sweeps;
    params.param_warmup_sweeps = param_warmup_sweeps;
    params.thinning = thinning;
    params.beta = beta;
    params.num_tempering_chains = num_tempering_chains;
    params.seed = seed;
    params.timeout = timeout;
    if (const auto move_set = move_set_from_name(moves))
        params.moves = *move_set;
    else
        throw std::invalid_argument("moves must be 'classic' or 'posterior', got '" + moves + "'");
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be None or a callable progress(completed, total)");

    // Refuse what no chain can run with while nothing runs yet.
    validate_fit_params(params);

    const int total = num_chains * samples_per_chain;
    std::optional<ProgressDisplay> display;
    if (show_progress) display.emplace(total);
    std::atomic<int> completed{0};
    params.progress_callback = [&display, &completed](int count, int) {
        completed.store(count);
        if (display) display->report(count);
    };
    FitResultNative result(fit_interruptibly(std::move(params), completed, progress, total));
    if (display) display->finish();
    return result;
}

}  // namespace

void register_fit_backend(py::module_& m) {
    m.def("fit_backend", &fit_backend, docstrings::fit_backend, py::arg("wins"), py::arg("ties"),
          py::arg("initial_partition"), py::arg("partition_fixed") = false,
          py::arg("initial_scores"), py::arg("scores_fixed") = false,
          py::arg("assortative") = true, py::arg("variation_in") = py::none(),
          py::arg("variation_out") = py::none(), py::arg("degree_correction") = py::none(),
          py::arg("individual_depth") = py::none(),
          py::arg("initial_individual_depth") = py::none(), py::arg("group_depth") = py::none(),
          py::arg("initial_group_depth") = py::none(), py::arg("ties_parameter") = py::none(),
          py::arg("num_groups") = py::none(), py::arg("num_groups_fixed") = false,
          py::arg("num_chains") = 1, py::arg("samples_per_chain") = 1000,
          py::arg("sweeps_per_sample") = 10, py::arg("burn_sweeps") = 500,
          py::arg("param_warmup_sweeps") = 0, py::arg("thinning") = 1, py::arg("beta") = 1.0,
          py::arg("num_tempering_chains") = 1, py::arg("seed") = 0, py::arg("timeout") = 60.0,
          py::arg("show_progress") = false, py::arg("moves") = "classic", py::arg("progress") = py::none());
}

}  // namespace rankgroups
