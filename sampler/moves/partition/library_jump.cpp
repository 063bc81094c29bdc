// The library jump of the posterior move set: from a partition of the
// chain's library (sampler/search/partition_library.hpp) straight to another, with
// the block-model parameters redrawn for it.  On real leagues the posterior
// of the partition can have modes that node moves and split-merges join
// only through partitions of little mass: a league's conferences against a
// partition that splits several of them along strength, with block
// parameters to suit each.  A chain that sits on one of the library's
// partitions reaches the others in one step.
//
// Target: the tempered posterior over labelled partitions (labels 0..K-1),
// exp(-beta (H_A_G_b + H_Adir_G_A_s_nu) - H_b - H_s_G_b_depths) with the
// block parameters in their reference probabilities (see
// block_parameter_draw.cpp); scores and the other parameters held.
//
// Proposal, from a state whose set partition is entry x of the library
// (from any other state the move does nothing): an entry y != x with
// probability q(y | x), half uniform and half by the entries' weights
// (partition_library.hpp), one of its K_y! labellings uniformly, the block
// parameters from the grids of the block split-merge on y (their reverse
// density on x), and the degree correction from a grid on exp(-beta H_k)
// on y (degree_correction_draw.hpp; its reverse density on x).  The reverse
// proposal picks x with q(x | y) and its current labelling among K_x!, so
//   ratio = exp(-dE) q(x | y) / q(y | x) K_y! / K_x! prod_c g_c(u_c | x) / g_c(u'_c | y),
// c running over the redrawn parameters.
// The library is fixed while the chain samples, so the kernel is too.
//
// The proposed partition is built from scratch (its counts and partition
// terms recomputed), and so is the current one when the proposal is
// refused, whose cached terms are then put back exactly as saved.  A jump
// costs a recount of the contests between groups, which for a league is
// less than a sweep.
#include <algorithm>
#include <cmath>

#include "numerics/log_combinatorics.hpp"
#include "numerics/random.hpp"
#include "sampler/moves/partition/block_parameter_draw.hpp"
#include "sampler/moves/partition/degree_correction_draw.hpp"
#include "sampler/moves/partition/gibbs_split_merge.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/search/partition_library.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

bool propose_library_jump(MoveContext& m) {
    ChainState& s = m.state;
    const PartitionLibrary* library = m.library;
    if (!library || library->size() < 2) return false;
    MoveScratch& sc = s.work.scratch;
    const int x = library->find(s.partition, sc.canonical, sc.canonical_map);
    if (x < 0) return false;
    std::mt19937& gen = s.random();
    const int y = library->draw_target(x, gen);
    const int K_x = s.partition.num_groups, K_y = library->num_groups(y);
    const bool redraws = BlockParameterDraw::has_free_parameters(s);
    // Both ways refused alike, so that the limit keeps the move exact.
    if (redraws && std::max(K_x, K_y) > BlockParameterDraw::max_groups) return false;

    // What a refusal puts back: the labels, the parameters and the terms.
    sc.left_labels.resize(s.contests.num_nodes);
    for (int i = 0; i < s.contests.num_nodes; ++i) sc.left_labels[i] = s.partition.label_of(i);
    SavedTerms saved;
    saved.save(s);
    BlockParameterDraw draw(s);
    if (redraws) draw.gather_current_blocks(s);
    const bool redraws_degrees = s.freedom.is_free(Parameter::degree_correction);
    const DegreeCorrectionDraw degrees(s);
    const double degrees_reverse = redraws_degrees ? degrees.reverse_log_density(s) : 0.0;

    // A uniformly random labelling of y.
    sc.labelling.resize(K_y);
    for (int r = 0; r < K_y; ++r) sc.labelling[r] = r;
    for (int k = K_y - 1; k > 0; --k) std::swap(sc.labelling[k], sc.labelling[uniform_int(gen, 0, k)]);
    const std::vector<int>& target = library->partition(y);
    sc.proposed_labels.resize(s.contests.num_nodes);
    for (int i = 0; i < s.contests.num_nodes; ++i) sc.proposed_labels[i] = sc.labelling[target[i]];
    set_partition(s, sc.proposed_labels, true);

    double log_ratio = library->log_target_probability(y, x) - library->log_target_probability(x, y) +
                       log_factorial(K_y) - log_factorial(K_x);
    if (redraws) log_ratio += draw.redraw_for_partition(s);
    if (redraws_degrees) log_ratio += degrees_reverse + degrees.redraw(s);
    if (log_ratio > -INFINITY) {
        const double dE = energy_change(saved.terms, s.terms, s.beta);
        if (std::log(uniform_random(gen)) < log_ratio - dE) return true;
    }

    draw.restore(s);
    degrees.restore(s);
    set_partition(s, sc.left_labels, false);
    saved.restore(s);
    return false;
}

}  // namespace rankgroups
