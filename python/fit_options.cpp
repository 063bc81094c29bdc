/*
 * Turns the Python arguments of fit_backend and search_start into a FitParams. One list of rows
 * pairs the description of an argument with a setter, which converts the value through
 * python/arguments.hpp and stores it, or in a few rows merely checks it. The same list supplies
 * the argument tables that describe and parse a call, so the k-th parsed value belongs to the k-th
 * setter. fit_params_from runs the setters in that order and validates the settings afterwards,
 * when values that depend on one another are all present. The list and the tables are built on
 * first use and shared from then on.
 */
#include "python/fit_options.hpp"

#include <memory>
#include <stdexcept>

#include "python/arguments.hpp"
#include "sampler/model/parameters.hpp"

namespace rankgroups {

namespace {

namespace arg = arguments;
using Set = std::function<void(FitParams&, py::handle, const std::string&)>;

// Setters of the common kinds of field.
template <class Field>
Set boolean(Field field) {
    // The pointer to member is copied into the closure, which therefore works on whichever
    // FitParams it is given later. A failed conversion throws before the assignment, so the field
    // keeps its old value.
    return [field](FitParams& p, py::handle v, const std::string& n) { p.*field = arg::to_bool(v, n); };
}
// Limits the value to the range of int and nothing narrower: -3 passes here, 2147483648 is a
// ValueError, and True or 2.0 is a TypeError. Whether a count makes sense is left to the
// validation in fit_params_from.
template <class Field>
Set integer(Field field) {
    return [field](FitParams& p, py::handle v, const std::string& n) { p.*field = arg::to_int(v, n); };
}
// Infinity and NaN are ordinary Python floats and pass through; timeout needs this, since inf is
// its way of saying "no limit".
template <class Field>
Set real(Field field) {
    return [field](FitParams& p, py::handle v, const std::string& n) { p.*field = arg::to_double(v, n); };
}
// For arguments that FitParams does not receive: the value is checked, so that a mistake is
// reported like any other wrong type, and then dropped. The closure keeps the bare pointer `what`,
// which must outlive the table; string literals do.
Set checked_only(const char* what) {
    return [what](FitParams&, py::handle v, const std::string& n) {
        if (!v.is_none() && !PyCallable_Check(v.ptr()))
            throw py::type_error(n + " must be None or a callable " + what + ", got " + arg::type_name(v));
    };
}

// The text of a parameter's row: what it is, then what giving it does.
std::string given_doc(const ParameterInfo& row) {
    // Any start rule other than centre gets the second wording, so a new StartRule would need a
    // case of its own here.
    const std::string start = row.start == StartRule::centre ? "starting from the centre of its prior."
                                                               : "starting from a value each chain draws.";
    return std::string(row.doc) + "\nGiven: held fixed at that value.  None (the default): free,\n" + start;
}

// The position of a row is also the position of the argument in a Python call, so a row inserted
// in the middle shifts the later ones for callers who pass by position. An empty default makes an
// argument required.
std::vector<FitOption> build_fit_options() {
    std::vector<FitOption> rows;
    auto add = [&rows](Argument a, Set set) { rows.push_back({std::move(a), std::move(set)}); };
    // One text and one type for wins and ties, because the Parameters section merges arguments
    // whose documentation and type are equal into one entry; a difference in either would split
    // it.
    const std::string contest_lists_doc =
        "Contest lists, one dict per player: ``wins[i][j]`` the weight of i's wins\n"
        "over j, ``ties[i][j]`` of i's ties with j, listed under both players.";
    add({"wins", "_ContestLists", "", "list of dict of int to float", contest_lists_doc},
        [](FitParams& p, py::handle v, const std::string& n) { p.wins = arg::to_contest_table(v, n); });
    add({"ties", "_ContestLists", "", "list of dict of int to float", contest_lists_doc},
        [](FitParams& p, py::handle v, const std::string& n) { p.ties = arg::to_contest_table(v, n); });
    add({"initial_partition", "Sequence[int]", "", "list of int", "Starting group label of every player."},
        [](FitParams& p, py::handle v, const std::string& n) { p.initial_partition = arg::to_int_vector(v, n); });
    add({"partition_fixed", "bool", "False", "bool", "Hold the partition fixed."},
        boolean(&FitParams::partition_fixed));
    // Required although partition_fixed before it has a default, so a call that passes the scores
    // by position has to give partition_fixed as well.
    add({"initial_scores", "Sequence[float]", "", "list of float", "Starting score of every player."},
        [](FitParams& p, py::handle v, const std::string& n) { p.initial_scores = arg::to_double_vector(v, n); });
    add({"scores_fixed", "bool", "False", "bool", "Hold the scores fixed."}, boolean(&FitParams::scores_fixed));
    add({"assortative", "bool", "True", "bool", "Separate densities of contacts within and between groups."},
        boolean(&FitParams::assortative));
    // The model parameters a flag can hold: a value held fixed ...
    for (int k = 0; k < num_parameters; ++k) {
        const ParameterInfo& row = parameter_table[k];
        // A parameter without such a flag gets no argument here or in the loop below. The setters
        // index by k, the row in parameter_table, and not by the number of rows added, so a
        // skipped parameter does not shift the others.
        if (!has_fixed_flag(row.freedom)) continue;
        // k is captured by value because the setter runs long after the loop variable is gone.
        // None becomes an empty optional, which is different from a given 0.0.
        add({row.name, "float | None", "None", "float or None", given_doc(row)},
            [k](FitParams& p, py::handle v, const std::string& n) { p.given[k] = arg::to_optional_double(v, n); });
    }
    // ... and a starting value left free.
    for (int k = 0; k < num_parameters; ++k) {
        const ParameterInfo& row = parameter_table[k];
        if (!has_fixed_flag(row.freedom)) continue;
        // A row named x in the table yields the argument x above and initial_x here. The text
        // names no parameter and is the same for each of them, so the documentation can show them
        // as one entry.
        add({std::string("initial_") + row.name, "float | None", "None", "float or None",
             "Starting value of that parameter, which stays free: every chain starts\n"
             "from it instead of its own start.  Ignored where the parameter is given."},
            [k](FitParams& p, py::handle v, const std::string& n) { p.initial[k] = arg::to_optional_double(v, n); });
    }
    // None and 0 stay distinct: 0 is stored as a requested number of groups, not as "free".
    add({"num_groups", "int | None", "None", "int or None",
         "Hold the number of groups fixed; it must equal the number of distinct\n"
         "labels in ``initial_partition``.  None leaves it free unless\n``num_groups_fixed``."},
        [](FitParams& p, py::handle v, const std::string& n) { p.num_groups = arg::to_optional_int(v, n); });
    add({"num_groups_fixed", "bool", "False", "bool", "Hold the number of groups."},
        boolean(&FitParams::num_groups_fixed));
    add({"num_chains", "int", "1", "int", "Independent chains."}, integer(&FitParams::num_chains));
    add({"samples_per_chain", "int", "1000", "int", "Samples recorded by each chain."},
        integer(&FitParams::samples_per_chain));
    add({"sweeps_per_sample", "int", "10", "int", "Sweeps of every iteration of the driver."},
        integer(&FitParams::sweeps_per_sample));
    add({"burn_sweeps", "int", "500", "int", "Burn-in iterations before recording."},
        integer(&FitParams::burn_sweeps));
    add({"param_warmup_sweeps", "int", "0", "int", "Iterations with partition and scores held, before the burn-in."},
        integer(&FitParams::param_warmup_sweeps));
    // With the defaults and no tempering, a chain makes 500 * 10 = 5000 burn-in sweeps, then 1000
    // samples * 1 iteration * 10 sweeps = 10,000 more; thinning 5 would raise the latter to
    // 50,000.
    add({"thinning", "int", "1", "int", "Iterations per recorded sample."}, integer(&FitParams::thinning));
    add({"beta", "float", "1.0", "float", "Inverse temperature of the recorded state, non-negative and finite."},
        real(&FitParams::beta));
    add({"num_tempering_chains", "int", "1", "int",
         "Rungs of each chain's tempering ladder (1: no tempering); neighbouring\n"
         "rungs exchange states and only the top rung is recorded."},
        integer(&FitParams::num_tempering_chains));
    add({"seed", "int", "0", "int", "Seed of the whole fit; the same seed and settings give the same samples."},
        integer(&FitParams::seed));
    add({"timeout", "float", "60.0", "float",
         "Time budget in seconds, positive (``inf``: none), counted from the start\n"
         "of the call for every chain and covering the building of the states; it\n"
         "is looked at every few milliseconds of work, so the call ends within\n"
         "about this time whatever the other settings.  A chain out of time keeps\n"
         "what it recorded (an iteration cut short is not recorded)."},
        real(&FitParams::timeout));
    // Called for its type check alone; the flag is not stored in the FitParams, so code that shows
    // the line has to take it from the parsed values.
    add({"show_progress", "bool", "False", "bool", "Show the line \"Sampling progress: k/total\" on standard error."},
        [](FitParams&, py::handle v, const std::string& n) { arg::to_bool(v, n); });
    add({"moves", "Literal[\"classic\", \"posterior\"]", "'classic'", "{\"classic\", \"posterior\"}",
         "The move set of every state."},
        [](FitParams& p, py::handle v, const std::string& n) {
            // A value that is not a str is a TypeError here, while a str with an unknown name
            // fails below with std::invalid_argument, which pybind11 turns into ValueError.
            const std::string name = arg::to_string(v, n, "'classic' or 'posterior'");
            const auto moves = move_set_from_name(name);
            if (!moves) throw std::invalid_argument("moves must be 'classic' or 'posterior', got '" + name + "'");
            p.moves = *moves;
        });
    add({"progress", "Callable[[int, int], object] | None", "None", "callable or None",
         "``progress(completed, total)``, called on the calling thread at most every\n"
         "100 ms while the chains run and once at the end; an exception it raises\n"
         "stops the chains and is raised again."},
        checked_only("progress(completed, total)"));
    add({"burn_progress", "Callable[[int, int], object] | None", "None", "callable or None",
         "``burn_progress(completed, total)`` with the burn-in iterations done by all\n"
         "chains and their total, called like ``progress``: every 100 ms at most\n"
         "while the count changes, and once at the end."},
        checked_only("burn_progress(completed, total)"));
    add({"start", "Literal[\"given\", \"search\"]", "'given'", "{\"given\", \"search\"}",
         "Where every chain starts: ``initial_partition`` (\"given\", the default),\n"
         "or a partition of small description length found by a greedy search\n"
         "before the chains start (\"search\"): agglomeration from every player\n"
         "alone, then single-player moves and merges with the block-model\n"
         "parameters set to their best values, after a warm-up of the scores and\n"
         "parameters in one group; the chains also start from the scores of that\n"
         "warm-up instead of ``initial_scores``.  The search counts against\n"
         "``timeout``; a ``num_groups`` it honours, ``partition_fixed`` it\n"
         "refuses.  `FitResult.start_partition` holds what it found."},
        [](FitParams& p, py::handle v, const std::string& n) {
            const std::string name = arg::to_string(v, n, "'given' or 'search'");
            const auto start = start_from_name(name);
            // Tested before the dereference below, which is valid only for a name that was
            // recognised.
            if (!start) throw std::invalid_argument("start must be 'given' or 'search', got '" + name + "'");
            p.start = *start;
        });
    add({"ladder", "Literal[\"prior\", \"adaptive\"]", "'prior'", "{\"prior\", \"adaptive\"}",
         "The inverse temperatures of a tempering ladder: the bottom rung at 0\n"
         "(the prior) and the others geometric up to ``beta`` (\"prior\", the\n"
         "default), or rungs that adapt during burn-in so that neighbouring rungs\n"
         "exchange about 30 % of the time, the top at ``beta`` and none below\n"
         "0.2 (\"adaptive\"); frozen for sampling.  `FitResult.ladders` and\n"
         "`FitResult.exchange_rates` report them."},
        [](FitParams& p, py::handle v, const std::string& n) {
            const std::string name = arg::to_string(v, n, "'prior' or 'adaptive'");
            // Both names are compared before the choice shrinks to a bool; without this, a
            // misspelt "adaptive" would quietly select the prior ladder.
            if (name != "prior" && name != "adaptive")
                throw std::invalid_argument("ladder must be 'prior' or 'adaptive', got '" + name + "'");
            p.adaptive_ladder = name == "adaptive";
        });
    add({"stop", "_StopEvent | None", "None", "threading.Event or None",
         "Any object with ``is_set()``, looked at on the calling thread at the\n"
         "start and every 100 ms: once set, the chains stop at their next look\n"
         "(within milliseconds) and the call returns what they recorded, with\n"
         "``stop_reason`` ``\"stopped\"``.  So a fit running in one thread can be\n"
         "stopped from another."},
        [](FitParams&, py::handle v, const std::string& n) {
            // hasattr comes first because attr() on a missing attribute would raise AttributeError
            // instead of the message below. is_set is looked up but not called, and the event
            // itself is not stored.
            if (!v.is_none() && !(py::hasattr(v, "is_set") && PyCallable_Check(v.attr("is_set").ptr())))
                throw py::type_error(n + " must be None or an event with is_set() (threading.Event), got " +
                                     arg::type_name(v));
        });
    add({"advantaged", "_AdvantagedLists | None", "None", "list of dict of int to (float, float, float), or None",
         "Contests in which one side had the advantage, by advantaged player:\n"
         "``advantaged[i][j] = (wins, ties, losses)`` of i against j with i\n"
         "advantaged, each contest listed once (see `MCMC`).  The samples then\n"
         "carry the order effect ``order_effect``."},
        [](FitParams& p, py::handle v, const std::string& n) { p.advantaged = arg::to_advantaged_lists(v, n); });
    add({"first_chain", "int", "0", "int",
         "The index of the first chain this call runs (default 0): it runs the\n"
         "chains first_chain .. first_chain + num_chains - 1 of the fit.  A\n"
         "chain's draws follow from ``seed`` and its index alone, so calls that\n"
         "run parts of a fit (on other threads, processes or machines) record the\n"
         "samples of the whole fit; `FitResult.combine` joins them."},
        integer(&FitParams::first_chain));
    // With sweeps_per_sample 10, num_tempering_chains 8 and sampling_rungs 3, each kept rung makes
    // 80 / 3 = 26.7, rounded up to 27 sweeps, 81 in total against 80 for the full ladder.
    add({"sampling_rungs", "int | None", "None", "int or None",
         "Rungs of each ladder, counted from the top, that go on sweeping and\n"
         "exchanging once burn-in ends (None, the default, or 0: all of them).  The\n"
         "rungs below carry a chain between modes during burn-in and fill its\n"
         "library of partitions; during sampling their sweeps go to the rungs\n"
         "kept, each of which makes ``sweeps_per_sample * num_tempering_chains /\n"
         "sampling_rungs`` sweeps (rounded up) per iteration, so that the cost of\n"
         "an iteration stays the same."},
        [](FitParams& p, py::handle v, const std::string& n) {
            // Here None and 0 mean the same, so both are stored as 0, unlike num_groups above,
            // which keeps them apart.
            p.sampling_rungs = arg::to_optional_int(v, n).value_or(0);
        });
    return rows;
}

std::vector<Argument> arguments_of(const std::vector<FitOption>& options) {
    std::vector<Argument> out;
    for (const FitOption& o : options) out.push_back(o.argument);
    return out;
}

}  // namespace

const std::vector<FitOption>& fit_options() {
    static const std::vector<FitOption> rows = build_fit_options();
    return rows;
}

// The two tables have equal rows and differ in the function name they carry. Both are built on the
// first call, whichever name it asks for. They hold references to Python objects for the defaults,
// so the interpreter has to be running.
const ArgumentTable& fit_argument_table(const std::string& function) {
    static const ArgumentTable fit_backend("fit_backend", arguments_of(fit_options()));
    static const ArgumentTable search_start("search_start", arguments_of(fit_options()));
    if (function == "fit_backend") return fit_backend;
    if (function == "search_start") return search_start;
    // A caller's programming mistake and not a user's: the names come from the bindings, hence
    // logic_error.
    throw std::logic_error("no argument table for " + function);
}

// values must hold one object per row, in row order with the defaults filled in, as
// ArgumentTable::parse returns them; the length is not checked.
FitParams fit_params_from(const std::string& function, const std::vector<py::object>& values) {
    const std::vector<FitOption>& options = fit_options();
    FitParams params;
    // Stops at the first argument that fails, in row order. The prefix gives messages such as
    // "fit_backend: initial_partition[3] must be an integer, got str".
    for (std::size_t k = 0; k < options.size(); ++k)
        options[k].set(params, values[k], function + ": " + options[k].argument.name);
    params.fatal_errors_throw = true;  // a failed check raises BookkeepingError
    // Comes after the loop because some rules join several arguments, for example num_groups
    // against the labels of initial_partition, and a setter sees just its own value.
    validate_fit_params(params);
    validate_group_settings(params);
    return params;
}

}  // namespace rankgroups
