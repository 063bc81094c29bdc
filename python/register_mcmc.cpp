// The Python class MCMC: one sampler state, built from the contest lists,
// swept, changed and inspected.
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <tuple>

#include "numerics/constants.hpp"
#include "numerics/diagnostic_output.hpp"
#include "python/argument_table.hpp"
#include "python/arguments.hpp"
#include "python/docstrings.hpp"
#include "python/registration.hpp"
#include "sampler/mcmc.hpp"
#include "sampler/model/change_parameter.hpp"
#include "sampler/state/bookkeeping_check.hpp"

namespace rankgroups {

namespace py = pybind11;

namespace {

bool has_ties(const MCMC& state) { return state.chain.contests.graph->has_ties; }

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
            check_state_bookkeeping(state.chain, false);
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
        if (*p == Parameter::density_out && !state.chain.freedom.assortative)
            throw std::invalid_argument(
                "density_out follows density_in in a state that is not assortative; change density_in");
    }
    rebuilt_on_failure(state, [&] { change_parameter(state.chain, name, value); });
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
        bool& adapting;
        bool before;
        ~Restore() { adapting = before; }
    } restore{state.rung.adapting, state.rung.adapting};
    state.rung.adapting = adapt;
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

// The constructor's arguments, one row each; the model parameters' rows
// come from the parameter table: for a parameter a flag can hold, its
// starting value and the flag, then the others' starting values.
ArgumentTable constructor_arguments() {
    const std::string contest_lists_doc = "Contest lists, one dict per player.";
    std::vector<Argument> rows = {
        {"wins", "_ContestLists", "", "list of dict of int to float", contest_lists_doc},
        {"ties", "_ContestLists", "", "list of dict of int to float", contest_lists_doc},
        {"partition", "Sequence[int]", "", "list of int",
         "Starting group label of every player (non-negative integers)."},
        {"partition_fixed", "bool", "False", "bool", "Hold the partition fixed."},
        {"scores", "Sequence[float]", "", "list of float", "Starting score of every player: one per player, no more."},
        {"scores_fixed", "bool", "False", "bool", "Hold the scores fixed."},
        {"num_groups", "int", "", "int", "Number of groups; the state derives it from ``partition``."},
        {"num_groups_fixed", "bool", "False", "bool",
         "Keep the number of groups fixed (moves may still relabel players)."},
        {"assortative", "bool", "True", "bool",
         "Separate densities of contacts within (``density_in``) and between\n"
         "(``density_out``) groups; otherwise one density for both."},
    };
    auto number = [](double v) { return py::repr(py::float_(v)).cast<std::string>(); };
    for (const ParameterInfo& row : parameter_table)
        if (has_fixed_flag(row.freedom)) {
            rows.push_back({row.name, "float", number(row.state_default), "float", row.doc});
            rows.push_back({std::string(row.name) + "_fixed", "bool", "False", "bool",
                            "Hold that parameter at its starting value."});
        }
    for (const ParameterInfo& row : parameter_table)
        if (!has_fixed_flag(row.freedom))
            rows.push_back({row.name, "float", number(row.state_default), "float",
                            std::string(row.doc) + "\nA negative starting value starts from the mean density of the data."});
    rows.push_back({"seed", "int", "0", "int",
                    "Seed of the random generator of the state.  Every move of the state\n"
                    "draws from a generator of its own, so the same seed, data and calls give\n"
                    "the same states whatever other states exist and whichever thread sweeps\n"
                    "it (`MCMC_sweep` holds the interpreter lock: two threads never sweep one\n"
                    "state at once)."});
    rows.push_back({"moves", "Literal[\"classic\", \"posterior\"]", "'classic'", "{\"classic\", \"posterior\"}",
                    "The move set: \"classic\" (the designed moves) or \"posterior\" (moves whose\n"
                    "stationary distribution is exactly the tempered posterior)."});
    rows.push_back({"advantaged", "_AdvantagedLists | None", "None", "list of dict of int to (float, float, float), or None",
                    "Contests in which one side had the advantage (a home game, the first\n"
                    "move): ``advantaged[i][j] = (wins, ties, losses)`` are the weights of\n"
                    "i's wins over j, their ties and j's wins over i in the contests where\n"
                    "i had the advantage, each contest listed once, under the advantaged\n"
                    "player.  They count in the contest graph as neutral contests do; in\n"
                    "their outcomes the advantaged player's score counts as s + order_effect.\n"
                    "None (the default): no such contests."});
    return ArgumentTable("MCMC", std::move(rows));
}

// The constructor's arguments arrive as Python objects and are converted one
// by one, so that an error names the argument.
MCMC* construct(const py::args& args, const py::kwargs& kwargs) {
    const FatalErrorsThrow raise_not_exit;
    const ArgumentTable& table = mcmc_constructor_table();
    const std::vector<py::object> values = table.parse(args, kwargs);
    auto value = [&](const std::string& name) -> const py::object& { return values[table.index(name)]; };
    const std::string f = "MCMC: ";
    ContestTable wins = arg::to_contest_table(value("wins"), f + "wins");
    ContestTable ties = arg::to_contest_table(value("ties"), f + "ties");
    StateSettings settings;
    settings.partition = arg::to_int_vector(value("partition"), f + "partition");
    settings.partition_fixed = arg::to_bool(value("partition_fixed"), f + "partition_fixed");
    settings.scores = arg::to_double_vector(value("scores"), f + "scores");
    settings.scores_fixed = arg::to_bool(value("scores_fixed"), f + "scores_fixed");
    // The state takes its groups from the partition; a count below one is
    // still no count of groups.
    arg::to_int(value("num_groups"), f + "num_groups", 1);
    settings.num_groups_fixed = arg::to_bool(value("num_groups_fixed"), f + "num_groups_fixed");
    settings.assortative = arg::to_bool(value("assortative"), f + "assortative");
    for (int k = 0; k < num_parameters; ++k) {
        const std::string name = parameter_table[k].name;
        settings.parameters.values[k] = arg::to_double(value(name), f + name);
        if (has_fixed_flag(parameter_table[k].freedom))
            settings.parameters.fixed_flags[k] = arg::to_bool(value(name + "_fixed"), f + name + "_fixed");
    }
    settings.seed = arg::to_int(value("seed"), f + "seed");
    settings.moves = move_set_argument(arg::to_string(value("moves"), f + "moves", "'classic' or 'posterior'"));
    AdvantagedLists advantaged = arg::to_advantaged_lists(value("advantaged"), f + "advantaged");
    return new MCMC(make_state(std::move(wins), std::move(ties), settings, std::move(advantaged)));
}

}  // namespace

const ArgumentTable& mcmc_constructor_table() {
    static const ArgumentTable table = constructor_arguments();
    return table;
}

void register_mcmc(py::module_& m) {
    // The class and its constructor share one text, whose Parameters section
    // comes from the constructor's argument table.
    static const std::string class_doc =
        std::string(docstrings::mcmc) + "\n\n" + mcmc_constructor_table().parameters_section() + "\n\n" + docstrings::mcmc_after;
    static const std::string constructor_doc =
        mcmc_constructor_table().signature("None", "__init__", "MCMC_core.MCMC") + "\n\n" + class_doc;
    py::class_<MCMC> cls(m, "MCMC", class_doc.c_str());
    {
        // The signature line comes from the argument table, not from
        // pybind11, which would show (*args, **kwargs).
        py::options options;
        options.disable_function_signatures();
        cls.def(py::init(&construct), constructor_doc.c_str());
    }
    cls
        .def_property_readonly("num_groups", [](const MCMC& s) { return s.chain.partition.num_groups; })
        .def_property_readonly("partition", [](const MCMC& s) { return s.chain.partition.labels(); })
        .def_property_readonly("scores", [](const MCMC& s) { return s.chain.ranking.scores; })
        .def_property_readonly("time_H_k", [](const MCMC& s) { return s.chain.timers.time_H_k; })
        .def_property_readonly("time_H_M", [](const MCMC& s) { return s.chain.timers.time_H_M; })
        .def_property_readonly("time_H_A_G_k_M_b", [](const MCMC& s) { return s.chain.timers.time_H_A_G_k_M_b; })
        .def_property_readonly("time_single_site_proposals",
                               [](const MCMC& s) { return s.chain.timers.time_single_site_proposals; })
        .def_property_readonly("time_parameter_proposals",
                               [](const MCMC& s) { return s.chain.timers.time_parameter_proposals; })
        .def_property_readonly(
            "moves", [](const MCMC& s) { return std::string(move_set_name(s.chain.freedom.moves)); },
            "The move set: \"classic\" (the designed moves) or \"posterior\" (moves\n"
            "whose stationary distribution is exactly the tempered posterior).")
        .def("MCMC_sweep", &sweep, docstrings::mcmc_sweep, py::arg("beta") = 1.0, py::arg("num_sweeps") = 1,
             py::arg("adapt") = false)
        .def("change_parameter", &change_parameter_checked, docstrings::change_parameter, py::arg("param_name"),
             py::arg("new_value"));
    // One read-only attribute per model parameter and per description-length
    // term (documented by its row), in the order of their tables.
    for (int k = 0; k < num_parameters; ++k) {
        const Parameter p = parameter_at(k);
        cls.def_property_readonly(parameter_table[k].name, [p](const MCMC& s) { return s.chain.theta[p]; });
    }
    for (int k = 0; k < num_terms; ++k) {
        const Term t = term_at(k);
        cls.def_property_readonly(
            term_table[k].name, [t](const MCMC& s) { return s.chain.terms[t]; },
            docstrings::term_attribute(k));
    }
}

}  // namespace rankgroups
