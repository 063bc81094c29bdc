// The module's exit handler: at interpreter exit, after the interpreter has
// joined its non-daemon threads, the native work still running (fits and
// summaries called from daemon threads) is told to stop and awaited, so that
// no native thread computes while the process exits (python/released.hpp).
#include <pybind11/pybind11.h>

#include <chrono>

#include "python/registration.hpp"
#include "python/released.hpp"

namespace rankgroups {

namespace py = pybind11;

namespace {

// Chains look at their stop every few milliseconds and summaries at their
// cancellation as often; the limit only bounds the wait should some work
// not stop at all.
constexpr std::chrono::seconds shutdown_limit{30};

}  // namespace

void register_shutdown(py::module_&) {
    py::cpp_function handler([] {
        py::gil_scoped_release release;
        RunningWork::get().shut_down(shutdown_limit);
    });
    py::module_::import("atexit").attr("register")(handler);
}

}  // namespace rankgroups
