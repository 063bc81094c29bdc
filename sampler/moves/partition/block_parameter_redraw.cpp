// The block-model parameters redrawn with the partition held.  When no
// contest falls between groups (leagues that never meet), density_out and
// variation_out are held by their prior and by the absence of contests
// alone, and on that ridge they move together: each one's walk, the other
// held, crosses it slowly.  This move redraws them all in one step, from grids on
// their conditional, so it crosses the ridge in a step or two.
//
// Target: the tempered posterior over the block parameters' reference
// probabilities u, exp(-beta H_M(u)) times the uniform reference; nothing
// else in the energy depends on them.
//
// Proposal: the draw of the block split-merge (block_parameter_draw.cpp),
// one coordinate after the other, with the proposed partition the current
// one: u'_c from g_c given u'_<c (new) and u_>c (old).  Its reverse is the
// same draw from the new values back to the old, so
//   ratio = exp(-beta dH_M) prod_c g_c(u_c | u_<c, u'_>c) / g_c(u'_c | u'_<c, u_>c),
// close to an independence draw from the conditional when the grids fit it
// well, and exact whatever they are.
#include <cmath>

#include "numerics/random.hpp"
#include "sampler/moves/partition/block_parameter_draw.hpp"
#include "sampler/moves/partition/gibbs_split_merge.hpp"
#include "sampler/moves/move_kind.hpp"
#include "sampler/state/flip_nodes.hpp"

namespace rankgroups {

bool propose_block_parameter_redraw(MoveContext& m) {
    ChainState& s = m.state;
    if (!BlockParameterDraw::has_free_parameters(s) || !density_out_settled(s)) return false;
    // Beyond this many groups gathering the blocks costs too much; the move
    // then leaves the state as it is, which keeps the kernel exact.
    if (s.partition.num_groups > BlockParameterDraw::max_groups) return false;
    SavedTerms saved;
    saved.save(s);
    BlockParameterDraw draw(s);
    const double log_ratio = draw.redraw_on_current_partition(s);
    if (log_ratio > -INFINITY) {
        const double dE = energy_change(saved.terms, s.terms, s.beta);
        if (std::log(uniform_random(s.random())) < log_ratio - dE) return true;
    }
    draw.restore(s);
    saved.restore(s);
    return false;
}

}  // namespace rankgroups
