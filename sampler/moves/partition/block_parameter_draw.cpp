// The block split-merge of the posterior move set: the restricted-Gibbs
// split-merge (gibbs_split_merge.cpp) whose proposal also redraws the free
// block-model parameters for the proposed partition.  On real leagues a
// partition and its block parameters form a joint mode: a split that is
// costly at the densities and variations fitted to the unsplit partition is
// cheap at the ones that suit the split, and a move of the partition alone
// has to climb that difference.
//
// The chain's variables for these parameters are their reference
// probabilities u (the reference CDF of each: exponential of mean 1 for a
// density, uniform for a variation), in which the reference distribution is
// uniform, so the target is exp(-beta H_A_G_b - H_b - H_s_G_b_depths) in u.
// Only H_M depends on them.
//
// Proposal, one coordinate after the other (density_out, variation_out,
// density_in, variation_in, whichever are free; one density for both when
// the state is not assortative): u'_c from a piecewise-constant density g_c
// on [0, 1] that approximates exp(-beta H_M) as a function of u_c, on the
// proposed partition, with the coordinates before c at their new values and
// those after at their old ones.  The cells are 16 equal ones, then the
// cell of the largest value and its neighbours cut into 8 each, twice, each
// cell valued at its midpoint.  g_c depends on the partition and the other
// coordinates only, never on u_c, so the reverse density is g_c of the old
// value on the current partition, with the coordinates before c at their old
// values and those after at their new ones.  The Hastings ratio gains
//   prod_c g_c(u_c | current) / g_c(u'_c | proposed);
// the partition's own part is gibbs_split_merge's, with the scans of the
// merge's reverse split run at the new parameters (the parameters that the
// merged state would hold).  The move works on partitions of at most
// BlockParameterDraw::max_groups groups (the blocks are gathered pair by
// pair); see there why that keeps it exact.
#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/constants.hpp"
#include "numerics/log_combinatorics.hpp"
#include "numerics/proposals.hpp"
#include "numerics/random.hpp"
#include "numerics/refined_grid.hpp"
#include "numerics/special_functions.hpp"
#include "sampler/moves/partition/block_parameter_draw.hpp"
#include "sampler/moves/partition/gibbs_split_merge.hpp"
#include "sampler/model/description_length.hpp"
#include "sampler/moves/move_kind.hpp"

namespace rankgroups {

namespace {

enum class Coordinate { density_out, variation_out, density_in, variation_in, density };


int free_coordinates(const ChainState& s, Coordinate* out) {
    int n = 0;
    if (s.freedom.assortative) {
        if (s.freedom.is_free(Parameter::density_out)) out[n++] = Coordinate::density_out;
        if (s.freedom.is_free(Parameter::variation_out)) out[n++] = Coordinate::variation_out;
        if (s.freedom.is_free(Parameter::density_in)) out[n++] = Coordinate::density_in;
    } else {
        if (s.freedom.is_free(Parameter::density_in)) out[n++] = Coordinate::density;
        if (s.freedom.is_free(Parameter::variation_out)) out[n++] = Coordinate::variation_out;
    }
    if (s.freedom.is_free(Parameter::variation_in)) out[n++] = Coordinate::variation_in;
    return n;
}

bool is_density(Coordinate c) {
    return c == Coordinate::density_out || c == Coordinate::density_in || c == Coordinate::density;
}
bool reads_groups(Coordinate c) { return c != Coordinate::density_out && c != Coordinate::variation_out; }
bool reads_pairs(Coordinate c) { return c != Coordinate::density_in && c != Coordinate::variation_in; }

// The block parameters being worked on.
struct Values {
    double density_in, density_out, variation_in, variation_out, concentration_in, concentration_out;

    explicit Values(const ChainState& s)
        : density_in(s.theta[Parameter::density_in]), density_out(s.theta[Parameter::density_out]), variation_in(s.theta[Parameter::variation_in]),
          variation_out(s.theta[Parameter::variation_out]), concentration_in(s.theta.concentration_in),
          concentration_out(s.theta.concentration_out) {}

    double u_of(Coordinate c) const {
        switch (c) {
            case Coordinate::density_out: return reference_cdf(parameter_info(Parameter::density_out).reference, density_out);
            case Coordinate::density_in:
            case Coordinate::density: return reference_cdf(parameter_info(Parameter::density_in).reference, density_in);
            case Coordinate::variation_out: return variation_out;
            case Coordinate::variation_in: return variation_in;
        }
        return 0.0;
    }
    // Sets coordinate c to reference probability u; `concentration` is that
    // of a variation u, when known.
    void set(Coordinate c, double u, double concentration) {
        switch (c) {
            case Coordinate::density_out: density_out = reference_inv_cdf(density_reference, u); break;
            case Coordinate::density_in: density_in = reference_inv_cdf(density_reference, u); break;
            case Coordinate::density:
                density_in = density_out = reference_inv_cdf(density_reference, u);
                break;
            case Coordinate::variation_out:
                variation_out = u;
                concentration_out = concentration;
                break;
            case Coordinate::variation_in:
                variation_in = u;
                concentration_in = concentration;
                break;
        }
    }
};

// The block counts of the state's partition, or of the partition with the
// group in slot b merged into the one in slot a, gathered into blocks of
// equal size and count.
void gather_blocks(const ChainState& s, int a, int b, bool merged, std::vector<BlockCount>& groups,
                   std::vector<BlockCount>& pairs) {
    groups.clear();
    pairs.clear();
    auto n_of = [&](int x) { return s.partition.node_counts[x] + (merged && x == a ? s.partition.node_counts[b] : 0); };
    auto e_of = [&](int x, int y) {
        // y != x; x or y may be a, never b
        int e = s.partition.edge_counts(x, y);
        if (merged && x == a) e += s.partition.edge_counts(b, y);
        if (merged && y == a) e += s.partition.edge_counts(x, b);
        return e;
    };
    for (int r = 0; r < s.partition.num_groups; ++r) {
        const int x = s.partition.slot_of_label[r];
        if (merged && x == b) continue;
        const double n = n_of(x);
        int internal = s.partition.edge_counts(x, x);
        if (merged && x == a) internal += s.partition.edge_counts(b, b) + 2 * s.partition.edge_counts(a, b);
        groups.push_back({n * n * 0.5, static_cast<int>(internal * 0.5), 1.0});
        for (int q = r + 1; q < s.partition.num_groups; ++q) {
            const int y = s.partition.slot_of_label[q];
            if (merged && y == b) continue;
            pairs.push_back({n * n_of(y), e_of(x, y), 1.0});
        }
    }
    // Blocks of the same size and count enter H_M alike.
    for (std::vector<BlockCount>* list : {&groups, &pairs}) {
        std::vector<BlockCount>& v = *list;
        std::sort(v.begin(), v.end(), [](const BlockCount& p, const BlockCount& q) {
            return p.size < q.size || (p.size == q.size && p.count < q.count);
        });
        std::size_t out = 0;
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (out > 0 && v[out - 1].size == v[k].size && v[out - 1].count == v[k].count)
                v[out - 1].multiplicity += 1.0;
            else
                v[out++] = v[k];
        }
        v.resize(out);
    }
}

double blocks_H(const std::vector<BlockCount>& blocks, double density, double concentration,
                NegBinomMemo& memo) {
    double h = 0.0;
    for (const BlockCount& x : blocks) h -= x.multiplicity * log_neg_binom(x.count, x.size * density, concentration, memo);
    return h;
}

// A variation's grid holds the density, so every block's mean and its
// logarithm are worked out once for the whole grid.
void block_means(const std::vector<BlockCount>& blocks, double density, std::vector<double>& mean,
                 std::vector<double>& log_mean) {
    mean.clear();
    log_mean.clear();
    for (const BlockCount& x : blocks) {
        mean.push_back(x.size * density);
        log_mean.push_back(x.count > 0 ? std::log(mean.back()) : 0.0);
    }
}

// blocks_H at those means, to the last bit.
double blocks_H(const std::vector<BlockCount>& blocks, const std::vector<double>& mean,
                const std::vector<double>& log_mean, double concentration, NegBinomMemo& memo) {
    double h = 0.0;
    for (std::size_t k = 0; k < blocks.size(); ++k)
        h -= blocks[k].multiplicity * log_neg_binom(blocks[k].count, mean[k], log_mean[k], concentration, memo);
    return h;
}

// The grid of one coordinate on one partition: -beta H_M, as far as
// coordinate c moves it, at each reference probability u, the others at v.
RefinedGrid coordinate_grid(ChainState& s, Coordinate c, const Values& v, const std::vector<BlockCount>& groups,
                            const std::vector<BlockCount>& pairs) {
    std::vector<double>& remembered = s.work.scratch.grid_concentrations;
    const auto weight = [&](double h) {
        const double w = -s.beta * h;
        return std::isnan(w) ? -std::numeric_limits<double>::infinity() : w;
    };
    if (is_density(c))
        return RefinedGrid(s.work.scratch.grid_cells, [&](double u, int) {
            Values at = v;
            at.set(c, u, 0.0);
            double h = 0.0;
            if (reads_groups(c)) h += blocks_H(groups, at.density_in, at.concentration_in, s.work.neg_binom_in);
            if (reads_pairs(c)) h += blocks_H(pairs, at.density_out, at.concentration_out, s.work.neg_binom_out);
            return weight(h);
        });
    // A variation reads one list of blocks: the groups for variation_in, the
    // pairs for variation_out.
    if (remembered.size() != static_cast<std::size_t>(RefinedGrid::points))
        remembered.assign(RefinedGrid::points, std::numeric_limits<double>::quiet_NaN());
    const bool in = c == Coordinate::variation_in;
    const std::vector<BlockCount>& blocks = in ? groups : pairs;
    NegBinomMemo& memo = in ? s.work.neg_binom_in : s.work.neg_binom_out;
    std::vector<double>& mean = s.work.scratch.block_means;
    std::vector<double>& log_mean = s.work.scratch.block_log_means;
    block_means(blocks, in ? v.density_in : v.density_out, mean, log_mean);
    return RefinedGrid(s.work.scratch.grid_cells, [&](double u, int point) {
        if (std::isnan(remembered[point])) remembered[point] = concentration_of_variation(u);
        return weight(blocks_H(blocks, mean, log_mean, remembered[point], memo));
    });
}

}  // namespace

BlockParameterDraw::BlockParameterDraw(const ChainState& s)
    : density_in_(s.theta[Parameter::density_in]), density_out_(s.theta[Parameter::density_out]), variation_in_(s.theta[Parameter::variation_in]),
      variation_out_(s.theta[Parameter::variation_out]), concentration_in_(s.theta.concentration_in),
      concentration_out_(s.theta.concentration_out) {}

bool BlockParameterDraw::has_free_parameters(const ChainState& s) {
    Coordinate c[4];
    return free_coordinates(s, c) > 0;
}

double BlockParameterDraw::redraw_after_split(ChainState& s, int a, int b) { return redraw(s, a, b, false); }

double BlockParameterDraw::redraw_before_merge(ChainState& s, int a, int b) { return redraw(s, a, b, true); }

double BlockParameterDraw::redraw(ChainState& s, int a, int b, bool proposal_merges) {
    MoveScratch& sc = s.work.scratch;
    // The state holds the split; the merged partition is read through the map.
    gather_blocks(s, a, b, proposal_merges, sc.proposed_groups, sc.proposed_pairs);
    gather_blocks(s, a, b, !proposal_merges, sc.current_groups, sc.current_pairs);
    return redraw_gathered(s);
}

void BlockParameterDraw::gather_current_blocks(ChainState& s) const {
    gather_blocks(s, 0, 0, false, s.work.scratch.current_groups, s.work.scratch.current_pairs);
}

double BlockParameterDraw::redraw_for_partition(ChainState& s) {
    gather_blocks(s, 0, 0, false, s.work.scratch.proposed_groups, s.work.scratch.proposed_pairs);
    return redraw_gathered(s);
}

double BlockParameterDraw::redraw_on_current_partition(ChainState& s) {
    MoveScratch& sc = s.work.scratch;
    gather_blocks(s, 0, 0, false, sc.current_groups, sc.current_pairs);
    sc.proposed_groups = sc.current_groups;
    sc.proposed_pairs = sc.current_pairs;
    return redraw_gathered(s);
}

// The draw itself, from the blocks gathered in the scratch: `proposed_*` of
// the partition the parameters are drawn for, `current_*` of the one the
// reverse would draw them for.
double BlockParameterDraw::redraw_gathered(ChainState& s) {
    MoveScratch& sc = s.work.scratch;
    Coordinate coords[4];
    const int n = free_coordinates(s, coords);
    std::mt19937& gen = s.random();

    const Values old_values(s);
    Values forward = old_values;
    double log_ratio = 0.0;
    double new_u[4];
    for (int k = 0; k < n; ++k) {
        const RefinedGrid grid = coordinate_grid(s, coords[k], forward, sc.proposed_groups, sc.proposed_pairs);
        double log_g;
        new_u[k] = grid.draw(gen, log_g);
        log_ratio -= log_g;
        const double conc = is_density(coords[k]) ? 0.0 : concentration_of_variation(new_u[k]);
        forward.set(coords[k], new_u[k], conc);
    }
    // The reverse: from the new values back to the old, on the current partition.
    Values backward = forward;
    for (int k = 0; k < n; ++k) {
        const RefinedGrid grid = coordinate_grid(s, coords[k], backward, sc.current_groups, sc.current_pairs);
        const double u = old_values.u_of(coords[k]);
        log_ratio += grid.log_density_at(u);
        switch (coords[k]) {
            case Coordinate::density_out: backward.density_out = old_values.density_out; break;
            case Coordinate::density_in: backward.density_in = old_values.density_in; break;
            case Coordinate::density:
                backward.density_in = old_values.density_in;
                backward.density_out = old_values.density_out;
                break;
            case Coordinate::variation_out:
                backward.variation_out = old_values.variation_out;
                backward.concentration_out = old_values.concentration_out;
                break;
            case Coordinate::variation_in:
                backward.variation_in = old_values.variation_in;
                backward.concentration_in = old_values.concentration_in;
                break;
        }
    }

    // Values the terms cannot carry are refused (the target is truncated there).
    const bool usable = forward.density_in >= constants::min_density && forward.density_in <= constants::max_density &&
                        forward.density_out >= constants::min_density &&
                        forward.density_out <= constants::max_density;
    s.theta[Parameter::density_in] = forward.density_in;
    s.theta[Parameter::density_out] = forward.density_out;
    s.theta[Parameter::variation_in] = forward.variation_in;
    s.theta[Parameter::variation_out] = forward.variation_out;
    s.theta.concentration_in = forward.concentration_in;
    s.theta.concentration_out = forward.concentration_out;
    if (!usable) return -std::numeric_limits<double>::infinity();
    const double new_H_M = calculate_H_M(s);
    const double delta = new_H_M - s.terms[Term::H_M];
    s.terms[Term::H_M] = new_H_M;
    s.terms[Term::H_A_G_b] += delta;
    s.terms[Term::H_A_b] += delta;
    return log_ratio;
}

void BlockParameterDraw::restore(ChainState& s) const {
    s.theta[Parameter::density_in] = density_in_;
    s.theta[Parameter::density_out] = density_out_;
    s.theta[Parameter::variation_in] = variation_in_;
    s.theta[Parameter::variation_out] = variation_out_;
    s.theta.concentration_in = concentration_in_;
    s.theta.concentration_out = concentration_out_;
}

bool propose_block_split_merge(MoveContext& m) {
    ChainState& s = m.state;
    BlockParameterDraw draw(s);
    return gibbs_split_merge(s, &draw);
}

}  // namespace rankgroups
