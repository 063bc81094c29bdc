// The state of one Markov chain: the contest data, the partition, the scores,
// the model parameters, the counts that the description length needs, and the
// cached description-length terms (in nats), each part a named member.
#pragma once

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/log_combinatorics.hpp"
#include "numerics/random.hpp"
#include "numerics/refined_grid.hpp"
#include "sampler/model/parameters.hpp"
#include "sampler/model/terms.hpp"
#include "sampler/state/block_matrix.hpp"
#include "sampler/state/contest_graph.hpp"
#include "sampler/state/contests.hpp"
#include "sampler/state/group_sizes.hpp"
#include "sampler/state/outcome_pairs.hpp"

namespace rankgroups {

// Which moves a state makes.  "classic" is the designed set; "posterior" is a
// set whose stationary distribution is exactly the tempered posterior (see
// sampler/moves/move_table.cpp).
enum class MoveSet { classic, posterior };

const char* move_set_name(MoveSet moves);
std::optional<MoveSet> move_set_from_name(const std::string& name);

// The block counts of a partition gathered for the block-parameter draw:
// `multiplicity` blocks whose mean is `size` times a density and whose
// count is `count`.
struct BlockCount {
    double size;
    int count;
    double multiplicity;
};

// Work space of the moves that handle many nodes at once, kept between
// calls so that they allocate nothing in steady state.
struct MoveScratch {
    std::vector<int> order;
    std::vector<int> movers;
    std::vector<signed char> side;
    std::vector<double> values;
    std::vector<int> weight_to_slot;  // a node's contest weight with each group; zero between uses
    std::vector<int> neighbour_slots;  // the groups where weight_to_slot is not zero
    // The block-parameter draw: block counts of the proposed and the current
    // partition (groups and pairs), the cells of its grids, and the
    // concentrations of the variations at the grids' fixed midpoints (NaN
    // until first needed).
    std::vector<BlockCount> proposed_groups, proposed_pairs, current_groups, current_pairs;
    GridCells grid_cells;
    std::vector<double> grid_concentrations;
    // A variation grid's block means and their logarithms.
    std::vector<double> block_means, block_log_means;
    // The library jump: the state's canonical labels, working space for
    // them, the labels it leaves, the labelling of the partition it
    // proposes and that partition's labels.
    std::vector<int> canonical, canonical_map, left_labels, labelling, proposed_labels;
};

// Everything a state starts from besides its contest graph.
struct StateSettings {
    std::vector<int> partition;  // a label per node, not negative
    bool partition_fixed = false;
    std::vector<double> scores;  // one per node
    bool scores_fixed = false;
    bool num_groups_fixed = false;
    bool assortative = true;
    // Starting values by Parameter and which are held fixed (only the
    // parameters with a fixed flag are).  A density below 0 is not given:
    // the state starts from the mean density of the data.
    Parameters parameters = default_parameters();
    int seed = 0;
    MoveSet moves = MoveSet::classic;

    static Parameters default_parameters() {
        Parameters p;
        for (int k = 0; k < num_parameters; ++k) p.values[k] = parameter_table[k].state_default;
        return p;
    }
};

// The contest data of a state, fixed after construction.  Shared with every
// state of the same fit and with copies of this one; the views read the
// graph, and a copied, moved or swapped state keeps views and graph
// together, since both are copied or moved as they are.
struct ContestData {
    std::shared_ptr<const ContestGraph> graph;
    int num_nodes = 0;
    int num_edges = 0;         // llround(half the total contest weight)
    ContestTableView wins;     // wins[i]: j -> weight of i's wins over j
    ContestTableView losses;   // losses[i]: j -> weight of j's wins over i
    ContestTableView ties;     // ties[i]: j -> weight of ties between i and j
    ContestTableView A;        // A[i]: j -> total contest weight between i and j
    DegreesView degrees;       // k_i = sum_j llround(A_ij)
    // The outcomes pair by pair, for the whole outcome term: part of the
    // graph, held here for the code that sums the term.
    std::shared_ptr<const OutcomePairs> outcome_pairs;
};

// What of the state its moves may change, and which moves those are.
// Set at construction (the fit's warm-up holds the partition and scores for
// a while by setting the flags and restoring them).
struct StateFreedom {
    bool partition_fixed = false;
    bool scores_fixed = false;
    bool num_groups_fixed = false;
    bool assortative = true;                 // two block densities (in and out) or one
    std::vector<Parameter> free_parameters;  // the parameters the moves change
    MoveSet moves = MoveSet::classic;

    bool is_free(Parameter p) const {
        for (Parameter q : free_parameters)
            if (q == p) return true;
        return false;
    }
};

// The partition of the nodes into groups, and the counts the block pieces
// need, all indexed by storage slot.  Groups are labelled 0 .. B-1 (B =
// num_groups); a label names a slot through slot_of_label, which lets a
// group take over the label of a removed one in constant time.
// Invariants (held by flip_nodes and the node flips, checked by the
// bookkeeping check): slot_of_label and label_of_slot are inverse on the B
// used slots, the others are in free_slots with label -1; node_counts[r] is
// the size of group_members[r] and member_position the index of each node
// there; edge_counts holds e_rs of the groups' contests and edge_counts_sum
// e_r; node_counts_norm_2 = sum_r n_r^2; group_sizes counts the groups of
// each size.
struct PartitionState {
    std::vector<int> group_of;       // node -> slot
    std::vector<int> slot_of_label;  // label -> slot, B entries
    std::vector<int> label_of_slot;  // slot -> label, -1 for a free slot
    std::vector<int> free_slots;
    int num_groups = 0;
    std::vector<int> node_counts;                 // n_r
    std::vector<std::vector<int>> group_members;  // members of each group, in no particular order
    std::vector<int> member_position;             // node -> its index in its group's members
    BlockMatrix edge_counts;                      // e_rs
    std::vector<int> edge_counts_sum;             // e_r
    double node_counts_norm_2 = 0.0;              // sum_r n_r^2
    GroupSizes group_sizes;                       // how many groups have each n_r

    // The group label of every node.
    std::vector<int> labels() const;
    int label_of(int node) const { return label_of_slot[group_of[node]]; }
    // Per-label views of the per-slot bookkeeping.
    int count_of_label(int r) const { return node_counts[slot_of_label[r]]; }
    int edge_count_of_labels(int r, int s) const {
        return edge_counts(slot_of_label[r], slot_of_label[s]);
    }
};

// The scores.  Invariants: scores[i] = individual_depth * scaled_scores[i]
// (the scaled score is what the moves change, the score follows), and
// group_scaled_score_sums[r] is the sum of the scaled scores of group r's
// members (a running sum, updated by the moves as they change either).
struct ScoreState {
    std::vector<double> scores;
    std::vector<double> scaled_scores;            // scores / individual_depth
    std::vector<double> group_scaled_score_sums;  // S_r, by slot
    // Roundings a group sum can have taken since the bookkeeping check last
    // recomputed the sums: each step that adds to or subtracts from one sum
    // counts (a move of several nodes, each node).  The check allows their
    // rounding; it is no part of the state's value.
    double sum_roundings = 0.0;
};

// Where the time of the classic moves goes (seconds, only ever growing).
struct StateTimers {
    double time_H_k = 0.0;
    double time_H_M = 0.0;
    double time_H_A_G_k_M_b = 0.0;
    double time_single_site_proposals = 0.0;
    double time_parameter_proposals = 0.0;
};

// Work space, kept between calls so that the moves and the pieces allocate
// nothing in steady state; no value here outlives the call that wrote it,
// except the memos, which remember values of their own arguments.
struct StateWorkspace {
    MoveScratch scratch;
    // Of calculate_H_Adir_G_A_s_nu (a const computation): per player values
    // of the current scores.
    mutable std::vector<double> outcome_scratch;
    // Of the block pieces (const computations): the non-empty blocks of one
    // group of a sparse block matrix, sorted by group ...
    mutable std::vector<std::pair<int, int>> block_scratch;
    // ... and the empty-block piece of one group against each group size.
    mutable std::vector<double> empty_piece_scratch;
    // Remembered parts of the block pieces' negative binomials, for
    // concentration_in and concentration_out; written by const evaluations.
    mutable NegBinomMemo neg_binom_in, neg_binom_out;
};

// Everything of a chain that travels with it between the rungs of a
// tempering ladder: the data, the partition, the scores, the parameters,
// the cached terms and the generator.  Its moves stay with the rung.
struct ChainState {
    // A state on a contest graph that other states may share (a fit's, or
    // its own: make_state).  Throws std::invalid_argument for settings that
    // no state can have.
    ChainState(std::shared_ptr<const ContestGraph> graph, const StateSettings& settings);

    ContestData contests;
    StateFreedom freedom;
    PartitionState partition;
    ScoreState ranking;
    Parameters theta;  // the model parameters, their fixed flags and concentrations
    // The cached description-length terms (sampler/model/terms.hpp).  H_A_G_b =
    // H_A_G_k_M_b + H_k + H_M and H_A_b = H_A_G_b + H_b are running sums
    // that follow their parts' changes; the bookkeeping check recomputes
    // every term and holds them to check_tolerance.
    Terms terms;
    double beta = 0.0;  // of the sweep in progress
    // What every move of this state draws from: seeded with the
    // constructor's seed, so that the state's trajectory is its seed's
    // whichever thread sweeps it and whatever other states exist.  The
    // rungs of one fit chain share one (numerics/random.hpp).
    StateGenerator generator;
    StateTimers timers;
    StateWorkspace work;

    std::mt19937& random() const { return *generator; }
};

// Throws std::invalid_argument unless each of the first n scores is finite,
// at most max_score in magnitude, and at most max_scaled_score in magnitude
// once divided by individual_depth.  The names are those of the caller's
// arguments, for the message.
void validate_scores(const std::vector<double>& scores, int n, double individual_depth,
                     const char* scores_name, const char* depth_name);

// The contest graph of states with this starting partition and these
// scores: the partition and the length of scores are checked first (as the
// state's constructor does), then the lists (build_contest_graph), so that
// a fit reports the first fault its states would.  Throws
// std::invalid_argument.
std::shared_ptr<const ContestGraph> contest_graph_for(ContestTable wins, ContestTable ties,
                                                      const std::vector<int>& partition,
                                                      const std::vector<double>& scores,
                                                      AdvantagedLists advantaged = {});

}  // namespace rankgroups
