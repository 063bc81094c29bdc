// The model's tables as the private submodule MCMC_core._tables, so that
// the Python layer and the tests take the names of the terms, the
// parameters and the move kinds from the module instead of keeping copies:
// TERMS and PARAMETERS (in the column order of the sample table) and
// MOVE_KINDS (move set -> its kinds, in the order of its table) and ARGUMENTS
// (the arguments of fit_backend, search_start and the MCMC constructor).  Private,
// so that the module's public surface stays the four designed names.
#include <pybind11/pybind11.h>

#include "python/fit_options.hpp"
#include "python/registration.hpp"
#include "sampler/moves/move_table.hpp"
#include "sampler/model/parameters.hpp"
#include "sampler/model/terms.hpp"

namespace rankgroups {

namespace py = pybind11;

void register_tables(py::module_& m) {
    py::module_ tables = m.def_submodule("_tables", "The model's tables: names of the terms, parameters and move kinds.");
    py::list terms;
    for (const TermInfo& row : term_table) terms.append(row.name);
    tables.attr("TERMS") = py::tuple(terms);
    py::list parameters;
    for (const ParameterInfo& row : parameter_table) parameters.append(row.name);
    tables.attr("PARAMETERS") = py::tuple(parameters);

    py::dict kinds;
    for (const MoveSet moves : {MoveSet::classic, MoveSet::posterior}) {
        const MoveTable table = move_table(moves);
        py::list names;
        for (int k = 0; k < table.count; ++k) names.append(table.kinds[k].name);
        kinds[move_set_name(moves)] = py::tuple(names);
    }
    tables.attr("MOVE_KINDS") = kinds;

    // The arguments of the functions bound with a table of them, for the
    // Python layer and the stubs: function -> ((name, stub type, default), ...).
    py::dict arguments;
    arguments["fit_backend"] = fit_argument_table("fit_backend").describe();
    arguments["search_start"] = fit_argument_table("search_start").describe();
    arguments["MCMC.__init__"] = mcmc_constructor_table().describe();
    tables.attr("ARGUMENTS") = arguments;
}

}  // namespace rankgroups
