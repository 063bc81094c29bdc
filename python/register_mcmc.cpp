// The Python class MCMC: one sampler state, built from the contest lists,
// swept, changed and inspected.
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <tuple>

#include "numerics/constants.hpp"
#include "numerics/diagnostics.hpp"
#include "python/arguments.hpp"
#include "python/docstrings.hpp"
#include "python/registration.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

namespace py = pybind11;

namespace {

bool has_ties(const MCMC& state) { return state.graph->has_ties; }

// Runs an action that changes the state with fatal errors raised as
// BookkeepingError.  When the action fails, the cached values are rebuilt
// from the partition, the scores and the parameters before the error is
// raised, so that the object stays usable (a value that the arithmetic cannot
// carry then makes the next check fail again).
template <class Action>
void rebuilt_on_failure(MCMC& state, Action action) {
    const FatalErrorsThrow raise_not_exit;
    try {
        action();
    } catch (const FatalCheckError&) {
        try {
            state.check_state_bookkeeping(false);
        } catch (const FatalCheckError&) {
            // The rebuild needs a special function outside its domain: the
            // first report is the one to show.
        }
        throw;
    }
}

// Values that would end the process or make the state non-finite are refused
// before anything is drawn or changed; unknown names stay a silent no-op.
void change_parameter_checked(MCMC& state, const py::object& param_name, const py::object& new_value) {
    const std::string name =
        arguments::to_string(param_name, "change_parameter: param_name", "a parameter name (str)");
    const double value = arguments::to_double(new_value, "change_parameter: new_value");
    const FatalErrorsThrow raise_not_exit;
    if (const auto p = parameter_from_name(name)) {
        validate_parameter_value(*p, value, has_ties(state));
        // With a single density the two must stay equal; the next check
        // would otherwise end the process.
        if (*p == Parameter::density_out && !state.assortative)
            throw std::invalid_argument(
                "density_out follows density_in in a state that is not assortative; change density_in");
    }
    rebuilt_on_failure(state, [&] { state.change_parameter(name, value); });
}

MoveSet move_set_argument(const std::string& name) {
    if (const auto moves = move_set_from_name(name)) return *moves;
    throw std::invalid_argument("moves must be 'classic' or 'posterior', got '" + name + "'");
}

// Sweeps with the proposal scales of the posterior moves adapting (burn-in)
// or frozen (the default).  The call holds the interpreter lock (no other
// thread may touch the state meanwhile) and runs Python's signal handlers
// every 10 ms of work: on Ctrl-C the sweeps end between two proposals, the
// closing check runs, and KeyboardInterrupt is raised with the state
// consistent.
void sweep(MCMC& state, const py::object& beta_arg, const py::object& num_sweeps_arg,
           const py::object& adapt_arg) {
    const double beta = arguments::to_double(beta_arg, "MCMC_sweep: beta");
    const int num_sweeps = arguments::to_int(num_sweeps_arg, "MCMC_sweep: num_sweeps");
    const bool adapt = arguments::to_bool(adapt_arg, "MCMC_sweep: adapt");
    struct Restore {
        Tuning& tuning;
        bool before;
        ~Restore() { tuning.adapting = before; }
    } restore{state.rung.tuning, state.rung.tuning.adapting};
    state.rung.tuning.adapting = adapt;
    std::optional<py::error_already_set> signal_error;
    SweepStop stop(
        [&signal_error] {
            if (PyErr_CheckSignals() == 0) return false;
            signal_error.emplace();  // takes the error out of the interpreter until raised
            return true;
        },
        std::chrono::nanoseconds(constants::python_stop_interval_ns));
    rebuilt_on_failure(state, [&] { state.MCMC_sweep(beta, num_sweeps, &stop); });
    if (signal_error) throw std::move(*signal_error);
}


namespace arg = arguments;

// The constructor's arguments arrive as Python objects and are converted one
// by one, so that an error names the argument.
MCMC* construct(const py::object& wins, const py::object& ties, const py::object& partition,
                const py::object& partition_fixed, const py::object& scores, const py::object& scores_fixed,
                const py::object& num_groups, const py::object& num_groups_fixed,
                const py::object& assortative, const py::object& variation_in,
                const py::object& variation_in_fixed, const py::object& variation_out,
                const py::object& variation_out_fixed, const py::object& degree_correction,
                const py::object& degree_correction_fixed, const py::object& individual_depth,
                const py::object& individual_depth_fixed, const py::object& group_depth,
                const py::object& group_depth_fixed, const py::object& ties_parameter,
                const py::object& ties_parameter_fixed, const py::object& seed,
                const py::object& density_in, const py::object& density_out, const py::object& moves,
                const py::object& advantaged, const py::object& order_effect,
                const py::object& order_effect_fixed) {
    const FatalErrorsThrow raise_not_exit;
    const std::string f = "MCMC: ";
    ContestTable wins_ = arg::to_contest_table(wins, f + "wins");
    ContestTable ties_ = arg::to_contest_table(ties, f + "ties");
    StateSettings settings;
    settings.partition = arg::to_int_vector(partition, f + "partition");
    settings.partition_fixed = arg::to_bool(partition_fixed, f + "partition_fixed");
    settings.scores = arg::to_double_vector(scores, f + "scores");
    settings.scores_fixed = arg::to_bool(scores_fixed, f + "scores_fixed");
    // The state takes its groups from the partition; a count below one is
    // still no count of groups.
    arg::to_int(num_groups, f + "num_groups", 1);
    settings.num_groups_fixed = arg::to_bool(num_groups_fixed, f + "num_groups_fixed");
    settings.assortative = arg::to_bool(assortative, f + "assortative");
    // Each parameter with its fixed flag, in the order of the signature.
    const std::tuple<Parameter, const py::object&, const py::object&> flagged[] = {
        {Parameter::variation_in, variation_in, variation_in_fixed},
        {Parameter::variation_out, variation_out, variation_out_fixed},
        {Parameter::degree_correction, degree_correction, degree_correction_fixed},
        {Parameter::individual_depth, individual_depth, individual_depth_fixed},
        {Parameter::group_depth, group_depth, group_depth_fixed},
        {Parameter::ties_parameter, ties_parameter, ties_parameter_fixed},
        {Parameter::order_effect, order_effect, order_effect_fixed}};
    for (const auto& [p, value, fixed] : flagged) {
        const std::string name = parameter_name(p);
        settings.parameters[p] = arg::to_double(value, f + name);
        settings.parameters.fixed(p) = arg::to_bool(fixed, f + name + "_fixed");
    }
    settings.seed = arg::to_int(seed, f + "seed");
    settings.parameters[Parameter::density_in] = arg::to_double(density_in, f + "density_in");
    settings.parameters[Parameter::density_out] = arg::to_double(density_out, f + "density_out");
    settings.moves = move_set_argument(arg::to_string(moves, f + "moves", "'classic' or 'posterior'"));
    AdvantagedLists advantaged_ = arg::to_advantaged_lists(advantaged, f + "advantaged");
    return new MCMC(make_state(std::move(wins_), std::move(ties_), settings, std::move(advantaged_)));
}

}  // namespace

void register_mcmc(py::module_& m) {
    py::class_<MCMC> cls(m, "MCMC", docstrings::mcmc);
    cls
        .def(py::init(&construct), docstrings::mcmc,
             py::arg("wins"), py::arg("ties"), py::arg("partition"),
             py::arg("partition_fixed") = false, py::arg("scores"),
             py::arg("scores_fixed") = false, py::arg("num_groups"),
             py::arg("num_groups_fixed") = false, py::arg("assortative") = true,
             py::arg("variation_in") = 1.0, py::arg("variation_in_fixed") = false,
             py::arg("variation_out") = 1.0, py::arg("variation_out_fixed") = false,
             py::arg("degree_correction") = 1.0, py::arg("degree_correction_fixed") = false,
             py::arg("individual_depth") = 1.0, py::arg("individual_depth_fixed") = false,
             py::arg("group_depth") = 1.0, py::arg("group_depth_fixed") = false,
             py::arg("ties_parameter") = 1.0, py::arg("ties_parameter_fixed") = false,
             py::arg("seed") = 0, py::arg("density_in") = -1.0, py::arg("density_out") = -1.0,
             py::arg("moves") = "classic", py::arg("advantaged") = py::none(), py::arg("order_effect") = 0.0,
             py::arg("order_effect_fixed") = false)
        .def_readonly("num_groups", &MCMC::num_groups)
        .def_property_readonly("partition", &MCMC::partition)
        .def_readonly("scores", &MCMC::scores)
        .def_readonly("time_H_k", &MCMC::time_H_k)
        .def_readonly("time_H_M", &MCMC::time_H_M)
        .def_readonly("time_H_A_G_k_M_b", &MCMC::time_H_A_G_k_M_b)
        .def_readonly("time_single_site_proposals", &MCMC::time_single_site_proposals)
        .def_readonly("time_parameter_proposals", &MCMC::time_parameter_proposals)
        .def_property_readonly("moves", [](const MCMC& s) { return std::string(move_set_name(s.moves)); })
        .def("MCMC_sweep", &sweep, docstrings::mcmc_sweep, py::arg("beta") = 1.0, py::arg("num_sweeps") = 1,
             py::arg("adapt") = false)
        .def("change_parameter", &change_parameter_checked, docstrings::change_parameter, py::arg("param_name"),
             py::arg("new_value"));
    // One read-only attribute per model parameter and per description-length
    // term (documented by its row), in the order of their tables.
    for (int k = 0; k < num_parameters; ++k) {
        const Parameter p = parameter_at(k);
        cls.def_property_readonly(parameter_table[k].name, [p](const MCMC& s) { return s.theta[p]; });
    }
    for (int k = 0; k < num_terms; ++k) {
        const Term t = term_at(k);
        cls.def_property_readonly(
            term_table[k].name, [t](const MCMC& s) { return s.terms[t]; },
            docstrings::term_attribute(k));
    }
}

}  // namespace rankgroups
