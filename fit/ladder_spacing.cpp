// An adaptive tempering ladder (see ladder_spacing.hpp).
#include "fit/ladder_spacing.hpp"

#include <algorithm>
#include <cmath>

namespace rankgroups {

// Stores log gaps instead of betas, so additive updates keep each gap positive and the rungs in
// order; the constructor and update() both end in place(), which rebuilds betas_ from the top
// down.
LadderSpacing::LadderSpacing(double top, int rungs) : top_(top), betas_(rungs, top) {
    if (rungs > 1) log_gaps_.assign(rungs - 1, std::log(-std::log(start_ratio) / (rungs - 1)));
    place();
}

void LadderSpacing::place() {
    const int n = static_cast<int>(betas_.size());
    double total = 0.0;
    for (double h : log_gaps_) total += std::exp(h);
    // Gaps in log beta, shrunk together when the bottom would pass the floor.
    const double room = std::log(top_ / std::min(floor, 0.5 * top_));
    // A top of 0.3 uses 0.15 as its floor, so room is log 2, never zero; log_gaps_ themselves stay
    // unshrunk.
    const double shrink = total > room ? room / total : 1.0;
    betas_[n - 1] = top_;
    double log_beta = std::log(top_);
    for (int k = n - 2; k >= 0; --k) {
        log_beta -= shrink * std::exp(log_gaps_[k]);
        betas_[k] = std::exp(log_beta);
    }
}

void LadderSpacing::update(const std::vector<double>& chance) {
    ++passes_;
    // The first gain is 1.1^-0.6, about 0.94.
    const double gain = std::pow(1.0 + passes_ / 10.0, -0.6);
    for (std::size_t k = 0; k < log_gaps_.size(); ++k)
        log_gaps_[k] += gain * ((chance[k] >= 0.0 ? chance[k] : 0.0) - target_rate);
    place();
}

}  // namespace rankgroups
