// Docstrings of the native module MCMC_core (numpy style), one constant per
// documented object.  MCMC_core.pyi repeats them for editors, and a test
// checks that both say the same.
#pragma once

#include <array>
#include <string>

#include "sampler/model/terms.hpp"

namespace rankgroups::docstrings {

// The text of the class MCMC (and of its constructor) before and after its
// Parameters section, which python/register_mcmc.cpp makes from the rows of
// the constructor's arguments.
inline constexpr const char* mcmc = R"doc(One sampler state: a partition of the players into groups, a score per
player, the model parameters and the description length (in nats) of the
contest data under them.

Players are numbered 0 .. N-1.  ``wins[i]`` maps opponent j to the total
weight of i's wins over j; ``ties[i]`` maps j to the weight of i's ties with j,
and every tie is listed under both players.  `rankgroups.results_to_lists`
builds both from named contests; `rankgroups.fit` does the whole fit from a
table of games.)doc";

// Follows the generated Parameters section, so it opens directly with the next section heading. A
// Parameters heading added here would appear a second time in the joined docstring.
inline constexpr const char* mcmc_after = R"doc(Raises
------
TypeError
    For an argument of the wrong type (the message names it), and for any use
    of an object made by ``MCMC.__new__`` without ``__init__``.
ValueError
    For contest lists, labels or parameter values that no state can have.)doc";

// Carries its own Parameters section, unlike the texts of MCMC and fit_backend, so an argument
// that is added, renamed or given another meaning has to be changed here by hand. The dashes under
// a heading mark a section in numpy style, and the deeper indent ties a description to its
// argument.
inline constexpr const char* mcmc_sweep = R"doc(Run sweeps of the sampler.

Parameters
----------
beta : float
    Inverse temperature, non-negative and finite: 1 samples the posterior,
    smaller values flatten the target (the posterior moves temper the
    likelihood terms only, the classic moves the whole description length).
num_sweeps : int
    Number of sweeps; a sweep makes as many proposals as there are players.
    0 or a negative number changes nothing but beta and the move weights.
adapt : bool
    Let the posterior moves tune their proposal scales during the call
    (burn-in); otherwise the scales stay frozen.

Ctrl-C (or any Python signal handler that raises) ends the call between
two proposals within about 10 ms of work: the closing consistency check
runs, the state stays consistent, and the exception is raised.

Raises
------
TypeError
    For an argument of the wrong type.
ValueError
    For a beta that is negative, infinite or NaN (nothing is drawn or
    changed).
BookkeepingError
    When the closing consistency check finds a cached value that disagrees
    with its recomputation; the cached values are rebuilt first, so the
    state stays usable.)doc";

// The parameter names are typed out, not gathered from a table as term_attribute does for the
// description-length terms, so a renamed parameter has to be renamed here as well.
inline constexpr const char* change_parameter = R"doc(Propose a new value for one model parameter and accept it or not.

One Metropolis step at the state's inverse temperature.

Parameters
----------
param_name : str
    One of "variation_in", "variation_out", "degree_correction",
    "individual_depth", "group_depth", "ties_parameter", "density_in",
    "density_out", "order_effect".  Other names change nothing.
new_value : float
    The proposed value.

Raises
------
TypeError
    For an argument of the wrong type.
ValueError
    For a value the parameter cannot take.)doc";

// The docstring of the attribute of the k-th description-length term: its
// meaning from the table, and how the full description length adds up.
inline const char* term_attribute(int k) {
    // Built on the first call and kept until the process ends, because the function hands out
    // pointers into these strings; an ordinary local array would leave them dangling on return.
    // The language makes this first initialisation safe when several threads arrive together.
    static const std::array<std::string, num_terms> docs = [] {
        // Joins the names of the terms flagged in_length, in table order, with the separator
        // placed before every name but the first: rows a, b and c with b not flagged give "a + c".
        std::string total;
        for (const TermInfo& row : term_table)
            if (row.in_length) total += (total.empty() ? "" : " + ") + std::string(row.name);
        std::array<std::string, num_terms> out;
        // Runs after the loop above because each text ends with the finished total. A term left
        // out of the total still gets its text, and text j belongs to row j of term_table, which
        // the index k of the caller relies on.
        for (int j = 0; j < num_terms; ++j)
            out[j] = std::string(term_table[j].meaning) + "\n\nThe full description length is " + total + ".";
        return out;
    }();
    // k must lie in 0 .. num_terms - 1, as the array's operator[] does not check it. The pointer
    // stays valid because the strings are const once built.
    return docs[k].c_str();
}

// The order promised here is what lets a reader match samples to chains: two complete chains of
// three samples fill places 0 to 2 and 3 to 5.
inline constexpr const char* fit_result = R"doc(The samples of a fit and their summaries.

Returned by `fit_backend` and `FitResult.combine`; it pickles (and
unpickles to an equal result, ``==`` comparing every field).  Samples come
in chain order, each chain in recording order.  `rankgroups.fit` wraps it in a
`rankgroups.Fit` whose tables carry the players' names.)doc";

// NaN compares false with every number, so a caller has to test for it before comparing the values
// of two fits.
inline constexpr const char* mdl_value = R"doc(The smallest description length among the samples (nats); NaN without samples.)doc";

// With 4 chains of 1000 samples this is 4000 when no chain is cut short, and less after a timeout,
// a stop or an interrupt.
inline constexpr const char* num_samples = R"doc(The number of recorded samples, over all chains.)doc";

// All 0 is also what a genuine one-group partition can look like, so num_samples is what tells an
// empty result from a real one.
inline constexpr const char* mdl_partition = R"doc(The partition of the sample with the smallest description length.

Returns
-------
list of int
    A group label per player (all 0 without samples).)doc";

// The result is one of the recorded partitions, not an average that no chain visited. In the usual
// equal-cost form of the loss, a pair that shares a group in 2 of 3 samples costs 1/3 in a
// partition that joins it and 2/3 in one that separates it; the partition with the smallest sum
// over the pairs wins.
inline constexpr const char* consensus_partition = R"doc(The recorded partition closest to all samples.

The sample whose partition has the smallest Binder loss against the
fractions of samples in which each pair of players shares a group (the
earliest of equal ones; the losses are compared exactly).  Computed once,
without the interpreter lock (other threads run meanwhile); Ctrl-C stops it
with KeyboardInterrupt.  Its time grows with the samples times the smaller
of the squared group sizes and the total size of the distinct groups, not
with the square of the number of players.

Returns
-------
list of int
    A group label per player, as the chosen sample recorded them (all 0
    without samples).

Raises
------
MemoryError
    When the memory does not hold the work.)doc";

// The array is read-only because all callers share it: a write by one would change what the next
// one reads. Its entries grow with the square of the players, so 10,000 players need 100 million
// of them, hence the MemoryError.
inline constexpr const char* coincidence_matrix = R"doc(Fraction of samples in which two players share a group.

Computed once, without the interpreter lock; Ctrl-C stops it with
KeyboardInterrupt.  Every call returns the same array, which is read-only:
copy it to change it.

Returns
-------
numpy.ndarray
    N x N, symmetric, 1 on the diagonal.

Raises
------
MemoryError
    When the memory does not hold the N x N matrix.)doc";

// To be read together with stop_reason: since the KeyboardInterrupt is not raised, these two
// attributes are how a caller learns of it.
inline constexpr const char* interrupted = R"doc(Whether Ctrl-C stopped the fit.

True when a KeyboardInterrupt arrived while `fit_backend` ran: the chains
were stopped and the result holds the samples they had recorded (the
interrupt itself was not raised).  A caller that wants the interrupt raises
KeyboardInterrupt itself; one that wants the samples uses them.)doc";

// None implies a complete fit, but a complete fit does not imply None: a Ctrl-C that arrives after
// the last sample still gives "interrupted".
inline constexpr const char* stop_reason = R"doc(Why the fit recorded fewer samples than asked for, or None.

None when every chain recorded all its samples; otherwise ``"timeout"``
(the time budget ran out), ``"stopped"`` (the ``stop`` event was set) or
``"interrupted"`` (Ctrl-C; then `interrupted` is True, even when every
sample was recorded).)doc";

inline constexpr const char* score_means = R"doc(Mean score of every player over the samples.

Returns
-------
list of float)doc";

inline constexpr const char* score_stds = R"doc(Sample standard deviation of every player's score over the samples.

Returns
-------
list of float)doc";

// The braces are plain text for the reader, as nothing formats this constant: player 0 has the
// columns 0_group and 0_score, and three players give six such columns.
inline constexpr const char* samples_df = R"doc(The samples as a table.

Returns
-------
pandas.DataFrame
    One row per sample: columns ``{i}_group`` and ``{i}_score`` for every
    player i, ``num_groups``, the model parameters, the description-length
    terms, ``chain_id`` and ``beta``.)doc";

// The acceptance shares cover the stretch between two samples, not the whole run: 40 proposals of
// a kind since the previous sample, 10 of which changed the state, give 0.25. NaN keeps "none
// proposed" apart from 0, which means that all were proposed in vain.
inline constexpr const char* sample_arrays = R"doc(The samples as numpy arrays.

Returns
-------
dict
    ``partitions`` and ``scores`` (samples x players), one array per other
    column of `samples_df` under the same name, and ``acceptance_{kind}``
    for every move kind of the fit's move set: the share of the kind's
    proposals on the recorded rung since the chain's previous sample (since
    sampling began, for the first) that changed the state; NaN when none
    was proposed.  All in sample order.)doc";

// For a result made by `combine` this is the partition handed to that call.
inline constexpr const char* start_partition = R"doc(The partition every chain started from when the fit searched for it (``start="search"``); None otherwise.)doc";

// The length of an entry tells the cases apart: 0 for a chain without states, 1 without tempering,
// otherwise the number of rungs.
inline constexpr const char* ladders = R"doc(Per chain, the inverse temperatures of its tempering ladder while it sampled, bottom rung first (one value without tempering; empty for a chain that built no states).)doc";

// The rates belong to pairs of neighbours, so a ladder of 4 rungs has 3 of them, one fewer than
// its inverse temperatures.
inline constexpr const char* exchange_rates = R"doc(Per chain, the share of its exchange passes during sampling in which each pair of neighbouring rungs exchanged states (NaN for a chain that recorded no exchange).)doc";

inline constexpr const char* first_chain = R"doc(The index of the first chain this result holds (0 unless `fit_backend` ran from ``first_chain``).)doc";

// The range includes both ends: first_chain 4 with num_chains 3 means the chains 4, 5 and 6.
inline constexpr const char* num_chains = R"doc(The number of chains this result holds: chains ``first_chain`` .. ``first_chain + num_chains - 1``.)doc";

// For example, a part with first_chain 0 and num_chains 2 and a part with first_chain 2 and
// num_chains 2 hold the chains 0, 1 and 2, 3, and combine to 0 .. 3 in either order; a gap or a
// chain held twice is a ValueError. Of a part that reports "timeout" and one that reports
// "stopped", the combination reports "stopped".
inline constexpr const char* combine = R"doc(One result from the results of calls that each ran some chains of one fit.

The calls are `fit_backend` with the same arguments but ``first_chain`` and
``num_chains``, which choose the chains each runs (a chain's draws depend
only on the seed and its index), so the combination holds exactly the
samples of one call running every chain.

Parameters
----------
parts : list of FitResult
    In any order; together they must hold the chains 0 .. N-1, each once,
    of the same number of players, sampled by the same move set, with
    advantaged contests in all or in none.
start_partition : list of int, optional
    The partition the chains started from when the fit searched for it
    (`search_start`), reported as `start_partition`.

Returns
-------
FitResult
    The samples in chain order, the ladders and exchange rates of every
    chain, and ``stop_reason`` None only when every part is complete
    (otherwise the first of "interrupted", "stopped", "timeout" that some
    part reports).

Raises
------
ValueError
    When the parts are not the chains 0 .. N-1 of one fit.)doc";

// Both halves of the tuple have to be handed on: with the partition but other scores, the chains
// would begin from a different state and their samples would differ from those of the single fit.
inline constexpr const char* search_start = R"doc(The start a fit with ``start="search"`` finds, found alone.

Takes the arguments of `fit_backend` and runs the greedy search of a
starting partition that `fit_backend` runs before its chains, within
``timeout``, without the interpreter lock (Ctrl-C raises
KeyboardInterrupt; a set ``stop`` ends it with what it reached).  Calls of
`fit_backend` with ``start="given"``, ``initial_partition`` the partition
and ``initial_scores`` the scores found record the samples of the fit
with ``start="search"``: a fit whose chains run in several calls searches
once.  With ``start="given"`` it returns the given start.

Returns
-------
tuple
    (partition: list of int, scores: list of float), one entry per
    player.)doc";

// The zeros stand for "nothing to average" and not for measured values, so num_samples should be
// looked at first.
inline constexpr const char* summary = R"doc(The fit in four numbers.

Returns
-------
dict
    ``num_samples``, ``mean_num_groups``, ``mean_description_length`` and
    ``mdl_value`` (0, 0, 0 and NaN without samples).)doc";

// The text of fit_backend before and after its Parameters section, which
// python/fit_options.cpp makes from the rows of its arguments.
inline constexpr const char* fit_backend = R"doc(Fit groups and scores by Markov-chain Monte Carlo.

Runs ``num_chains`` chains on at most as many threads as the machine runs at
once, each chain start to finish on one thread (so the samples do not depend
on the number of threads); each builds its states, warms up the parameters,
burns in and records up to ``samples_per_chain`` samples, stored as they
come.  Players are numbered 0 .. N-1; for a table of
games with names use `rankgroups.fit`, which calls this function.)doc";

// Opens with a paragraph instead of a heading, because it comes right behind the last entry of the
// Parameters section; the blank line that ends that section has to come from the code that joins
// the pieces.
inline constexpr const char* fit_backend_after = R"doc(The interpreter lock is released while the chains run.  Ctrl-C stops them
too: the call returns the samples recorded so far, marked by
``FitResult.interrupted`` (the KeyboardInterrupt is not raised).  At
interpreter exit a fit still running (in a daemon thread) is stopped and
its thread never returns to Python.

Returns
-------
FitResult

Raises
------
TypeError
    For an argument of the wrong type (the message names it).
ValueError
    For settings no chain can run with (empty or short starting values,
    values a parameter cannot take, negative counts, a ``num_groups`` that
    differs from the groups of ``initial_partition``).
BookkeepingError
    When a chain's consistency check fails; the other chains are stopped
    first.
Exception
    An error raised by a signal handler other than KeyboardInterrupt, or by
    ``progress`` or ``burn_progress``, after every chain has stopped.)doc";


}  // namespace rankgroups::docstrings
