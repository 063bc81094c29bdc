// A proposal density on [0, 1] for a parameter drawn from (an approximation
// of) its conditional: piecewise constant on cells, each valued at its
// midpoint by a log-weight function.  The cells are 16 equal ones, then the
// cell of the largest weight and its neighbours cut into 8 each, twice.  The
// density depends on the weight function only, never on the value the
// parameter holds, so the reverse of a draw is this density's value at the
// old value on the reverse's weights: exactness does not rest on how well
// the cells fit the conditional.
//
// A midpoint is named by (level, position), with a fixed index in
// 0 .. points - 1, so that a caller can remember what it computes there.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "numerics/random.hpp"

namespace rankgroups {

// The working space of a grid: its cells, and those of its next refinement.
struct GridCells {
    std::vector<double> lo, width, log_weight, refined_lo, refined_width, refined_log_weight;
    std::vector<int> level, refined_level;
};

class RefinedGrid {
public:
    static constexpr int coarse_cells = 16;
    static constexpr int refinement = 8;
    static constexpr int refinement_levels = 2;
    // Midpoints of every level: 16 + 128 + 1024.
    static constexpr int points = coarse_cells * (1 + refinement + refinement * refinement);

    static int point_index(int level, int position) {
        constexpr int offsets[] = {0, coarse_cells, coarse_cells * (1 + refinement)};
        return offsets[level] + position;
    }

    // log_weight(u, index) at the midpoint u of index point_index(level, position).
    template <class LogWeight>
    RefinedGrid(GridCells& cells, LogWeight&& log_weight) : c_(cells) {
        c_.lo.clear();
        c_.width.clear();
        c_.log_weight.clear();
        c_.level.clear();
        for (int k = 0; k < coarse_cells; ++k) add_cell(c_.lo, c_.width, c_.log_weight, c_.level, 0, k, log_weight);
        for (int level = 0; level < refinement_levels; ++level) refine(log_weight);
        double top = -std::numeric_limits<double>::infinity();
        for (double w : c_.log_weight) top = std::max(top, w);
        double total = 0.0;
        for (std::size_t k = 0; k < c_.lo.size(); ++k) total += c_.width[k] * std::exp(c_.log_weight[k] - top);
        log_norm_ = top + std::log(total);
    }

    // A draw of u and its log density.
    double draw(std::mt19937& gen, double& log_density) const {
        const double v = uniform_random(gen);
        const std::size_t count = c_.lo.size();
        double running = 0.0;
        std::size_t k = 0;
        for (; k + 1 < count; ++k) {
            running += c_.width[k] * std::exp(c_.log_weight[k] - log_norm_);
            if (running > v) break;
        }
        const double u = c_.lo[k] + c_.width[k] * uniform_random(gen);
        log_density = log_density_at(u);
        return u;
    }

    double log_density_at(double u) const {
        const std::size_t count = c_.lo.size();
        std::size_t k = 0;
        while (k + 1 < count && !(u < c_.lo[k] + c_.width[k])) ++k;
        return c_.log_weight[k] - log_norm_;
    }

private:
    template <class LogWeight>
    static void add_cell(std::vector<double>& lo, std::vector<double>& width, std::vector<double>& log_w,
                         std::vector<int>& level, int cell_level, int position, LogWeight& log_weight) {
        const double cells = coarse_cells * std::pow(static_cast<double>(refinement), cell_level);
        const double w = 1.0 / cells, mid = (position + 0.5) * w;
        lo.push_back(position * w);
        width.push_back(w);
        log_w.push_back(log_weight(mid, point_index(cell_level, position)));
        level.push_back(cell_level);
    }

    // Cuts the cell of the largest weight and its neighbours.
    template <class LogWeight>
    void refine(LogWeight& log_weight) {
        const std::size_t count = c_.lo.size();
        std::size_t best = 0;
        for (std::size_t k = 1; k < count; ++k)
            if (c_.log_weight[k] > c_.log_weight[best]) best = k;
        c_.refined_lo.clear();
        c_.refined_width.clear();
        c_.refined_log_weight.clear();
        c_.refined_level.clear();
        for (std::size_t k = 0; k < count; ++k) {
            const int level = c_.level[k];
            const bool cut = k + 1 >= best && k <= best + 1 && level < refinement_levels;
            if (!cut) {
                c_.refined_lo.push_back(c_.lo[k]);
                c_.refined_width.push_back(c_.width[k]);
                c_.refined_log_weight.push_back(c_.log_weight[k]);
                c_.refined_level.push_back(level);
                continue;
            }
            const int position = static_cast<int>(std::lround(c_.lo[k] / c_.width[k]));
            for (int m = 0; m < refinement; ++m)
                add_cell(c_.refined_lo, c_.refined_width, c_.refined_log_weight, c_.refined_level, level + 1,
                         position * refinement + m, log_weight);
        }
        std::swap(c_.lo, c_.refined_lo);
        std::swap(c_.width, c_.refined_width);
        std::swap(c_.log_weight, c_.refined_log_weight);
        std::swap(c_.level, c_.refined_level);
    }

    GridCells& c_;
    double log_norm_ = 0.0;
};

}  // namespace rankgroups
