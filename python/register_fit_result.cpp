// The Python class FitResult: the summaries of a finished fit, its
// coincidence matrix as a numpy array, its samples as a pandas DataFrame, a
// summary dict, and how the fit ended.  Instances only come from
// fit_backend.  The long summaries run without the interpreter lock and
// answer Ctrl-C.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <string>
#include <vector>

#include "fit/fit.hpp"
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

template <typename T, typename Field>
py::array_t<T> column(const std::vector<SampleState>& samples, Field SampleState::*field) {
    return column<T>(samples, [field](const SampleState& s) { return s.*field; });
}

// One row per sample; the per-node columns first (groups, then scores),
// then the parameters, the description-length terms and where the sample
// came from.  The per-node columns are two blocks of the frame, each one
// array (samples x nodes) that pandas takes without copying.
py::object samples_df(const FitResultNative& result) {
    py::object pandas = py::module_::import("pandas");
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
    py::list group_names, score_names;
    for (py::ssize_t i = 0; i < n; ++i) {
        group_names.append(py::str(std::to_string(i) + "_group"));
        score_names.append(py::str(std::to_string(i) + "_score"));
    }

    py::dict columns;
    columns["num_groups"] = column<std::int64_t>(samples, &SampleState::num_groups);
    columns["density_in"] = column<double>(samples, &SampleState::density_in);
    columns["density_out"] = column<double>(samples, &SampleState::density_out);
    columns["variation_in"] = column<double>(samples, &SampleState::variation_in);
    columns["variation_out"] = column<double>(samples, &SampleState::variation_out);
    columns["degree_correction"] = column<double>(samples, &SampleState::degree_correction);
    columns["individual_depth"] = column<double>(samples, &SampleState::individual_depth);
    columns["group_depth"] = column<double>(samples, &SampleState::group_depth);
    columns["ties_parameter"] = column<double>(samples, &SampleState::ties_parameter);
    columns["H_A_b"] = column<double>(samples, &SampleState::H_A_b);
    columns["H_b"] = column<double>(samples, &SampleState::H_b);
    columns["H_M"] = column<double>(samples, &SampleState::H_M);
    columns["H_k"] = column<double>(samples, &SampleState::H_k);
    columns["H_A_G_k_M_b"] = column<double>(samples, &SampleState::H_A_G_k_M_b);
    columns["H_A_G_b"] = column<double>(samples, &SampleState::H_A_G_b);
    columns["H_Adir_G_A_s_nu"] = column<double>(samples, &SampleState::H_Adir_G_A_s_nu);
    columns["H_s_G_b_depths"] = column<double>(samples, &SampleState::H_s_G_b_depths);
    columns["chain_id"] = column<std::int64_t>(samples, &SampleState::chain_id);
    columns["beta"] = column<double>(samples, &SampleState::beta);

    py::object frame = pandas.attr("DataFrame");
    py::list parts;
    parts.append(frame(groups, py::arg("columns") = group_names, py::arg("copy") = false));
    parts.append(frame(scores, py::arg("columns") = score_names, py::arg("copy") = false));
    parts.append(frame(columns));
    return pandas.attr("concat")(parts, py::arg("axis") = 1);
}

// The per-sample fields besides the partition and the scores, under the
// names of the sample table; num_groups and chain_id are whole numbers.
struct SampleField {
    const char* name;
    double SampleState::*real;
    int SampleState::*whole;
};
constexpr SampleField sample_fields[] = {
    {"num_groups", nullptr, &SampleState::num_groups},
    {"density_in", &SampleState::density_in, nullptr},
    {"density_out", &SampleState::density_out, nullptr},
    {"variation_in", &SampleState::variation_in, nullptr},
    {"variation_out", &SampleState::variation_out, nullptr},
    {"degree_correction", &SampleState::degree_correction, nullptr},
    {"individual_depth", &SampleState::individual_depth, nullptr},
    {"group_depth", &SampleState::group_depth, nullptr},
    {"ties_parameter", &SampleState::ties_parameter, nullptr},
    {"H_A_b", &SampleState::H_A_b, nullptr},
    {"H_b", &SampleState::H_b, nullptr},
    {"H_M", &SampleState::H_M, nullptr},
    {"H_k", &SampleState::H_k, nullptr},
    {"H_A_G_k_M_b", &SampleState::H_A_G_k_M_b, nullptr},
    {"H_A_G_b", &SampleState::H_A_G_b, nullptr},
    {"H_Adir_G_A_s_nu", &SampleState::H_Adir_G_A_s_nu, nullptr},
    {"H_s_G_b_depths", &SampleState::H_s_G_b_depths, nullptr},
    {"chain_id", nullptr, &SampleState::chain_id},
    {"beta", &SampleState::beta, nullptr},
};

// The samples as arrays: "partitions" (samples x nodes, int32), "scores"
// (samples x nodes, float64) and one array per other field, in sample order.
py::dict sample_arrays(const FitResultNative& result) {
    const std::vector<SampleState>& samples = result.samples;
    const py::ssize_t m = static_cast<py::ssize_t>(samples.size()), n = result.num_nodes;
    py::array_t<std::int32_t> partitions({m, n});
    py::array_t<double> scores({m, n});
    std::int32_t* group_cells = partitions.mutable_data();
    double* score_cells = scores.mutable_data();
    for (py::ssize_t k = 0; k < m; ++k) {
        std::copy_n(samples[k].partition.begin(), n, group_cells + k * n);
        std::copy_n(samples[k].scores.begin(), n, score_cells + k * n);
    }
    py::dict arrays;
    arrays["partitions"] = partitions;
    arrays["scores"] = scores;
    for (const SampleField& field : sample_fields) {
        if (field.whole != nullptr)
            arrays[field.name] = column<std::int64_t>(samples, field.whole);
        else
            arrays[field.name] = column<double>(samples, field.real);
    }
    return arrays;
}

// Everything a result holds, as plain Python objects and numpy arrays: what
// pickling sends and Fit.save writes.  STATE_FORMAT numbers its layout.
constexpr int state_format = 1;

py::dict get_state(const FitResultNative& result) {
    py::dict state;
    state["format"] = state_format;
    state["num_nodes"] = result.num_nodes;
    state["arrays"] = sample_arrays(result);
    state["stop_reason"] = result.end == FitEnd::complete ? py::object(py::none()) : py::str(fit_end_name(result.end));
    state["start_partition"] = result.start_partition;
    state["ladders"] = result.ladders;
    state["exchange_rates"] = result.exchange_rates;
    state["first_chain"] = result.first_chain;
    return state;
}

[[noreturn]] void bad_state(const std::string& what) {
    throw py::value_error("FitResult state: " + what);
}

py::object state_item(const py::dict& state, const char* key) {
    if (!state.contains(key)) bad_state(std::string("no entry '") + key + "'");
    return state[key];
}

// An array of the state as a C-contiguous array of T with `ndim` dimensions.
template <typename T>
py::array_t<T, py::array::c_style | py::array::forcecast> state_array(const py::dict& arrays, const char* key,
                                                                      py::ssize_t ndim, py::ssize_t rows) {
    py::object value = state_item(arrays, key);
    py::array any = py::array::ensure(value);
    if (!any) bad_state(std::string("'") + key + "' is not an array");
    if (any.ndim() != ndim || any.shape(0) != rows)
        bad_state(std::string("'") + key + "' has the wrong shape");
    const char kind = any.dtype().kind();
    if (std::is_integral_v<T> ? (kind != 'i' && kind != 'u') : (kind != 'f' && kind != 'i' && kind != 'u'))
        bad_state(std::string("'") + key + "' holds values of the wrong type");
    return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(any);
}

FitResultNative set_state(const py::object& value) {
    if (!py::isinstance<py::dict>(value)) bad_state("not a dict");
    const py::dict state = value.cast<py::dict>();
    const py::object format = state_item(state, "format");
    if (!py::isinstance<py::int_>(format) || format.cast<long long>() != state_format)
        bad_state("format " + py::repr(format).cast<std::string>() + " is not " + std::to_string(state_format) +
                  ", the only one this version reads");
    const long long num_nodes = state_item(state, "num_nodes").cast<long long>();
    if (num_nodes < 0 || num_nodes > INT_MAX) bad_state("num_nodes out of range");
    const py::object arrays_value = state_item(state, "arrays");
    if (!py::isinstance<py::dict>(arrays_value)) bad_state("'arrays' is not a dict");
    const py::dict arrays = arrays_value.cast<py::dict>();
    py::array any = py::array::ensure(state_item(arrays, "partitions"));
    if (!any || any.ndim() != 2) bad_state("'partitions' is not a samples x nodes array");
    const py::ssize_t m = any.shape(0), n = static_cast<py::ssize_t>(num_nodes);
    auto partitions = state_array<std::int32_t>(arrays, "partitions", 2, m);
    auto scores = state_array<double>(arrays, "scores", 2, m);
    if (partitions.shape(1) != n || scores.shape(1) != n) bad_state("the per-node arrays do not hold num_nodes columns");

    std::vector<SampleState> samples(static_cast<std::size_t>(m));
    const std::int32_t* group_cells = partitions.data();
    const double* score_cells = scores.data();
    for (py::ssize_t k = 0; k < m; ++k) {
        SampleState& s = samples[k];
        s.partition.assign(group_cells + k * n, group_cells + (k + 1) * n);
        s.scores.assign(score_cells + k * n, score_cells + (k + 1) * n);
        for (const int label : s.partition)
            if (label < 0) bad_state("a partition holds a negative label");
    }
    for (const SampleField& field : sample_fields) {
        if (field.whole != nullptr) {
            auto values = state_array<std::int64_t>(arrays, field.name, 1, m);
            for (py::ssize_t k = 0; k < m; ++k) {
                const std::int64_t v = values.at(k);
                if (v < 0 || v > INT_MAX) bad_state(std::string("'") + field.name + "' out of range");
                samples[k].*field.whole = static_cast<int>(v);
            }
        } else {
            auto values = state_array<double>(arrays, field.name, 1, m);
            for (py::ssize_t k = 0; k < m; ++k) samples[k].*field.real = values.at(k);
        }
    }
    FitResultNative result(static_cast<int>(num_nodes), std::move(samples));
    const py::object reason = state_item(state, "stop_reason");
    if (!reason.is_none()) {
        const std::string name = py::str(reason);
        bool known = false;
        for (FitEnd end : {FitEnd::timeout, FitEnd::stopped, FitEnd::interrupted})
            if (name == fit_end_name(end)) {
                result.end = end;
                known = true;
            }
        if (!known) bad_state("unknown stop_reason '" + name + "'");
    }
    result.start_partition = state_item(state, "start_partition").cast<std::vector<int>>();
    if (!result.start_partition.empty() && result.start_partition.size() != static_cast<std::size_t>(n))
        bad_state("start_partition does not hold num_nodes labels");
    result.ladders = state_item(state, "ladders").cast<std::vector<std::vector<double>>>();
    result.exchange_rates = state_item(state, "exchange_rates").cast<std::vector<std::vector<double>>>();
    if (result.exchange_rates.size() != result.ladders.size())
        bad_state("ladders and exchange_rates hold different numbers of chains");
    const long long first_chain = state_item(state, "first_chain").cast<long long>();
    if (first_chain < 0 || first_chain + static_cast<long long>(result.ladders.size()) > INT_MAX)
        bad_state("first_chain out of range");
    result.first_chain = static_cast<int>(first_chain);
    for (const SampleState& s : result.samples)
        if (s.chain_id < result.first_chain || s.chain_id >= result.first_chain + result.num_chains())
            bad_state("a sample's chain_id is not one of the result's chains");
    return result;
}

// Equal when every sample, field by field, and everything else the result
// holds are; NaN equals NaN (a value is compared as the number it holds).
bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_number);
}

bool equal_results(const FitResultNative& a, const FitResultNative& b) {
    if (a.num_nodes != b.num_nodes || a.end != b.end || a.first_chain != b.first_chain ||
        a.start_partition != b.start_partition || a.samples.size() != b.samples.size() ||
        a.ladders.size() != b.ladders.size() || a.exchange_rates.size() != b.exchange_rates.size())
        return false;
    for (std::size_t c = 0; c < a.ladders.size(); ++c)
        if (!same_numbers(a.ladders[c], b.ladders[c]) || !same_numbers(a.exchange_rates[c], b.exchange_rates[c]))
            return false;
    for (std::size_t k = 0; k < a.samples.size(); ++k) {
        const SampleState &x = a.samples[k], &y = b.samples[k];
        if (x.partition != y.partition || !same_numbers(x.scores, y.scores)) return false;
        for (const SampleField& field : sample_fields)
            if (field.whole != nullptr ? x.*field.whole != y.*field.whole
                                       : !same_number(x.*field.real, y.*field.real))
                return false;
    }
    return true;
}

FitResultNative combine(const py::object& parts, const py::object& start_partition) {
    std::vector<const FitResult*> pointers;
    std::vector<py::object> held;  // keeps every part alive while it is read
    if (!py::isinstance<py::sequence>(parts) || py::isinstance<py::str>(parts))
        throw py::type_error("FitResult.combine: parts must be a list of FitResult, got " +
                             std::string(py::str(py::type::of(parts).attr("__name__"))));
    for (const py::handle item : parts.cast<py::sequence>()) {
        if (!py::isinstance<FitResultNative>(item))
            throw py::type_error("FitResult.combine: parts must hold FitResult objects, got " +
                                 std::string(py::str(py::type::of(item).attr("__name__"))));
        held.push_back(py::reinterpret_borrow<py::object>(item));
        pointers.push_back(&item.cast<const FitResultNative&>());
    }
    std::vector<int> start;
    if (!start_partition.is_none()) start = start_partition.cast<std::vector<int>>();
    return FitResultNative(combine_results(pointers, std::move(start)));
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
        .def("summary", &summary, docstrings::summary)
        .def_property_readonly("first_chain", [](const FitResultNative& r) { return r.first_chain; },
                               docstrings::first_chain)
        .def_property_readonly("num_chains", [](const FitResultNative& r) { return r.num_chains(); },
                               docstrings::num_chains)
        .def("sample_arrays", &sample_arrays, docstrings::sample_arrays)
        .def_static("combine", &combine, docstrings::combine, py::arg("parts"), py::arg("start_partition") = py::none())
        .def("__eq__",
             [](const FitResultNative& a, const py::object& b) -> py::object {
                 if (!py::isinstance<FitResultNative>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(equal_results(a, b.cast<const FitResultNative&>()));
             })
        .def_property_readonly_static("STATE_FORMAT", [](const py::object&) { return state_format; })
        .def(py::pickle(&get_state, &set_state));
}

}  // namespace rankgroups
