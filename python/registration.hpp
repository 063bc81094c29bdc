// Registration of the module's Python surface, one function per exposed class
// or function group.
#pragma once

#include <pybind11/pybind11.h>

#include "python/argument_table.hpp"
#include "python/initialised.hpp"

namespace rankgroups {

// The model's tables (terms, parameters, move kinds): the submodule _tables.
void register_tables(pybind11::module_& m);
void register_mcmc(pybind11::module_& m);
// The arguments of the MCMC constructor.
const ArgumentTable& mcmc_constructor_table();
void register_fit_result(pybind11::module_& m);
void register_fit_backend(pybind11::module_& m);
// The exit handler that stops native work still running at interpreter exit.
void register_shutdown(pybind11::module_& m);
// Test builds only: the private submodule _testing.
void register_testing(pybind11::module_& m);

}  // namespace rankgroups
