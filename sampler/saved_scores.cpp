// A copy of the scores for the moves that change them all at once.
#include "sampler/mcmc.hpp"

namespace rankgroups {

void MCMC::save_scores(std::vector<double>& saved) const {
    const std::size_t n = scaled_scores.size(), slots = group_scaled_score_sums.size();
    saved.resize(2 * n + slots);
    for (std::size_t i = 0; i < n; ++i) {
        saved[i] = scaled_scores[i];
        saved[n + i] = scores[i];
    }
    for (std::size_t r = 0; r < slots; ++r) saved[2 * n + r] = group_scaled_score_sums[r];
}

void MCMC::restore_scores(const std::vector<double>& saved) {
    const std::size_t n = scaled_scores.size(), slots = group_scaled_score_sums.size();
    for (std::size_t i = 0; i < n; ++i) {
        scaled_scores[i] = saved[i];
        scores[i] = saved[n + i];
    }
    for (std::size_t r = 0; r < slots; ++r) group_scaled_score_sums[r] = saved[2 * n + r];
}

}  // namespace rankgroups
