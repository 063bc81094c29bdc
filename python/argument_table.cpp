/*
 * Drives argument handling and documentation of a Python-callable function from one list of rows.
 * The constructor evaluates the default texts once, parse combines them with a call's arguments
 * into one value per row, and the remaining methods render the same rows as a signature, a
 * parameter section or a tuple. Row order matters throughout: it is the positional order, the
 * order of the parsed values and the order in the documentation.
 */
#include "python/argument_table.hpp"

#include <sstream>
#include <stdexcept>
#include <utility>

namespace rankgroups {

ArgumentTable::ArgumentTable(std::string function, std::vector<Argument> rows)
    : function_(std::move(function)), rows_(std::move(rows)) {
    const py::object literal_eval = py::module_::import("ast").attr("literal_eval");
    // An empty default text marks a required argument and is stored as a null pointer, which keeps
    // defaults_ aligned with rows_. Other texts must be Python literals, so a default of None is
    // written as the text None. release() detaches the object without dropping its reference, so
    // the raw pointer outlives the temporary wrapper.
    for (const Argument& row : rows_)
        defaults_.push_back(row.default_value.empty() ? nullptr : literal_eval(row.default_value).release().ptr());
}

std::size_t ArgumentTable::index(const std::string& name) const {
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (rows_[k].name == name) return k;
    // An unknown name here is a mistake in the calling C++ code, hence a logic_error and not the
    // Python TypeError that parse raises.
    throw std::logic_error(function_ + " has no argument " + name);
}

std::vector<py::object> ArgumentTable::parse(const py::args& args, const py::kwargs& kwargs) const {
    const std::string f = function_ + "()";
    if (args.size() > rows_.size())
        throw py::type_error(f + " takes at most " + std::to_string(rows_.size()) + " arguments (" +
                             std::to_string(args.size()) + " given)");
    // The objects start out null, and null means not given yet. A None passed by the caller is a
    // real object, so it counts as given and is not replaced by the default.
    std::vector<py::object> values(rows_.size());
    for (std::size_t k = 0; k < args.size(); ++k) values[k] = py::reinterpret_borrow<py::object>(args[k]);
    for (const auto& [key, value] : kwargs) {
        const std::string name = py::str(key);
        std::size_t k = 0;
        while (k < rows_.size() && rows_[k].name != name) ++k;
        if (k == rows_.size()) throw py::type_error(f + " got an unexpected keyword argument '" + name + "'");
        // The slot may have been filled by a positional argument, as in f(1, x=2) where x is the
        // first row.
        if (values[k]) throw py::type_error(f + " got multiple values for argument '" + name + "'");
        values[k] = py::reinterpret_borrow<py::object>(value);
    }
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (values[k]) continue;
        if (!defaults_[k]) throw py::type_error(f + " missing required argument '" + rows_[k].name + "'");
        // Calls share the one default object made by the constructor, so a change to a mutable
        // default would be seen by later calls.
        values[k] = py::reinterpret_borrow<py::object>(defaults_[k]);
    }
    return values;
}

// Rows x of type int and k of type int with default 3 give "f(x: int, k: int = 3) -> float" for a
// function f returning float. An empty name selects the table's own function name, and an empty
// self_type omits self.
std::string ArgumentTable::signature(const std::string& returns, const std::string& name,
                                     const std::string& self_type) const {
    std::string line = (name.empty() ? function_ : name) + "(";
    if (!self_type.empty()) line += "self: " + self_type + (rows_.empty() ? "" : ", ");
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (k) line += ", ";
        line += rows_[k].name + ": " + rows_[k].stub_type;
        if (!rows_[k].default_value.empty()) line += " = " + rows_[k].default_value;
    }
    return line + ") -> " + returns;
}

std::string ArgumentTable::parameters_section() const {
    // Arguments with the same documentation and type share one entry, at
    // the place of the first of them.
    std::vector<bool> done(rows_.size(), false);
    std::ostringstream out;
    out << "Parameters\n----------\n";
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (done[k]) continue;
        std::string names = rows_[k].name;
        // Only later rows need comparing, since an earlier match would already have marked row k
        // as done.
        for (std::size_t j = k + 1; j < rows_.size(); ++j)
            if (!done[j] && rows_[j].doc == rows_[k].doc && rows_[j].doc_type == rows_[k].doc_type) {
                names += ", " + rows_[j].name;
                done[j] = true;
            }
        out << names << " : " << rows_[k].doc_type << "\n";
        std::istringstream lines(rows_[k].doc);
        // Blank lines get no indentation, so the text carries no trailing spaces there.
        for (std::string line; std::getline(lines, line);) out << (line.empty() ? "" : "    ") << line << "\n";
    }
    std::string text = out.str();
    // The heading ends in a newline too, so there is one to remove even for a table without rows.
    text.pop_back();  // the last newline
    return text;
}

// Defaults are given as their source text, unevaluated. The None object marks a required argument,
// while a default of None appears as the string "None".
py::tuple ArgumentTable::describe() const {
    py::list rows;
    for (const Argument& row : rows_)
        rows.append(py::make_tuple(row.name, row.stub_type,
                                   row.default_value.empty() ? py::object(py::none()) : py::str(row.default_value)));
    return py::tuple(rows);
}

std::string documented(const ArgumentTable& table, const std::string& returns, const std::string& before,
                       const std::string& after, const std::string& name, const std::string& self_type) {
    return table.signature(returns, name, self_type) + "\n\n" + before + "\n\n" + table.parameters_section() +
           "\n\n" + after;
}

}  // namespace rankgroups
