// The arguments of a function bound by hand, one row each: its name, its
// type as the stubs and as the documentation write it, its default and its
// documentation.  The rows drive the signature line of the docstring, the
// parsing of a call's arguments, the Parameters section of the docstring
// and the stubs (scripts/generate_stubs.py reads them from
// MCMC_core._tables.ARGUMENTS), so that an argument is written once.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace rankgroups {

namespace py = pybind11;

struct Argument {
    std::string name;
    std::string stub_type;  // the annotation in the stubs ("float | None")
    std::string default_value;  // Python source of the default ("None", "'classic'"); empty: required
    std::string doc_type;   // the type in the documentation ("float or None")
    std::string doc;        // the documentation, lines without their indent
};

class ArgumentTable {
public:
    ArgumentTable(std::string function, std::vector<Argument> rows);

    // The value of every argument of a call, in the order of the rows
    // (defaults filled in).  TypeError, as Python phrases it, for too many
    // positional arguments, an unknown or repeated keyword and a missing
    // required argument.
    std::vector<py::object> parse(const py::args& args, const py::kwargs& kwargs) const;
    // The position of an argument; std::logic_error for a name the table lacks.
    std::size_t index(const std::string& name) const;

    // "name(a: T, b: U = default) -> R", the first line of the docstring;
    // a method's name and the type of its self (a constructor: "__init__").
    std::string signature(const std::string& returns, const std::string& name = "",
                          const std::string& self_type = "") const;
    // The Parameters section of the docstring: one entry per argument, or
    // one for several arguments whose documentation and type are the same.
    std::string parameters_section() const;
    // ((name, stub type, default or None), ...) for the stubs.
    py::tuple describe() const;

    const std::vector<Argument>& rows() const { return rows_; }

private:
    std::string function_;
    std::vector<Argument> rows_;
    // One per row, null for a required argument: references never released,
    // since a table lives in static storage until after the interpreter has
    // finished (the defaults are small literals).
    std::vector<PyObject*> defaults_;
};

// The docstring of a function bound with its table: the signature line, the
// text before the parameters, the Parameters section and the text after.
std::string documented(const ArgumentTable& table, const std::string& returns, const std::string& before,
                       const std::string& after, const std::string& name = "", const std::string& self_type = "");

}  // namespace rankgroups
