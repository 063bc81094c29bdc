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

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "sampler/contests.hpp"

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
    for (std::size_t i = 0; i < items.size(); ++i)
        out.push_back(to_int(items[i], name + "[" + std::to_string(i) + "]"));
    return out;
}

inline std::vector<double> to_double_vector(py::handle value, const std::string& name) {
    const py::list items = sequence_items(value, name, "a sequence of real numbers");
    std::vector<double> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        out.push_back(to_double(items[i], name + "[" + std::to_string(i) + "]"));
    return out;
}

// Per node, a dict {opponent: weight}.  Which opponents exist and which
// weights are usable is checked where the states are built.
inline ContestMaps to_contest_maps(py::handle value, const std::string& name) {
    const py::list rows = sequence_items(value, name, "a list of dicts {opponent: weight}");
    ContestMaps out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row_name = name + "[" + std::to_string(i) + "]";
        const py::handle row = rows[i];
        if (!PyDict_Check(row.ptr())) wrong_type(row_name, "a dict {opponent: weight}", row);
        for (const auto& item : py::reinterpret_borrow<py::dict>(row)) {
            const int opponent = to_int(item.first, row_name + " key");
            out[i][opponent] =
                to_double(item.second, row_name + "[" + py::repr(item.first).cast<std::string>() + "]");
        }
    }
    return out;
}

}  // namespace rankgroups::arguments
