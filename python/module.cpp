// The extension module MCMC_core.  PYBIND11_MODULE provides the multi-phase
// initialisation and the guard that refuses an interpreter of another
// version than the one the module was built for.
#include "numerics/diagnostic_output.hpp"
#include "python/registration.hpp"

PYBIND11_MODULE(MCMC_core, m, pybind11::multiple_interpreters::not_supported()) {
    // An internal consistency check that failed inside a call from Python.
    pybind11::register_exception<rankgroups::FatalCheckError>(m, "BookkeepingError", PyExc_RuntimeError);
    rankgroups::register_mcmc(m);
    rankgroups::register_tables(m);
    rankgroups::register_fit_result(m);
    rankgroups::register_fit_backend(m);
    rankgroups::register_shutdown(m);
#ifdef RANKGROUPS_TEST_BINDING
    rankgroups::register_testing(m);
#endif
}
