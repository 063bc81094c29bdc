// The degree correction's part of the library jump (degree_correction_draw.hpp).
#include "sampler/moves/partition/degree_correction_draw.hpp"

#include <cmath>
#include <limits>

#include "numerics/refined_grid.hpp"
#include "numerics/special_functions.hpp"
#include "sampler/model/description_length.hpp"

namespace rankgroups {

namespace {

// exp(-beta H_k) on the state's partition, as a grid in the value; the
// state's concentration is left as it was.
RefinedGrid degree_grid(ChainState& s) {
    std::vector<double>& remembered = s.work.scratch.grid_concentrations;
    // NaN marks a point whose concentration is not yet computed. The table outlives the call, so
    // each conversion is done once, which holds only while a point index comes with the same u in
    // every grid.
    if (remembered.size() != static_cast<std::size_t>(RefinedGrid::points))
        remembered.assign(RefinedGrid::points, std::numeric_limits<double>::quiet_NaN());
    const double held = s.theta.degree_correction_concentration;
    RefinedGrid grid(s.work.scratch.grid_cells, [&](double u, int point) {
        if (std::isnan(remembered[point])) remembered[point] = concentration_of_variation(u);
        s.theta.degree_correction_concentration = remembered[point];
        const double w = -s.beta * calculate_H_k(s);
        // A NaN energy counts as zero probability, so it cannot spoil the grid's other weights.
        return std::isnan(w) ? -std::numeric_limits<double>::infinity() : w;
    });
    s.theta.degree_correction_concentration = held;
    return grid;
}

}  // namespace

// The concentration is kept beside the value so that a refusal puts both back without converting
// again.
DegreeCorrectionDraw::DegreeCorrectionDraw(const ChainState& s)
    : value_(s.theta[Parameter::degree_correction]), concentration_(s.theta.degree_correction_concentration) {}

// Scores the value saved at construction, whatever the state holds now.
double DegreeCorrectionDraw::reverse_log_density(ChainState& s) const {
    return degree_grid(s).log_density_at(value_);
}

double DegreeCorrectionDraw::redraw(ChainState& s) const {
    double log_g;
    const double u = degree_grid(s).draw(s.random(), log_g);
    s.theta[Parameter::degree_correction] = u;
    s.theta.degree_correction_concentration = concentration_of_variation(u);
    const double new_H_k = calculate_H_k(s);
    // The cached H_k must already belong to the proposed partition and be read before it is
    // overwritten: going from 12 to 9 gives -3, and both sums below fall by 3.
    const double delta = new_H_k - s.terms[Term::H_k];
    s.terms[Term::H_k] = new_H_k;
    s.terms[Term::H_A_G_b] += delta;
    s.terms[Term::H_A_b] += delta;
    return -log_g;
}

void DegreeCorrectionDraw::restore(ChainState& s) const {
    s.theta[Parameter::degree_correction] = value_;
    s.theta.degree_correction_concentration = concentration_;
}

}  // namespace rankgroups
