// The single-site move: one node to another group, to a new group, or (for a
// node alone in its group) merged into another group; Metropolis test on the
// graph and score-prior terms at the state's beta.
#include <cmath>

#include "numerics/diagnostic_output.hpp"
#include "numerics/random.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

bool propose_single_site_move(MoveContext& m) {
    ChainState& s = m.state;
    if (verbose) print("Proposing single site move =================================");
    std::mt19937& gen = s.random();
    const double u = uniform_random(gen);

    // A node is chosen with probability 1 / (B n_r): a group, then a member.
    const int B = s.partition.num_groups;
    const int r0 = uniform_int(gen, 0, B - 1);
    const int slot = s.partition.slot_of_label[r0];
    const int n_r0 = s.partition.node_counts[slot];
    const int i = s.partition.group_members[slot][uniform_int(gen, 0, n_r0 - 1)];

    int t;
    const bool merge = n_r0 == 1;
    if (merge) {
        // With no other group (N = 1) there is nothing to merge into.
        if (u <= static_cast<double>(B - 1) / s.contests.num_nodes || s.freedom.num_groups_fixed || B == 1)
            return false;
        t = uniform_int(gen, 0, B - 2);
    } else if (u <= static_cast<double>(B) / s.contests.num_nodes) {
        if (s.freedom.num_groups_fixed) return false;
        t = B;
    } else {
        t = uniform_int(gen, 0, B - 1);
        if (t == r0) return false;
    }

    const double H1 = s.terms[Term::H_A_G_b], S1 = s.terms[Term::H_s_G_b_depths];
    // A move between two groups that both stay is judged before it is made:
    // the same terms, the same draws, and a rejection costs no undo.  With
    // verbose on, the move is made and undone so that both are narrated.
    if (!verbose && !merge && t < B && node_flip_is_plain(s, i, s.partition.slot_of_label[t])) {
        const NodeFlip flip = evaluate_node_flip(s, i, s.partition.slot_of_label[t]);
        const double delta = (flip.terms[Term::H_A_G_b] - H1) + (flip.terms[Term::H_s_G_b_depths] - S1);
        const double u2 = uniform_random(gen);
        const bool kept = u2 < std::exp(-s.beta * delta);
        if (kept)
            apply_node_flip(s, flip);
        else
            leave_as_undone(s, flip);
        return kept;
    }

    flip_nodes(s, &i, 1, t);
    const double delta = (s.terms[Term::H_A_G_b] - H1) + (s.terms[Term::H_s_G_b_depths] - S1);
    const double u2 = uniform_random(gen);
    if (u2 < std::exp(-s.beta * delta)) return true;

    if (merge) {
        const int new_group = s.partition.num_groups;
        flip_nodes(s, &i, 1, new_group);
    } else {
        flip_nodes(s, &i, 1, r0);
    }
    return false;
}

}  // namespace rankgroups
