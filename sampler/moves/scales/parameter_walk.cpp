// The posterior move set's parameter move: one free parameter, a walk in the
// probability space of its reference distribution (parameter_table), kept
// or undone by change_parameter.
#include <cmath>
#include <vector>

#include "numerics/constants.hpp"
#include "numerics/random.hpp"
#include "sampler/model/change_parameter.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

// The posterior move set's parameter move: the same reference distributions
// and the same walk in their probability space, with a step that adapts
// during burn-in (the designed step of 0.01 is symmetric but needs thousands
// of moves to cross a parameter's posterior).  The walk folds a step of any
// size back into [0, 1], so it stays symmetric whatever the step.
bool propose_parameter_walk(MoveContext& m) {
    ChainState& s = m.state;
    if (s.freedom.free_parameters.empty()) return false;
    std::mt19937& gen = s.random();
    const Parameter p = s.freedom.free_parameters[uniform_index(gen, s.freedom.free_parameters.size())];
    const int k = static_cast<int>(p);
    const double step = m.steps[k].scale();
    const double proposed = reference_walk(parameter_info(p).reference, gen, s.theta[p], step);
    // The far ends of probability space map to values the terms cannot
    // carry; such a proposal is refused, which keeps the kernel symmetric.
    // A new individual_depth rescales every score, which must stay within
    // the scores' limit.
    bool inside = std::isfinite(proposed);
    if (inside && p == Parameter::individual_depth)
        for (int i = 0; i < s.contests.num_nodes && inside; ++i)
            inside = std::fabs(proposed * s.ranking.scaled_scores[i]) <= constants::max_score;
    const bool kept = inside && change_parameter(s, p, proposed);
    m.adapt(k, kept);
    return kept;
}

// One scale per parameter, in probability units.
std::vector<AdaptiveStep> parameter_walk_steps(const ChainState&) {
    return std::vector<AdaptiveStep>(num_parameters, AdaptiveStep{std::log(0.05)});
}

}  // namespace rankgroups
