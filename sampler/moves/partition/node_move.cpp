// The exact single-node partition move of the posterior move set.
//
// The chain lives on labelled partitions with the target exp(-E(b)),
// E = beta H_A_G_b + H_b + H_s_G_b_depths (the scores and parameters held);
// E does not depend on the labels, so over set partitions the target is
// w(P) = K! exp(-E(P)), K the number of groups.  A move changes the set
// partition by moving one node i; we write the proposal on set partitions
// and accept with min(1, w(P') q(P' -> P) / (w(P) q(P -> P'))).
//
// Proposal from P (N nodes, B groups; i's group r has n_r members):
//   choose i uniformly (1/N); then
//   - with probability gamma: i to a new group of its own (nothing happens
//     when i is alone already);
//   - otherwise a target group t: with probability epsilon, or when i has no
//     contest with another node, uniform over the B groups; else the group of
//     an opponent j drawn with probability A_ij / D_i, D_i = sum over j != i
//     of A_ij.  t = r is no move.
// With m(t) = the contest weight between i and the other members of t,
//   f_B(t) = epsilon / B + (1 - epsilon) m(t) / D_i   (1 / B when D_i = 0),
// so q(P -> i joins existing t) = (1 - gamma) f_B(t) / N and
// q(P -> i alone) = gamma / N.  m(t) leaves i out, so it is the same before
// and after the move.  Three cases:
//   A. n_r >= 2, t existing: K' = K, reverse i from t back to r:
//      ratio = exp(-dE) f_B(r) / f_B(t).
//   B. n_r = 1, t existing: r disappears, K' = K - 1 (factor 1/B), reverse
//      is "i alone" from a group of n_t + 1 >= 2:
//      ratio = exp(-dE) (1 / B) gamma / ((1 - gamma) f_B(t)).
//   C. n_r >= 2, new group: K' = K + 1 (factor B + 1), reverse is i joining
//      r among B + 1 groups:
//      ratio = exp(-dE) (B + 1) (1 - gamma) f_{B+1}(r) / gamma.
// With the number of groups held fixed, cases B and C are never made; the
// target is then w restricted to K groups and case A alone is exact.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/moves/opponent_draw.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

namespace {

constexpr double new_group_probability = 0.1;  // gamma
constexpr double random_group_probability = 0.1;  // epsilon

// Contest weights between node i and the other members of the groups in
// two slots, in one pass over i's contests.
void weights_to_groups(const ChainState& s, int i, int slot_a, int slot_b, double& to_a, double& to_b) {
    to_a = to_b = 0.0;
    for (const Contest& c : s.contests.A[i]) {
        if (c.node == i) continue;
        const int q = s.partition.group_of[c.node];
        if (q == slot_a) to_a += c.weight;
        if (q == slot_b) to_b += c.weight;
    }
}

// f_B(t) of the derivation above.
double target_choice(int num_groups, double m, double D) {
    if (!(D > 0.0)) return 1.0 / num_groups;
    return random_group_probability / num_groups + (1.0 - random_group_probability) * m / D;
}

}  // namespace

bool propose_node_move(MoveContext& m) {
    ChainState& s = m.state;
    std::mt19937& gen = s.random();
    const int i = uniform_int(gen, 0, s.contests.num_nodes - 1);
    const int r_slot = s.partition.group_of[i];
    const int n_r = s.partition.node_counts[r_slot];
    const int B = s.partition.num_groups;
    const double D = s.contests.graph->weight_to_others[i];

    int target;  // a label, or B for a new group
    double log_ratio;  // log of K'! q(P' -> P) / (K! q(P -> P')), before exp(-dE)
    if (uniform_random(gen) < new_group_probability) {
        if (n_r == 1 || s.freedom.num_groups_fixed) return false;
        target = B;
        double to_r, unused;
        weights_to_groups(s, i, r_slot, r_slot, to_r, unused);
        const double f_back = target_choice(B + 1, to_r, D);
        log_ratio = std::log(B + 1.0) + std::log((1.0 - new_group_probability) * f_back) -
                    std::log(new_group_probability);
    } else {
        const bool by_opponent = D > 0.0 && uniform_random(gen) >= random_group_probability;
        const int t_slot = by_opponent ? s.partition.group_of[draw_opponent(s, i, D, gen)]
                                       : s.partition.slot_of_label[uniform_int(gen, 0, B - 1)];
        if (t_slot == r_slot) return false;
        if (n_r == 1 && s.freedom.num_groups_fixed) return false;
        target = s.partition.label_of_slot[t_slot];
        double to_t, to_r;
        weights_to_groups(s, i, t_slot, r_slot, to_t, to_r);
        const double f_there = target_choice(B, to_t, D);
        if (n_r >= 2) {
            const double f_back = target_choice(B, to_r, D);
            log_ratio = std::log(f_back) - std::log(f_there);
        } else {
            log_ratio = -std::log(static_cast<double>(B)) + std::log(new_group_probability) -
                        std::log((1.0 - new_group_probability) * f_there);
        }
    }

    const Terms old = s.terms;
    // Case A between two groups that both stay: judged before it is made.
    if (target < B && node_flip_is_plain(s, i, s.partition.slot_of_label[target])) {
        const NodeFlip flip = evaluate_node_flip(s, i, s.partition.slot_of_label[target]);
        const double dE = energy_change(old, flip.terms, s.beta);
        const bool kept = uniform_random(gen) < std::exp(log_ratio - dE);
        if (kept) apply_node_flip(s, flip);
        return kept;
    }

    flip_nodes(s, &i, 1, target);
    const double dE = energy_change(old, s.terms, s.beta);
    if (uniform_random(gen) < std::exp(log_ratio - dE)) return true;

    // Undo: a node that merged goes back to a group of its own; otherwise it
    // returns to its old group, which still exists.
    if (n_r == 1) {
        const int new_group = s.partition.num_groups;
        flip_nodes(s, &i, 1, new_group);
    } else {
        const int back = s.partition.label_of_slot[r_slot];
        flip_nodes(s, &i, 1, back);
    }
    return false;
}

}  // namespace rankgroups
