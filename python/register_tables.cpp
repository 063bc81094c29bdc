// The model's tables as module attributes, so that the Python layer and the
// tests take the names of the terms, the parameters and the move kinds from
// the module instead of keeping copies: TERMS, PARAMETERS and MOVE_KINDS.
#include <pybind11/pybind11.h>

#include "python/registration.hpp"
#include "sampler/move_table.hpp"
#include "sampler/terms.hpp"

namespace rankgroups {

namespace py = pybind11;

void register_tables(py::module_& m) {
    py::list terms;
    for (const TermInfo& row : term_table) terms.append(row.name);
    m.attr("TERMS") = py::tuple(terms);

    py::dict kinds;
    for (const MoveSet moves : {MoveSet::classic, MoveSet::posterior}) {
        const MoveTable table = move_table(moves);
        py::list names;
        for (int k = 0; k < table.count; ++k) names.append(table.kinds[k].name);
        kinds[move_set_name(moves)] = py::tuple(names);
    }
    m.attr("MOVE_KINDS") = kinds;
}

}  // namespace rankgroups
