// The library jump of the posterior move set: from a partition of the
// chain's library (sampler/partition_library.hpp) straight to another, with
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
#include "sampler/block_parameter_draw.hpp"
#include "sampler/degree_correction_draw.hpp"
#include "sampler/gibbs_split_merge.hpp"
#include "sampler/mcmc.hpp"
#include "sampler/partition_library.hpp"

namespace rankgroups {

bool MCMC::propose_library_jump() {
    if (!library || library->size() < 2) return false;
    MoveScratch& sc = scratch;
    const int x = library->find(*this, sc.canonical, sc.canonical_map);
    if (x < 0) return false;
    std::mt19937& gen = random();
    const int y = library->draw_target(x, gen);
    const int K_x = num_groups, K_y = library->num_groups(y);
    const bool redraws = BlockParameterDraw::has_free_parameters(*this);
    // Both ways refused alike, so that the limit keeps the move exact.
    if (redraws && std::max(K_x, K_y) > BlockParameterDraw::max_groups) return false;

    // What a refusal puts back: the labels, the parameters and the terms.
    sc.left_labels.resize(num_nodes);
    for (int i = 0; i < num_nodes; ++i) sc.left_labels[i] = label_of(i);
    SavedTerms saved;
    saved.save(*this);
    BlockParameterDraw draw(*this);
    if (redraws) draw.gather_current_blocks(*this);
    const bool redraws_degrees = is_free(Parameter::degree_correction);
    const DegreeCorrectionDraw degrees(*this);
    const double degrees_reverse = redraws_degrees ? degrees.reverse_log_density(*this) : 0.0;

    // A uniformly random labelling of y.
    sc.labelling.resize(K_y);
    for (int r = 0; r < K_y; ++r) sc.labelling[r] = r;
    for (int m = K_y - 1; m > 0; --m) std::swap(sc.labelling[m], sc.labelling[uniform_int(gen, 0, m)]);
    const std::vector<int>& target = library->partition(y);
    sc.proposed_labels.resize(num_nodes);
    for (int i = 0; i < num_nodes; ++i) sc.proposed_labels[i] = sc.labelling[target[i]];
    set_partition(sc.proposed_labels, true);

    double log_ratio = library->log_target_probability(y, x) - library->log_target_probability(x, y) +
                       log_factorial(K_y) - log_factorial(K_x);
    if (redraws) log_ratio += draw.redraw_for_partition(*this);
    if (redraws_degrees) log_ratio += degrees_reverse + degrees.redraw(*this);
    if (log_ratio > -INFINITY) {
        const double dE = energy_change(saved.terms, terms, beta);
        if (std::log(uniform_random(gen)) < log_ratio - dE) return true;
    }

    draw.restore(*this);
    degrees.restore(*this);
    set_partition(sc.left_labels, false);
    saved.restore(*this);
    return false;
}

}  // namespace rankgroups
