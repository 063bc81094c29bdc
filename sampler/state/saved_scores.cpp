// A copy of the scores for the moves that change them all at once.
#include "sampler/state/saved_scores.hpp"

#include "sampler/state/chain_state.hpp"

namespace rankgroups {

void save_scores(const ChainState& s, std::vector<double>& saved) {
    const std::size_t n = s.ranking.scaled_scores.size(), slots = s.ranking.group_scaled_score_sums.size();
    // Scaled scores fill 0 .. n - 1, scores n .. 2n - 1, group sums the rest: with n = 3 and 2
    // slots, 8 values, sums at 6 and 7.
    saved.resize(2 * n + slots);
    for (std::size_t i = 0; i < n; ++i) {
        saved[i] = s.ranking.scaled_scores[i];
        saved[n + i] = s.ranking.scores[i];
    }
    for (std::size_t r = 0; r < slots; ++r) saved[2 * n + r] = s.ranking.group_scaled_score_sums[r];
}

void restore_scores(ChainState& s, const std::vector<double>& saved) {
    // The offsets come from the state, not from `saved`, so both sizes must still be those at the
    // save.
    const std::size_t n = s.ranking.scaled_scores.size(), slots = s.ranking.group_scaled_score_sums.size();
    for (std::size_t i = 0; i < n; ++i) {
        s.ranking.scaled_scores[i] = saved[i];
        s.ranking.scores[i] = saved[n + i];
    }
    // Copied back, not summed anew, as a fresh addition could round differently.
    for (std::size_t r = 0; r < slots; ++r) s.ranking.group_scaled_score_sums[r] = saved[2 * n + r];
}

}  // namespace rankgroups
