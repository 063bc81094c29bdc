// The spacing of a tempering ladder that adapts itself during burn-in, so
// that neighbouring rungs exchange their states at about a target rate.
//
// The top rung stays at the target's beta; below it, each rung sits a factor
// exp(-exp(h_k)) lower than the one above.  After every exchange pass each
// h_k moves by a decaying gain times (p - target), p the pair's probability
// of exchange in that pass (less noisy than whether it exchanged): a pair
// that exchanges too often moves apart, one that rarely exchanges closer.
// The bottom never goes below a floor: there the gaps shrink together.
// Only the burn-in adapts; the ladder is frozen for sampling, so the
// recorded chain is one fixed Markov kernel.
#pragma once

#include <vector>

namespace rankgroups {

class LadderSpacing {
public:
    // `rungs` rungs topped by `top`, starting evenly spaced in log beta down
    // to `top` * start_ratio.
    LadderSpacing(double top, int rungs);

    // The inverse temperatures, bottom rung first.
    const std::vector<double>& betas() const { return betas_; }
    // One exchange pass: chance[k] is the probability with which the pair
    // (k, k + 1) was offered its exchange (NaN counts as 0).
    void update(const std::vector<double>& chance);

    static constexpr double target_rate = 0.3;
    static constexpr double start_ratio = 0.5;
    // The lowest beta of a rung: below about this, data with group structure
    // tend to fall apart into many small groups, a phase that rungs above it
    // cannot exchange states with.
    static constexpr double floor = 0.2;

private:
    void place();

    double top_;
    std::vector<double> log_gaps_;  // h_k, for the pair (k, k + 1)
    std::vector<double> betas_;
    int passes_ = 0;
};

}  // namespace rankgroups
