// An opponent of a node drawn in proportion to the weight of their contests,
// the proposal through which moves follow the contest graph.
#pragma once

#include <random>

#include "numerics/random.hpp"
#include "sampler/state/chain_state.hpp"

namespace rankgroups {

// An opponent of i drawn with probability A_ij / D_i, where D = D_i > 0 is
// the weight of i's contests with others.
inline int draw_opponent(const ChainState& s, int i, double D, std::mt19937& gen) {
    const double v = uniform_random(gen) * D;
    double running = 0.0;
    int last = -1;
    for (const Contest& c : s.contests.A[i]) {
        if (c.node == i || !(c.weight > 0.0)) continue;
        running += c.weight;
        last = c.node;
        if (running > v) return c.node;
    }
    return last;  // rounding left v at the very end
}

}  // namespace rankgroups
