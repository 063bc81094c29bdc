// The single-site move: one node to another group, to a new group, or (for a
// node alone in its group) merged into another group; Metropolis test on the
// graph and score-prior terms at the state's beta.
#include <cmath>

#include "numerics/diagnostics.hpp"
#include "numerics/random.hpp"
#include "sampler/mcmc.hpp"

namespace rankgroups {

bool MCMC::propose_single_site_move() {
    if (verbose) print("Proposing single site move =================================");
    std::mt19937& gen = random();
    const double u = uniform_random(gen);

    // A node is chosen with probability 1 / (B n_r): a group, then a member.
    const int B = num_groups;
    const int r0 = uniform_int(gen, 0, B - 1);
    const int slot = slot_of_label[r0];
    const int n_r0 = node_counts[slot];
    const int i = group_members[slot][uniform_int(gen, 0, n_r0 - 1)];

    int t;
    const bool merge = n_r0 == 1;
    if (merge) {
        // With no other group (N = 1) there is nothing to merge into.
        if (u <= static_cast<double>(B - 1) / num_nodes || num_groups_fixed || B == 1) return false;
        t = uniform_int(gen, 0, B - 2);
    } else if (u <= static_cast<double>(B) / num_nodes) {
        if (num_groups_fixed) return false;
        t = B;
    } else {
        t = uniform_int(gen, 0, B - 1);
        if (t == r0) return false;
    }

    const double H1 = terms[Term::H_A_G_b], S1 = terms[Term::H_s_G_b_depths];
    // A move between two groups that both stay is judged before it is made:
    // the same terms, the same draws, and a rejection costs no undo.  With
    // verbose on, the move is made and undone so that both are narrated.
    if (!verbose && !merge && t < B && node_flip_is_plain(i, slot_of_label[t])) {
        const NodeFlip flip = evaluate_node_flip(i, slot_of_label[t]);
        const double delta = (flip.terms[Term::H_A_G_b] - H1) + (flip.terms[Term::H_s_G_b_depths] - S1);
        const double u2 = uniform_random(gen);
        const bool kept = u2 < std::exp(-beta * delta);
        if (kept)
            apply_node_flip(flip);
        else
            leave_as_undone(flip);
        return kept;
    }

    flip_nodes(&i, 1, t);
    const double delta = (terms[Term::H_A_G_b] - H1) + (terms[Term::H_s_G_b_depths] - S1);
    const double u2 = uniform_random(gen);
    if (u2 < std::exp(-beta * delta)) return true;

    if (merge) {
        const int new_group = num_groups;
        flip_nodes(&i, 1, new_group);
    } else {
        flip_nodes(&i, 1, r0);
    }
    return false;
}

}  // namespace rankgroups
