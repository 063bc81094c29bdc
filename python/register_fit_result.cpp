// The Python class FitResult: the summaries of a finished fit, its
// coincidence matrix as a numpy array, its samples as a pandas DataFrame, a
// summary dict, and how the fit ended.  Instances only come from
// fit_backend.  The long summaries run without the interpreter lock and
// answer Ctrl-C.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cxxabi.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "sampler/move_table.hpp"
#include "python/docstrings.hpp"
#include "python/released.hpp"
#include "python/registration.hpp"

namespace rankgroups {

namespace py = pybind11;
using namespace std::chrono_literals;

namespace {

// Runs a summary without the interpreter lock (python/released.hpp),
// answering Ctrl-C: a signal handler's error (KeyboardInterrupt) cancels the
// summary and is raised once it has stopped.
template <class Result, class Work>
Result summary_released(const char* what, Work work) {
    auto poll = []() -> bool {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        return false;
    };
    return run_released<Result>(what, std::move(work), poll, 50ms);
}

// A list of ints that raises MemoryError, not RuntimeError, when Python
// cannot allocate it.
py::list int_list(const std::vector<int>& values) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) throw py::error_already_set();
    py::list owned = py::reinterpret_steal<py::list>(list);
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyLong_FromLong(values[i]);
        if (item == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return owned;
}

// Computed without the interpreter lock, once: the result remembers it.
py::list consensus_partition(const FitResultNative& result) {
    const std::vector<int> consensus = summary_released<std::vector<int>>(
        "consensus_partition", [&result](const std::atomic<bool>& cancel) { return result.consensus_partition(&cancel); });
    return int_list(consensus);
}

// Filled without the interpreter lock into an array allocated first (so that
// a matrix too large for the memory is a MemoryError before any work), once:
// later calls return the same array, which is read-only so that no caller
// can change what another sees.
py::object coincidence_matrix(FitResultNative& result) {
    if (result.coincidence) return result.coincidence;
    const py::ssize_t n = result.num_nodes;
    py::array_t<double> matrix({n, n});
    double* cells = matrix.mutable_data();
    // The work writes into the array: a reference of its own keeps it alive
    // until the work has ended, even should the interpreter end this thread
    // first (at exit); that reference is then never given back.
    matrix.inc_ref();
    try {
        summary_released<bool>("coincidence_matrix", [&result, cells](const std::atomic<bool>& cancel) {
            result.fill_coincidence_matrix(cells, &cancel);
            return true;
        });
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        matrix.dec_ref();
        throw;
    }
    matrix.dec_ref();
    if (result.coincidence) return result.coincidence;  // another thread finished first
    matrix.attr("flags").attr("writeable") = false;
    result.coincidence = matrix;
    return result.coincidence;
}

// One column of the sample table as a numpy array: a value of every sample,
// in sample order.  Numpy columns take a few bytes per value where lists of
// Python numbers took dozens, and an allocation that fails is a MemoryError.
template <typename T, typename Value>
py::array_t<T> column(const std::vector<SampleState>& samples, Value value) {
    py::array_t<T> values(static_cast<py::ssize_t>(samples.size()));
    T* out = values.mutable_data();
    for (std::size_t k = 0; k < samples.size(); ++k) out[k] = static_cast<T>(value(samples[k]));
    return values;
}


// The named per-sample columns (sample_columns): the single values, the
// parameters and the terms, in the order of their tables.  The order effect
// is shown only for data with an advantaged side, so that other fits keep
// their table as it always was.
py::dict scalar_columns(const FitResultNative& result) {
    const std::vector<SampleState>& samples = result.samples;
    py::dict columns;
    for (const SampleColumn& c : sample_columns) {
        switch (c.kind) {
            case SampleColumnKind::value:
                if (c.whole)
                    columns[c.name] = column<std::int64_t>(samples, c.value);
                else
                    columns[c.name] = column<double>(samples, c.value);
                break;
            case SampleColumnKind::parameters:
                for (int k = 0; k < num_parameters; ++k)
                    if (parameter_table[k].freedom != Freedom::advantaged || result.has_advantaged)
                        columns[parameter_table[k].name] =
                            column<double>(samples, [k](const SampleState& s) { return s.parameters[k]; });
                break;
            case SampleColumnKind::terms:
                for (int k = 0; k < num_terms; ++k)
                    columns[term_table[k].name] =
                        column<double>(samples, [k](const SampleState& s) { return s.terms.values[k]; });
                break;
        }
    }
    return columns;
}

// The acceptance rate of every kind of the fit's move set, one column each
// ("acceptance_" + kind), in the order of the move table.
void add_acceptance_columns(const FitResultNative& result, py::dict& columns) {
    const MoveTable table = move_table(result.moves);
    for (int k = 0; k < table.count; ++k)
        columns[py::str(std::string("acceptance_") + table.kinds[k].name)] =
            column<double>(result.samples, [k](const SampleState& s) {
                return static_cast<std::size_t>(k) < s.acceptance.size() ? s.acceptance[k]
                                                                         : std::numeric_limits<double>::quiet_NaN();
            });
}

// (samples x nodes) arrays of the samples' groups and scores.
std::pair<py::array_t<std::int64_t>, py::array_t<double>> node_columns(const FitResultNative& result) {
    const std::vector<SampleState>& samples = result.samples;
    const py::ssize_t m = static_cast<py::ssize_t>(samples.size()), n = result.num_nodes;
    py::array_t<std::int64_t> groups({m, n});
    py::array_t<double> scores({m, n});
    std::int64_t* group_cells = groups.mutable_data();
    double* score_cells = scores.mutable_data();
    for (py::ssize_t k = 0; k < m; ++k)
        for (py::ssize_t i = 0; i < n; ++i) {
            group_cells[k * n + i] = samples[k].partition[i];
            score_cells[k * n + i] = samples[k].scores[i];
        }
    return {groups, scores};
}

// The samples as arrays, what the Python layer reads: "partitions" and
// "scores" (samples x nodes), every column of samples_df besides the
// per-node ones, and the move kinds' acceptance rates.
py::dict sample_arrays(const FitResultNative& result) {
    auto [groups, scores] = node_columns(result);
    py::dict arrays;
    arrays["partitions"] = groups;
    arrays["scores"] = scores;
    for (const auto& item : scalar_columns(result)) arrays[item.first] = item.second;
    add_acceptance_columns(result, arrays);
    return arrays;
}

// One row per sample; the per-node columns first (groups, then scores),
// then the designed scalar columns.  The per-node columns are two blocks of
// the frame, each one array (samples x nodes) that pandas takes without
// copying.
py::object samples_df(const FitResultNative& result) {
    py::object pandas = py::module_::import("pandas");
    auto [groups, scores] = node_columns(result);
    const py::ssize_t n = result.num_nodes;
    py::list group_names, score_names;
    for (py::ssize_t i = 0; i < n; ++i) {
        group_names.append(py::str(std::to_string(i) + "_group"));
        score_names.append(py::str(std::to_string(i) + "_score"));
    }
    py::object frame = pandas.attr("DataFrame");
    py::list parts;
    parts.append(frame(groups, py::arg("columns") = group_names, py::arg("copy") = false));
    parts.append(frame(scores, py::arg("columns") = score_names, py::arg("copy") = false));
    parts.append(frame(scalar_columns(result)));
    return pandas.attr("concat")(parts, py::arg("axis") = 1);
}

py::dict summary(const FitResultNative& result) {
    double mean_num_groups = 0.0;
    double mean_description_length = 0.0;
    const std::size_t m = result.samples.size();
    if (m > 0) {
        for (const SampleState& s : result.samples) {
            mean_num_groups += s.num_groups;
            mean_description_length += description_length(s);
        }
        mean_num_groups /= static_cast<double>(m);
        mean_description_length /= static_cast<double>(m);
    }
    py::dict d;
    d["num_samples"] = m;
    d["mean_num_groups"] = mean_num_groups;
    d["mean_description_length"] = mean_description_length;
    d["mdl_value"] = result.mdl_value();
    return d;
}

}  // namespace

void register_fit_result(py::module_& m) {
    py::class_<FitResultNative>(m, "FitResult", docstrings::fit_result)
        .def_property_readonly("mdl_value", &FitResultNative::mdl_value, docstrings::mdl_value)
        .def_property_readonly("num_samples",
                               [](const FitResultNative& r) { return r.samples.size(); }, docstrings::num_samples)
        .def_property_readonly(
            "start_partition",
            [](const FitResultNative& r) -> py::object {
                if (r.start_partition.empty()) return py::none();
                return py::cast(r.start_partition);
            },
            docstrings::start_partition)
        .def_property_readonly("ladders", [](const FitResultNative& r) { return r.ladders; }, docstrings::ladders)
        .def_property_readonly("exchange_rates", [](const FitResultNative& r) { return r.exchange_rates; },
                               docstrings::exchange_rates)
        .def("mdl_partition", &FitResultNative::mdl_partition, docstrings::mdl_partition)
        .def_property_readonly("interrupted", [](const FitResultNative& r) { return r.end == FitEnd::interrupted; },
                               docstrings::interrupted)
        .def_property_readonly("stop_reason",
                               [](const FitResultNative& r) -> py::object {
                                   if (r.end == FitEnd::complete) return py::none();
                                   return py::str(fit_end_name(r.end));
                               },
                               docstrings::stop_reason)
        .def("consensus_partition", &consensus_partition, docstrings::consensus_partition)
        .def("coincidence_matrix", &coincidence_matrix, docstrings::coincidence_matrix)
        .def("score_means", &FitResultNative::score_means, docstrings::score_means)
        .def("score_stds", &FitResultNative::score_stds, docstrings::score_stds)
        .def("samples_df", &samples_df, docstrings::samples_df)
        .def("sample_arrays", &sample_arrays, docstrings::sample_arrays)
        .def("summary", &summary, docstrings::summary);
}

}  // namespace rankgroups
