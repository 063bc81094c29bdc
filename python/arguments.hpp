// Conversion of the Python arguments of MCMC(...), its methods and
// fit_backend(...).  The bindings take plain Python objects and convert each
// here, so that a wrong type names the argument and what was expected
// (TypeError), and a value outside the C++ range names it too (ValueError),
// instead of pybind11's generic dump of the signature.
//
// Accepted: bool (or numpy.bool_) for flags; int or anything with __index__
// (numpy integers), but not bool or float, for integers; int, float or
// anything with __float__ (numpy floats), but not bool or str, for reals;
// sequences other than str/bytes for lists; dicts for the contest maps.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "sampler/state/contest_graph.hpp"

namespace rankgroups::arguments {

namespace py = pybind11;

inline std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

[[noreturn]] inline void wrong_type(const std::string& name, const char* expected, py::handle value) {
    throw py::type_error(name + " must be " + expected + ", got " + type_name(value));
}

inline bool is_numpy_bool(py::handle value) {
    const std::string name = type_name(value);
    return name == "numpy.bool" || name == "numpy.bool_";
}

inline bool is_bool(py::handle value) { return PyBool_Check(value.ptr()) || is_numpy_bool(value); }

inline bool to_bool(py::handle value, const std::string& name) {
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (is_numpy_bool(value)) {
        const int truth = PyObject_IsTrue(value.ptr());
        if (truth < 0) throw py::error_already_set();
        return truth == 1;
    }
    wrong_type(name, "True or False", value);
}

// An integer in [lo, hi]; ValueError outside.
inline long long to_integer(py::handle value, const std::string& name, long long lo, long long hi) {
    if (is_bool(value) || PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        wrong_type(name, "an integer", value);
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || x < lo || x > hi)
        throw py::value_error(name + " must be an integer from " + std::to_string(lo) + " to " +
                              std::to_string(hi) + ", got " + py::str(index).cast<std::string>());
    return x;
}

inline int to_int(py::handle value, const std::string& name, long long lo = INT_MIN, long long hi = INT_MAX) {
    return static_cast<int>(to_integer(value, name, lo, hi));
}

inline double to_double(py::handle value, const std::string& name) {
    PyObject* v = value.ptr();
    if (PyFloat_Check(v)) return PyFloat_AsDouble(v);
    if (is_bool(value) || PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v))
        wrong_type(name, "a real number", value);
    if (PyIndex_Check(v)) {
        const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v));
        if (!index) throw py::error_already_set();
        const double x = PyLong_AsDouble(index.ptr());
        if (x == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::value_error(name + " is too large for a double, got " + py::str(index).cast<std::string>());
        }
        return x;
    }
    const PyNumberMethods* number = Py_TYPE(v)->tp_as_number;
    if (number == nullptr || number->nb_float == nullptr) wrong_type(name, "a real number", value);
    const double x = PyFloat_AsDouble(v);
    if (x == -1.0 && PyErr_Occurred()) {
        // __float__ itself failed (an overflow, or a type that only pretends).
        py::error_already_set error;
        throw py::value_error(name + " cannot be converted to a double: " + std::string(error.what()));
    }
    return x;
}

inline std::optional<double> to_optional_double(py::handle value, const std::string& name) {
    if (value.is_none()) return std::nullopt;
    return to_double(value, name);
}

inline std::optional<int> to_optional_int(py::handle value, const std::string& name, long long lo = INT_MIN,
                                          long long hi = INT_MAX) {
    if (value.is_none()) return std::nullopt;
    return to_int(value, name, lo, hi);
}

inline std::string to_string(py::handle value, const std::string& name, const char* expected) {
    if (!PyUnicode_Check(value.ptr())) wrong_type(name, expected, value);
    return value.cast<std::string>();
}

// Fast paths for the common element types (exact int and float), which
// need no argument name; anything else goes through the named conversion.
inline bool exact_int(py::handle value, int& out) {
    if (!PyLong_CheckExact(value.ptr())) return false;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || x < INT_MIN || x > INT_MAX) return false;
    out = static_cast<int>(x);
    return true;
}

inline bool exact_double(py::handle value, double& out) {
    if (!PyFloat_CheckExact(value.ptr())) return false;
    out = PyFloat_AS_DOUBLE(value.ptr());
    return true;
}

// The items of a list-like argument: a sequence, not a str, bytes or dict.
inline py::list sequence_items(py::handle value, const std::string& name, const char* expected) {
    PyObject* v = value.ptr();
    if (PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v) || PyDict_Check(v) || !PySequence_Check(v))
        wrong_type(name, expected, value);
    const py::object list = py::reinterpret_steal<py::object>(PySequence_List(v));
    if (!list) throw py::error_already_set();
    return py::reinterpret_borrow<py::list>(list);
}

inline std::vector<int> to_int_vector(py::handle value, const std::string& name) {
    const py::list items = sequence_items(value, name, "a sequence of integers");
    std::vector<int> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        int x;
        if (!exact_int(items[i], x)) x = to_int(items[i], name + "[" + std::to_string(i) + "]");
        out.push_back(x);
    }
    return out;
}

inline std::vector<double> to_double_vector(py::handle value, const std::string& name) {
    const py::list items = sequence_items(value, name, "a sequence of real numbers");
    std::vector<double> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        double x;
        if (!exact_double(items[i], x)) x = to_double(items[i], name + "[" + std::to_string(i) + "]");
        out.push_back(x);
    }
    return out;
}

// One row of contests in the order the dict lists them, sorted by opponent
// in place.  Distinct keys that convert to the same opponent keep the weight
// listed last, as assigning them one by one would.
inline void sort_row(ContestTable& table) {
    Contest* first = table.open_row_begin();
    Contest* last = table.open_row_end();
    auto by_node = [](const Contest& a, const Contest& b) { return a.node < b.node; };
    if (std::is_sorted(first, last, by_node)) {
        if (std::adjacent_find(first, last, [](const Contest& a, const Contest& b) { return a.node == b.node; }) ==
            last)
            return;
    } else {
        std::stable_sort(first, last, by_node);
    }
    std::size_t out = 0;
    for (Contest* c = first; c != last; ++c) {
        if (out > 0 && first[out - 1].node == c->node)
            first[out - 1].weight = c->weight;
        else
            first[out++] = *c;
    }
    table.trim_open_row(out);
}

// Walks a list of dicts (or other Mappings) {opponent: value}, one per
// node: entry(i, opponent, key, value) for every entry of row i (the key
// for the messages), then end_row() after each row.  `expected` names what
// a row must be.
template <class Entry, class EndRow>
void for_each_row_entry(const py::list& rows, const std::string& name, const char* expected, Entry entry,
                        EndRow end_row) {
    py::object mapping_type;  // collections.abc.Mapping, looked up when a row is not a dict
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const py::handle row = rows[i];
        py::object items;
        if (PyDict_Check(row.ptr())) {
            items = py::reinterpret_borrow<py::object>(row);
        } else {
            if (!mapping_type) mapping_type = py::module_::import("collections.abc").attr("Mapping");
            if (!py::isinstance(row, mapping_type)) wrong_type(name + "[" + std::to_string(i) + "]", expected, row);
            items = py::dict(py::reinterpret_borrow<py::object>(row));
        }
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(items.ptr(), &position, &key, &value)) {
            // Borrowed references: the conversions below may run Python code.
            const py::object k = py::reinterpret_borrow<py::object>(key);
            const py::object v = py::reinterpret_borrow<py::object>(value);
            int opponent;
            if (!exact_int(k, opponent)) opponent = to_int(k, name + "[" + std::to_string(i) + "] key");
            entry(i, opponent, k, v);
        }
        end_row();
    }
}

// Per node, a dict {opponent: weight} (or another Mapping), converted
// straight into one flat table of rows sorted by opponent.  Which opponents
// exist and which weights are usable is checked where the graph is built.
inline ContestTable to_contest_table(py::handle value, const std::string& name) {
    const py::list rows = sequence_items(value, name, "a list of dicts {opponent: weight}");
    std::size_t total = 0;
    for (const py::handle row : rows)
        if (PyDict_Check(row.ptr())) total += static_cast<std::size_t>(PyDict_Size(row.ptr()));
    ContestTable table;
    table.reserve(rows.size(), total);
    for_each_row_entry(
        rows, name, "a dict {opponent: weight}",
        [&](std::size_t i, int opponent, const py::object& k, const py::object& w) {
            double weight;
            if (!exact_double(w, weight))
                weight = to_double(w, name + "[" + std::to_string(i) + "][" + py::repr(k).cast<std::string>() + "]");
            table.add(opponent, weight);
        },
        [&] {
            sort_row(table);
            table.end_row();
        });
    return table;
}

// The contests with an advantaged side: None, or per node a dict
// {opponent: (wins, ties, losses)} of the node's contests with the
// advantage against that opponent, converted into the three tables of
// AdvantagedLists.  A row lists an opponent once (as a dict does); distinct
// keys that convert to the same opponent keep the triple listed last.
inline AdvantagedLists to_advantaged_lists(py::handle value, const std::string& name) {
    AdvantagedLists lists;
    if (value.is_none()) return lists;
    const py::list rows = sequence_items(value, name, "None or a list of dicts {opponent: (wins, ties, losses)}");
    ContestTable* tables[] = {&lists.wins, &lists.ties, &lists.losses};
    for (ContestTable* table : tables) table->reserve(rows.size(), 0);
    for_each_row_entry(
        rows, name, "a dict {opponent: (wins, ties, losses)}",
        [&](std::size_t i, int opponent, const py::object& k, const py::object& triple) {
            const std::string entry = name + "[" + std::to_string(i) + "][" + py::repr(k).cast<std::string>() + "]";
            const py::list weights = sequence_items(triple, entry, "a sequence (wins, ties, losses)");
            if (weights.size() != 3)
                throw py::value_error(entry + " must hold three weights (wins, ties, losses), got " +
                                      std::to_string(weights.size()));
            static const char* const parts[] = {"wins", "ties", "losses"};
            for (int part = 0; part < 3; ++part) {
                double weight;
                if (!exact_double(weights[part], weight)) weight = to_double(weights[part], entry + " " + parts[part]);
                tables[part]->add(opponent, weight);
            }
        },
        [&] {
            for (ContestTable* table : tables) {
                sort_row(*table);
                table->end_row();
            }
        });
    return lists;
}

}  // namespace rankgroups::arguments
