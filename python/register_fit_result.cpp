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
#include <limits>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "sampler/moves/move_table.hpp"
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
// their table as it always was; `every_parameter` shows it always (what a
// result's state keeps).
py::dict scalar_columns(const FitResultNative& result, bool every_parameter = false) {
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
                    if (every_parameter || parameter_table[k].freedom != Freedom::advantaged ||
                        result.has_advantaged)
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

// Everything a result holds, as plain Python objects and numpy arrays: what
// pickling sends and Fit.save writes.  STATE_FORMAT numbers its layout:
// 1 held the samples' partitions, scores, named values, parameters and
// terms; 2 adds the order effect among the parameters, the acceptance rates
// of the move kinds ("acceptance", samples x kinds of the move set), the
// move set ("moves") and whether the data held advantaged contests
// ("has_advantaged").  Format 1 is still read: its results had no order
// effect (0, its value without advantaged contests) and no recorded rates
// (NaN).
constexpr int state_format = 2;

// The arrays of the state: "partitions" (samples x nodes, int32, half the
// memory of the table's int64), "scores", every named value, every
// parameter (the order effect too, whether the tables show it or not) and
// every term by name, and "acceptance".
py::dict state_arrays(const FitResultNative& result) {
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
    for (const auto& item : scalar_columns(result, true)) arrays[item.first] = item.second;
    const py::ssize_t kinds = move_table(result.moves).count;
    py::array_t<double> acceptance({m, kinds});
    double* rate_cells = acceptance.mutable_data();
    for (py::ssize_t k = 0; k < m; ++k)
        for (py::ssize_t j = 0; j < kinds; ++j)
            rate_cells[k * kinds + j] = static_cast<std::size_t>(j) < samples[k].acceptance.size()
                                            ? samples[k].acceptance[j]
                                            : std::numeric_limits<double>::quiet_NaN();
    arrays["acceptance"] = acceptance;
    return arrays;
}

py::dict get_state(const FitResultNative& result) {
    py::dict state;
    state["format"] = state_format;
    state["num_nodes"] = result.num_nodes;
    state["moves"] = py::str(move_set_name(result.moves));
    state["has_advantaged"] = result.has_advantaged;
    state["arrays"] = state_arrays(result);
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
    const py::object format_value = state_item(state, "format");
    if (!py::isinstance<py::int_>(format_value) || format_value.cast<long long>() < 1 ||
        format_value.cast<long long>() > state_format)
        bad_state("format " + py::repr(format_value).cast<std::string>() + " is not one this version reads (1 to " +
                  std::to_string(state_format) + ")");
    const int format = format_value.cast<int>();
    const long long num_nodes = state_item(state, "num_nodes").cast<long long>();
    if (num_nodes < 0 || num_nodes > INT_MAX) bad_state("num_nodes out of range");
    // Format 1 knew one move set's names only through the fit's settings:
    // its reader may give "moves", classic otherwise.
    MoveSet moves = MoveSet::classic;
    if (format >= 2 || state.contains("moves")) {
        const py::object name = state_item(state, "moves");
        const auto known = py::isinstance<py::str>(name) ? move_set_from_name(name.cast<std::string>())
                                                         : std::optional<MoveSet>();
        if (!known) bad_state("unknown moves " + py::repr(name).cast<std::string>());
        moves = *known;
    }
    bool has_advantaged = false;
    if (format >= 2) {
        const py::object flag = state_item(state, "has_advantaged");
        if (!py::isinstance<py::bool_>(flag)) bad_state("'has_advantaged' is not a bool");
        has_advantaged = flag.cast<bool>();
    }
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
    auto read_reals = [&](const char* name, auto assign) {
        auto values = state_array<double>(arrays, name, 1, m);
        for (py::ssize_t k = 0; k < m; ++k) assign(samples[k], values.at(k));
    };
    for (const SampleColumn& c : sample_columns) {
        switch (c.kind) {
            case SampleColumnKind::value:
                if (c.whole) {
                    auto values = state_array<std::int64_t>(arrays, c.name, 1, m);
                    for (py::ssize_t k = 0; k < m; ++k) {
                        const std::int64_t v = values.at(k);
                        if (v < 0 || v > INT_MAX) bad_state(std::string("'") + c.name + "' out of range");
                        c.assign(samples[k], static_cast<double>(v));
                    }
                } else {
                    read_reals(c.name, c.assign);
                }
                break;
            case SampleColumnKind::parameters:
                for (int p = 0; p < num_parameters; ++p) {
                    // Format 1 predates the order effect: 0 in every sample.
                    if (format == 1 && p == static_cast<int>(Parameter::order_effect) &&
                        !arrays.contains(parameter_table[p].name))
                        continue;
                    read_reals(parameter_table[p].name, [p](SampleState& s, double v) { s.parameters[p] = v; });
                }
                break;
            case SampleColumnKind::terms:
                for (int t = 0; t < num_terms; ++t)
                    read_reals(term_table[t].name, [t](SampleState& s, double v) { s.terms.values[t] = v; });
                break;
        }
    }
    const py::ssize_t kinds = move_table(moves).count;
    if (format >= 2) {
        auto rates = state_array<double>(arrays, "acceptance", 2, m);
        if (rates.shape(1) != kinds) bad_state("'acceptance' does not hold a column per move kind");
        for (py::ssize_t k = 0; k < m; ++k)
            samples[k].acceptance.assign(rates.data() + k * kinds, rates.data() + (k + 1) * kinds);
    } else {
        for (SampleState& s : samples) s.acceptance.assign(kinds, std::numeric_limits<double>::quiet_NaN());
    }
    FitResultNative result(static_cast<int>(num_nodes), std::move(samples));
    result.moves = moves;
    result.has_advantaged = has_advantaged;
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

template <typename Values>
bool same_numbers(const Values& a, const Values& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_number);
}

bool equal_results(const FitResultNative& a, const FitResultNative& b) {
    if (a.num_nodes != b.num_nodes || a.moves != b.moves || a.has_advantaged != b.has_advantaged ||
        a.end != b.end || a.first_chain != b.first_chain || a.start_partition != b.start_partition ||
        a.samples.size() != b.samples.size() || a.ladders.size() != b.ladders.size() ||
        a.exchange_rates.size() != b.exchange_rates.size())
        return false;
    for (std::size_t c = 0; c < a.ladders.size(); ++c)
        if (!same_numbers(a.ladders[c], b.ladders[c]) || !same_numbers(a.exchange_rates[c], b.exchange_rates[c]))
            return false;
    for (std::size_t k = 0; k < a.samples.size(); ++k) {
        const SampleState &x = a.samples[k], &y = b.samples[k];
        if (x.partition != y.partition || !same_numbers(x.scores, y.scores) ||
            !same_numbers(x.parameters, y.parameters) || !same_numbers(x.terms.values, y.terms.values) ||
            !same_numbers(x.acceptance, y.acceptance))
            return false;
        for (const SampleColumn& c : sample_columns)
            if (c.kind == SampleColumnKind::value && !same_number(c.value(x), c.value(y))) return false;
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
