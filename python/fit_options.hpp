// The arguments of fit_backend and search_start, which take the same: one
// row each, with the field of FitParams it fills.  The rows of the model
// parameters come from the parameter table: a value held fixed and a
// starting value left free, for every parameter a flag can hold.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fit/fit.hpp"
#include "python/argument_table.hpp"

namespace rankgroups {

struct FitOption {
    Argument argument;
    // Converts the value and sets its field; `name` ("fit_backend: moves")
    // is what an error names.  An argument of the call rather than of the
    // fit (show_progress, progress, burn_progress, stop) is only checked.
    std::function<void(FitParams&, py::handle value, const std::string& name)> set;
};

const std::vector<FitOption>& fit_options();

// The table of `function` (fit_backend or search_start).
const ArgumentTable& fit_argument_table(const std::string& function);

// Every argument converted by its row, so that an error names it, and the
// settings refused that no chain can run with.
FitParams fit_params_from(const std::string& function, const std::vector<py::object>& values);

}  // namespace rankgroups
