// The component shift of the posterior move set: every scaled score of one
// connected component of the contests moves by the same delta.  No contest
// joins two components, so the outcome term does not change, and the score
// prior changes by exactly a delta^2 + b delta: the component's node terms
// give 2 delta sum x + n_c delta^2, and each group r with m_r members in the
// component changes its group term by -(k / t_r) (2 S_r m_r delta + m_r^2
// delta^2), k = g^2 / d^2, t_r = 1 + n_r k.  So
//   a = n_c - sum_r k m_r^2 / t_r,   b = 2 sum_{i in c} x_i - 2 sum_r k S_r m_r / t_r,
// and delta is drawn from its exact conditional N(-b / 2a, 1 / 2a): a Gibbs
// step along a direction that, when the data fall apart, nothing but the
// prior holds and single-score moves cross only slowly.  (With one
// component this is the level shift.)  a > 0: the group terms remove at most
// sum_r m_r^2 k / (1 + n_r k) < sum_r m_r <= n_c.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

bool propose_component_shift(MoveContext& move) {
    ChainState& s = move.state;
    const ContestGraph& g = *s.contests.graph;
    const int C = g.num_components();
    if (C < 2) return false;
    std::mt19937& gen = s.random();
    const int c = uniform_int(gen, 0, C - 1);
    const int* first = g.component_nodes.data() + g.component_starts[c];
    const int* last = g.component_nodes.data() + g.component_starts[c + 1];

    // m_r: the component's members in each group, by slot; zero between uses.
    std::vector<int>& members_in = s.work.scratch.weight_to_slot;
    if (members_in.size() < s.partition.node_counts.size()) members_in.resize(s.partition.node_counts.size(), 0);
    std::vector<int>& touched = s.work.scratch.order;
    touched.clear();
    double sum_x = 0.0;
    for (const int* p = first; p != last; ++p) {
        const int slot = s.partition.group_of[*p];
        if (members_in[slot]++ == 0) touched.push_back(slot);
        sum_x += s.ranking.scaled_scores[*p];
    }
    const double k = (s.theta[Parameter::group_depth] * s.theta[Parameter::group_depth]) /
                     (s.theta[Parameter::individual_depth] * s.theta[Parameter::individual_depth]);
    double a = static_cast<double>(last - first), b = 2.0 * sum_x;
    for (int slot : touched) {
        const double m = members_in[slot], t = s.partition.node_counts[slot] * k + 1.0;
        a -= k * m * m / t;
        b -= 2.0 * k * s.ranking.group_scaled_score_sums[slot] * m / t;
    }
    const double delta = -b / (2.0 * a) + std::sqrt(0.5 / a) * standard_normal(gen);
    bool inside = std::isfinite(delta);
    // Within the truncated prior the draw is an independent proposal from the
    // untruncated conditional, accepted exactly when it stays inside.
    for (const int* p = first; p != last && inside; ++p)
        inside = score_within_limits(s.ranking.scaled_scores[*p] + delta, s.theta[Parameter::individual_depth]);
    if (inside) {
        for (const int* p = first; p != last; ++p) {
            s.ranking.scaled_scores[*p] += delta;
            s.ranking.scores[*p] = s.theta[Parameter::individual_depth] * s.ranking.scaled_scores[*p];
        }
        for (int slot : touched) s.ranking.group_scaled_score_sums[slot] += members_in[slot] * delta;
        s.ranking.sum_roundings += 1.0;
        s.terms[Term::H_s_G_b_depths] += delta * (a * delta + b);
    }
    for (int slot : touched) members_in[slot] = 0;
    return inside;
}

}  // namespace rankgroups
