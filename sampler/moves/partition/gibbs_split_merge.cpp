// The restricted-Gibbs split-merge of the posterior move set.  The plain
// merge-split (merge_split.cpp) allocates the members of a split by contest
// weights alone, so on real leagues almost every split it proposes is a poor
// one and is refused; this move proposes splits that the description length
// itself has refined.
//
// Target over set partitions: w(P) = K! exp(-E(P)),
// E = beta H_A_G_b + H_b + H_s_G_b_depths (scores and parameters held).
//
// Proposal: an ordered pair of distinct nodes (i, j): i uniform, j an
// opponent of i drawn with probability A_ij / D_i (D_i = sum over j != i of
// A_ij), or with probability epsilon (always, when i has no opponent)
// uniform among the others.  Groups that play each other are the ones worth
// merging, and a pair that plays each other seeds a split along the
// contests.  The pair's probability does not depend on the partition, so it
// is the same for a move and its reverse and cancels.  S = the other members of the union of their groups, in a
// uniformly random order (one order for every scan below).  A launch split
// of the union is made with i and j on different sides and every member of
// S on either side with probability 1/2, then refined by `intermediate_scans`
// restricted Gibbs scans: each member of S in turn is put on i's or j's side
// with its conditional probability given everything else,
//   P(k on the other side) = 1 / (1 + exp(dE)),  dE = E(k moved) - E(now),
// the energy change of one plain node move (evaluate_node_flip: both sides
// keep their seed, so neither empties).  The launch depends only on (i, j),
// the order and the rest of the partition, which are the same in both
// directions, so it is an auxiliary draw whose probability cancels.
//   - i and j in one group: one more scan from the launch state gives the
//     proposed split, with probability q = the product of that scan's
//     conditional probabilities; the reverse (same pair) is the merge,
//     certain.  ratio = exp(-dE) (K + 1) / q.
//   - i and j in different groups: propose their merge.  The reverse split
//     would reach the current split from a launch state drawn as above with
//     the probability q of a final scan that puts every member of S on its
//     current side: the launch is drawn, and that scan is replayed.
//     ratio = exp(-dE) q / K.
//
// The variant that also redraws the block-model parameters (density_out,
// variation_out, density_in, variation_in, whichever are free) for the
// proposed partition is block_parameter_draw.cpp.  Every split, proposed or
// replayed, must be scanned at the parameters of the state it starts from:
// a proposed split at the current parameters (its reverse merge needs no
// scan), and the replayed split of a merge at the newly drawn ones, which
// are what the merged state would hold when it proposed that split.
//
// On refusal every term is restored from its saved value (not undone by
// arithmetic), so that a long run of refused proposals leaves no drift.
#include <cmath>
#include <limits>

#include "numerics/random.hpp"
#include "sampler/moves/partition/block_parameter_draw.hpp"
#include "sampler/moves/partition/gibbs_split_merge.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/moves/opponent_draw.hpp"
#include "sampler/model/partition_pieces.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

namespace {

// Scans of the restricted Gibbs sampler between the random launch split and
// the final scan.  Not tuned: each costs a node-move evaluation per member
// of S, and three take a random split most of the way to a good one.
constexpr int intermediate_scans = 3;
constexpr double random_partner_probability = 0.1;  // epsilon

// Log of 1 / (1 + e^x) without overflow.
double log_one_over_one_plus_exp(double x) {
    return x > 0.0 ? -x - std::log1p(std::exp(-x)) : -std::log1p(std::exp(x));
}

// The two groups' pieces as they stand, for a move from a and for a move
// from b: a scan judges every member of S between the same two groups, and
// once the split is good most steps leave their node where it is, so the
// pieces are computed again only after a step that moves.
struct ScanPieces {
    PartitionPieces from_a, from_b;
    bool a_current = false, b_current = false;
};

// One restricted Gibbs step of node k between the groups in slots a and b.
// With `to_slot` >= 0 the step is replayed: k goes there.  Otherwise the side
// is drawn.  Returns the log probability of the side taken.
double gibbs_step(ChainState& s, int k, int a, int b, int to_slot, std::mt19937& gen, ScanPieces& pieces) {
    const int here = s.partition.group_of[k], there = here == a ? b : a;
    PartitionPieces& before = here == a ? pieces.from_a : pieces.from_b;
    bool& current = here == a ? pieces.a_current : pieces.b_current;
    if (!current) {
        before = pieces_before_flip(s, here, there);
        current = true;
    }
    const NodeFlip flip = evaluate_node_flip(s, k, there, before);
    const double dE = energy_change(s.terms, flip.terms, s.beta);
    const double log_move = log_one_over_one_plus_exp(dE), log_stay = log_one_over_one_plus_exp(-dE);
    bool move;
    if (to_slot >= 0)
        move = to_slot == there;
    else
        move = std::log(uniform_random(gen)) < log_move;
    if (move) {
        apply_node_flip(s, flip);
        pieces.a_current = pieces.b_current = false;
    }
    return move ? log_move : log_stay;
}

// The second node of the pair (see above).
int draw_partner(const ChainState& s, int i, std::mt19937& gen) {
    const double D = s.contests.graph->weight_to_others[i];
    if (D > 0.0 && uniform_random(gen) >= random_partner_probability) return draw_opponent(s, i, D, gen);
    int j = uniform_int(gen, 0, s.contests.num_nodes - 2);
    return j >= i ? j + 1 : j;
}

// Moves node k to the group in `slot`, whose own group keeps other members.
void move_plain(ChainState& s, int k, int slot) {
    if (s.partition.group_of[k] != slot) apply_node_flip(s, evaluate_node_flip(s, k, slot));
}

}  // namespace

void SavedTerms::save(const ChainState& s) {
    terms = s.terms;
    node_counts_norm_2 = s.partition.node_counts_norm_2;
}

void SavedTerms::restore(ChainState& s) const {
    s.terms = terms;
    s.partition.node_counts_norm_2 = node_counts_norm_2;
}

double restricted_gibbs_launch(ChainState& s, const std::vector<int>& order, int a, int b, bool replay,
                               std::mt19937& gen) {
    std::vector<signed char>& side = s.work.scratch.side;
    if (replay)
        for (int k : order) side[k] = s.partition.group_of[k] == a ? 1 : 2;
    for (int k : order) move_plain(s, k, uniform_random(gen) < 0.5 ? a : b);
    ScanPieces pieces;
    for (int scan = 0; scan < intermediate_scans; ++scan)
        for (int k : order) gibbs_step(s, k, a, b, -1, gen, pieces);
    double log_q = 0.0;
    for (int k : order) {
        const int to = replay ? (side[k] == 1 ? a : b) : -1;
        log_q += gibbs_step(s, k, a, b, to, gen, pieces);
        if (replay) side[k] = 0;
    }
    return log_q;
}

bool propose_gibbs_split_merge(MoveContext& m) {
    ChainState& s = m.state; return gibbs_split_merge(s, nullptr); }

bool gibbs_split_merge(ChainState& s, BlockParameterDraw* draw) {
    if (s.contests.num_nodes < 2) return false;
    std::mt19937& gen = s.random();
    const int i = uniform_int(gen, 0, s.contests.num_nodes - 1);
    const int j = draw_partner(s, i, gen);
    const int a = s.partition.group_of[i];
    const bool split = a == s.partition.group_of[j];
    // Both sides must be able to lose a member to the other as a plain move.
    if (!density_out_settled(s)) return false;

    std::vector<int>& order = s.work.scratch.order;
    order.clear();
    for (int k : s.partition.group_members[a])
        if (k != i && k != j) order.push_back(k);
    if (!split)
        for (int k : s.partition.group_members[s.partition.group_of[j]])
            if (k != j) order.push_back(k);
    for (int m = static_cast<int>(order.size()) - 1; m > 0; --m)
        std::swap(order[m], order[uniform_int(gen, 0, m)]);
    std::vector<signed char>& side = s.work.scratch.side;
    if (static_cast<int>(side.size()) < s.contests.num_nodes) side.assign(s.contests.num_nodes, 0);

    const int K = s.partition.num_groups;
    if (draw && (split ? K + 1 : K) > BlockParameterDraw::max_groups) return false;
    SavedTerms saved;
    saved.save(s);

    if (split) {
        const double sum_a = s.ranking.group_scaled_score_sums[a];
        flip_nodes(s, &j, 1, K);
        const int b = s.partition.group_of[j];
        const double log_q = restricted_gibbs_launch(s, order, a, b, false, gen);
        double log_ratio = std::log(K + 1.0) - log_q;
        if (draw) log_ratio += draw->redraw_after_split(s, a, b);
        const double dE = energy_change(saved.terms, s.terms, s.beta);
        if (std::log(uniform_random(gen)) < log_ratio - dE) return true;

        // Refused: j's side goes back, and with it every term as it was.
        if (draw) draw->restore(s);
        std::vector<int>& movers = s.work.scratch.movers;
        movers.assign(s.partition.group_members[b].begin(), s.partition.group_members[b].end());
        flip_nodes(s, movers.data(), static_cast<int>(movers.size()), s.partition.label_of_slot[a]);
        saved.restore(s);
        s.ranking.group_scaled_score_sums[a] = sum_a;
        return false;
    }

    const int b = s.partition.group_of[j];
    const int label_b = s.partition.label_of_slot[b];
    const double sum_a = s.ranking.group_scaled_score_sums[a], sum_b = s.ranking.group_scaled_score_sums[b];
    double log_ratio = 0.0;
    // The redraw first, so that the reverse split's scans, replayed below,
    // run at the parameters the merged state would hold.
    if (draw) {
        log_ratio += draw->redraw_before_merge(s, a, b);
        if (!(log_ratio > -std::numeric_limits<double>::infinity())) {
            draw->restore(s);
            saved.restore(s);
            return false;
        }
    }
    log_ratio += restricted_gibbs_launch(s, order, a, b, true, gen) - std::log(static_cast<double>(K));
    std::vector<int>& movers = s.work.scratch.movers;
    movers.assign(s.partition.group_members[b].begin(), s.partition.group_members[b].end());
    flip_nodes(s, movers.data(), static_cast<int>(movers.size()), s.partition.label_of_slot[a]);
    const double dE = energy_change(saved.terms, s.terms, s.beta);
    if (std::log(uniform_random(gen)) < log_ratio - dE) return true;

    // Refused: j's group is recreated under its old label.
    flip_nodes(s, movers.data(), static_cast<int>(movers.size()), s.partition.num_groups);
    const int last = s.partition.num_groups - 1;
    if (label_b != last) swap_groups(s, label_b, last);
    if (draw) draw->restore(s);
    saved.restore(s);
    s.ranking.group_scaled_score_sums[s.partition.group_of[i]] = sum_a;
    s.ranking.group_scaled_score_sums[s.partition.group_of[j]] = sum_b;
    return false;
}

}  // namespace rankgroups
