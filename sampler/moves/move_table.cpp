// The two move sets as tables of move kinds: each row names a kind, its
// proposal (in its own file under sampler/moves/), its weight rule and, for
// an adaptive kind, its starting scales.
#include "sampler/moves/move_table.hpp"

#include <algorithm>
#include <iterator>

#include "sampler/moves/partition/block_parameter_draw.hpp"
#include "sampler/search/partition_library.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

// The designed moves.
bool propose_single_site_move(MoveContext&);
bool propose_score_move(MoveContext&);
bool propose_parameter_move(MoveContext&);
// The moves of the posterior set: of the partition ...
bool propose_node_move(MoveContext&);
bool propose_merge_split(MoveContext&);
bool propose_gibbs_split_merge(MoveContext&);
bool propose_block_split_merge(MoveContext&);
bool propose_library_jump(MoveContext&);
bool propose_block_parameter_redraw(MoveContext&);
// ... of the scores ...
bool propose_score_walk(MoveContext&);
std::vector<AdaptiveStep> score_walk_steps(const ChainState&);
bool propose_score_newton(MoveContext&);
bool propose_group_shift(MoveContext&);
std::vector<AdaptiveStep> group_shift_steps(const ChainState&);
bool propose_level_shift(MoveContext&);
bool propose_component_shift(MoveContext&);
// ... and of the parameters and the scales of the scores.
bool propose_parameter_walk(MoveContext&);
std::vector<AdaptiveStep> parameter_walk_steps(const ChainState&);
bool propose_depth_rescale(MoveContext&);
std::vector<AdaptiveStep> depth_rescale_steps(const ChainState&);
bool propose_spread_rescale(MoveContext&);
std::vector<AdaptiveStep> spread_rescale_steps(const ChainState&);
bool propose_group_depth_rescale(MoveContext&);
std::vector<AdaptiveStep> group_depth_rescale_steps(const ChainState&);

namespace {

using Library = const PartitionLibrary*;

double nodes_unless(bool fixed, const ChainState& s) { return fixed ? 0.0 : s.contests.num_nodes; }
bool groups_held(const ChainState& s) { return s.freedom.partition_fixed || s.freedom.num_groups_fixed; }

double node_moves(const ChainState& s, Library) { return nodes_unless(s.freedom.partition_fixed, s); }
double score_moves(const ChainState& s, Library) { return nodes_unless(s.freedom.scores_fixed, s); }
double free_parameter_count(const ChainState& s, Library) {
    return static_cast<double>(s.freedom.free_parameters.size());
}
// Moves of whole groups cost the contests of the groups they touch, up to
// all contests when one group holds everyone; a few per sweep (a tenth of
// the nodes for small data sets) keeps a sweep linear in the contests.
double group_shifts(const ChainState& s, Library) {
    return s.freedom.scores_fixed ? 0.0 : std::min(0.1 * s.contests.num_nodes, 3.0);
}
double level_shifts(const ChainState& s, Library) { return s.freedom.scores_fixed ? 0.0 : 1.0; }
// The plain merge-split allocates a split's members by contest weights
// alone; the restricted-Gibbs split-merge below, which refines its splits by
// the description length, replaces it in the sweep: on the ice hockey season
// one Gibbs split-merge per sweep instead of four plain ones gave the number
// of groups several times the effective samples per second, and adding the
// plain ones back gave fewer per second (benchmarks/PROFILE.md).  The kind
// stays in the table under its name, for calls of that move alone.
double merge_split_moves(const ChainState&, Library) { return 0.0; }
// About one restricted-Gibbs split-merge per sweep (a twentieth of the nodes
// for small data sets): each costs a node-move evaluation per member of the
// groups it touches and scan.
double gibbs_split_merge_moves(const ChainState& s, Library) {
    return groups_held(s) ? 0.0 : std::min(0.05 * s.contests.num_nodes, 2.5);
}
// The block split-merge redraws the block-model parameters on grids (about
// 64 evaluations of the block term per parameter and partition), several
// times the cost of a Gibbs split-merge.
double block_split_merge_moves(const ChainState& s, Library) {
    return groups_held(s) || !BlockParameterDraw::has_free_parameters(s) ? 0.0 : 0.5;
}
// Half a redraw of the block parameters with the partition held per sweep:
// it costs the grids of a block split-merge without its scans, about a
// seventh of a sweep on a league of a hundred teams, and where the block
// parameters lie on a ridge (leagues that never meet) half a redraw per
// sweep already gives them about as many effective samples as draws.
double block_parameter_redraws(const ChainState& s, Library) {
    return BlockParameterDraw::has_free_parameters(s) ? 0.5 : 0.0;
}
// The score walk forgets a score in several proposals where the Newton
// score move, for about a quarter more time a proposal, forgets it in one or
// two: on a planted block model of a thousand players a score's
// autocorrelation time fell from about 7 sweeps to 4.  The Newton move takes
// the walk's place in the sweep; the walk stays in the table under its name,
// for calls of that move alone.
double score_walk_moves(const ChainState&, Library) { return 0.0; }
// Ten depth rescales per sweep (about five proposals): each costs a pass
// over the scores, next to nothing beside a sweep, and individual_depth
// follows the spread of the scores only as fast as it is proposed.  On the
// planted block model the score prior's autocorrelation time fell from 6
// sweeps to 1, and the description length's from about 16 to 7, at one
// depth move per sweep against ten.
double depth_rescale_moves(const ChainState& s, Library) {
    return s.theta.fixed(Parameter::individual_depth) ? 0.0 : 10.0;
}
// Two spread moves per sweep (about one proposal): each recomputes the
// whole outcome term, under 2 % of a sweep on the planted block model, where
// individual_depth's autocorrelation time fell from about 13 sweeps to 10
// and the description length's from 6.4 to 5.9.
double spread_rescale_moves(const ChainState& s, Library) {
    return s.theta.fixed(Parameter::individual_depth) || s.freedom.scores_fixed ? 0.0 : 2.0;
}
double group_depth_rescales(const ChainState& s, Library) {
    return s.theta.fixed(Parameter::group_depth) || s.freedom.scores_fixed ? 0.0 : 1.0;
}
// One shift of a component's level per component and sweep, when the data
// fall apart into several.
double component_moves(const ChainState& s, Library) {
    const int C = s.contests.graph->num_components();
    return s.freedom.scores_fixed || C < 2 ? 0.0 : static_cast<double>(C);
}
// One library jump per sweep when the chain has a library of partitions to
// jump between (a fit gives its chains one after burn-in).
double library_jumps(const ChainState& s, Library library) {
    return groups_held(s) || !library || library->size() < 2 ? 0.0 : 1.0;
}

// The designed moves: a node to another group, one score, one parameter, with
// weights N, N and P (the number of free parameters).
const MoveKind classic_kinds[] = {
    {"single_site_move", propose_single_site_move, node_moves, nullptr, &StateTimers::time_single_site_proposals},
    {"score_move", propose_score_move, score_moves, nullptr, nullptr},
    {"parameter_move", propose_parameter_move, free_parameter_count, nullptr, &StateTimers::time_parameter_proposals},
};

// Moves whose stationary distribution is exactly the tempered posterior
//   pi_beta(b, s, theta) ~ exp(-beta (H_A_G_b + H_Adir_G_A_s_nu) - H_b - H_s_G_b_depths) ref(theta)
// over labelled partitions b, scaled scores and the free parameters theta
// (ref the parameters' reference distributions).  At beta = 1 this is
// exp(-H) ref(theta), the posterior; beta tempers the likelihood terms only,
// so that every rung of a ladder, beta = 0 included, is a proper
// distribution and the replica exchange (which compares likelihood terms)
// is exact.  Weights per sweep: N node moves, a restricted-Gibbs split-merge
// per twenty nodes (2.5 at most), half a block split-merge, N Newton score
// moves, a group shift per ten nodes (three at most), one level shift, one
// shift per connected component when the data fall apart, the parameter
// moves, ten depth moves that hold the scores, two that spread the scores
// about their groups' means with the depth, one group-depth move that
// takes the groups' levels with it, one library jump when the chain has a
// library, and half a redraw of the block parameters with the partition
// held.  A sweep makes N proposals in all, so a kind runs its weight times N
// over the sum of the weights: about half its weight for large N.
const MoveKind posterior_kinds[] = {
    {"node_move", propose_node_move, node_moves, nullptr, nullptr},
    {"merge_split", propose_merge_split, merge_split_moves, nullptr, nullptr},
    {"score_walk", propose_score_walk, score_walk_moves, score_walk_steps, nullptr},
    {"score_newton", propose_score_newton, score_moves, nullptr, nullptr},
    {"group_shift", propose_group_shift, group_shifts, group_shift_steps, nullptr},
    {"level_shift", propose_level_shift, level_shifts, nullptr, nullptr},
    {"component_shift", propose_component_shift, component_moves, nullptr, nullptr},
    {"parameter_move", propose_parameter_walk, free_parameter_count, parameter_walk_steps, nullptr},
    {"depth_rescale", propose_depth_rescale, depth_rescale_moves, depth_rescale_steps, nullptr},
    {"spread_rescale", propose_spread_rescale, spread_rescale_moves, spread_rescale_steps, nullptr},
    {"gibbs_split_merge", propose_gibbs_split_merge, gibbs_split_merge_moves, nullptr, nullptr},
    {"block_split_merge", propose_block_split_merge, block_split_merge_moves, nullptr, nullptr},
    {"group_depth_rescale", propose_group_depth_rescale, group_depth_rescales, group_depth_rescale_steps, nullptr},
    {"library_jump", propose_library_jump, library_jumps, nullptr, nullptr},
    {"block_parameter_redraw", propose_block_parameter_redraw, block_parameter_redraws, nullptr, nullptr},
};

}  // namespace

const char* move_set_name(MoveSet moves) { return moves == MoveSet::classic ? "classic" : "posterior"; }

std::optional<MoveSet> move_set_from_name(const std::string& name) {
    if (name == "classic") return MoveSet::classic;
    if (name == "posterior") return MoveSet::posterior;
    return std::nullopt;
}

MoveTable move_table(MoveSet moves) {
    if (moves == MoveSet::classic) return {classic_kinds, static_cast<int>(std::size(classic_kinds)), true};
    return {posterior_kinds, static_cast<int>(std::size(posterior_kinds)), false};
}

}  // namespace rankgroups
