#include "sampler/state/outcome_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/log_combinatorics.hpp"

namespace rankgroups {

namespace {

// Records of node i with the nodes above it (or, not only_above, with every
// opponent), from the three sorted lists: a merge by opponent, so the
// records come out sorted.
void append_records_of(int i, const ContestList& wins, const ContestList& losses,
                       const ContestList& ties, std::vector<OutcomePairs::Record>& out, bool only_above = true) {
    auto above = [i, only_above](const ContestList& list) {
        if (!only_above) return list.begin();
        return std::upper_bound(list.begin(), list.end(), i,
                                [](int node, const Contest& c) { return node < c.node; });
    };
    auto w = above(wins), l = above(losses), t = above(ties);
    constexpr int none = std::numeric_limits<int>::max();
    for (;;) {
        const int j = std::min({w != wins.end() ? w->node : none, l != losses.end() ? l->node : none,
                                t != ties.end() ? t->node : none});
        if (j == none) return;
        OutcomePairs::Record r{i, j, 0.0, 0.0, 0.0};
        if (w != wins.end() && w->node == j) r.first_wins = (w++)->weight;
        if (l != losses.end() && l->node == j) r.second_wins = (l++)->weight;
        if (t != ties.end() && t->node == j) r.ties = (t++)->weight;
        out.push_back(r);
    }
}

// The summed form multiplies the normalisers Z' of up to `chunk` unit pairs
// before one logarithm.  Each Z' lies in [e^-R, (2 + nu) e^R] where R is the
// largest distance of a score from the centre of the scores (below), so a
// product of `chunk` of them stays a normal double, within
// [e^-(chunk (R + ln(2 + nu))), e^(chunk (R + ln(2 + nu)))], as long as
// R + ln(2 + nu) <= max_log_factor: 8 * 87 = 696 < 708 (ln of the smallest
// normal double).  Scores spread wider than that, or a huge nu, take the
// record-by-record form.
constexpr int chunk = 8;
constexpr double max_log_factor = 87.0;

}  // namespace

std::shared_ptr<const OutcomePairs> build_outcome_pairs(const ContestTable& wins,
                                                        const ContestTable& losses,
                                                        const ContestTable& ties,
                                                        const ContestTable& A) {
    auto pairs = std::make_shared<OutcomePairs>();
    const int n = static_cast<int>(wins.size());
    pairs->score_weights.assign(n, 0.0);
    double log_factorials = 0.0;
    for (int i = 0; i < n; ++i) {
        append_records_of(i, wins[i], losses[i], ties[i], pairs->records);
        double weight = 0.0;
        for (const Contest& c : wins[i]) {
            log_factorials += log_factorial(truncated(c.weight));
            if (c.node == i)
                pairs->self_win_weight += c.weight;
            else
                weight += c.weight;
        }
        for (const Contest& c : ties[i]) {
            if (c.node == i) continue;
            weight += 0.5 * c.weight;
            if (c.node > i) {
                log_factorials += log_factorial(truncated(c.weight));
                pairs->tie_weight += c.weight;
            }
        }
        for (const Contest& c : A[i])
            if (c.node > i) log_factorials -= log_factorial(truncated(c.weight));
        pairs->score_weights[i] = weight;
    }
    pairs->log_factorial_sum = log_factorials;
    for (const OutcomePairs::Record& r : pairs->records) {
        const double total = r.first_wins + r.second_wins + r.ties;
        if (total == 1.0)
            pairs->unit_pairs.push_back({r.first, r.second});
        else if (total != 0.0)
            pairs->weighted_pairs.push_back({r.first, r.second, total});
    }
    return pairs;
}

std::shared_ptr<const OutcomePairs> build_advantaged_pairs(const ContestTable& wins, const ContestTable& ties,
                                                           const ContestTable& losses) {
    auto pairs = std::make_shared<OutcomePairs>();
    const int n = static_cast<int>(wins.size());
    pairs->score_weights.assign(n, 0.0);
    double log_factorials = 0.0;
    std::vector<OutcomePairs::Record> merged;
    for (int i = 0; i < n; ++i) {
        merged.clear();
        append_records_of(i, wins[i], losses[i], ties[i], merged, false);
        for (const OutcomePairs::Record& r : merged) {
            const int j = r.second;
            const double total = (r.first_wins + r.ties) + r.second_wins;
            if (total == 0.0) continue;
            pairs->records.push_back(r);
            pairs->score_weights[i] += r.first_wins + 0.5 * r.ties;
            pairs->score_weights[j] += r.second_wins + 0.5 * r.ties;
            pairs->advantage_weight += r.first_wins + 0.5 * r.ties;
            pairs->tie_weight += r.ties;
            log_factorials += log_factorial(truncated(r.first_wins)) + log_factorial(truncated(r.ties)) +
                              log_factorial(truncated(r.second_wins)) - log_factorial(truncated(total));
            if (total == 1.0)
                pairs->unit_pairs.push_back({i, j});
            else
                pairs->weighted_pairs.push_back({i, j, total});
        }
    }
    pairs->log_factorial_sum = log_factorials;
    return pairs;
}

// The terms that are the same in both forms: self-wins (a player against
// itself has P(win) = 1 / (2 + nu)), the nu of every tie, the coefficients.
static double common_terms(const OutcomePairs& pairs, double nu) {
    return pairs.self_win_weight * std::log1p(1.0 + nu) - weighted_log(pairs.tie_weight, std::log(nu)) +
           pairs.log_factorial_sum;
}

namespace {

// Both forms are written once for neutral and advantaged pairs; the neutral
// instances do exactly the arithmetic they always did (eta takes no part).
template <bool advantaged>
double by_records(const OutcomePairs& pairs, const std::vector<double>& scores, double nu, double eta) {
    double h = 0.0;
    for (const OutcomePairs::Record& r : pairs.records) {
        // as log_p_win and log_p_tie: d the score difference, x = e^(-|d|/2)
        double first = scores[r.first];
        if constexpr (advantaged) first += eta;
        const double d = scores[r.second] - first;
        const double half_gap = 0.5 * std::fabs(d);
        const double x = std::exp(-half_gap);
        const double log_z = std::log1p(x * x + nu * x);
        h += r.first_wins * ((d > 0.0 ? d : 0.0) + log_z) + r.second_wins * ((d < 0.0 ? -d : 0.0) + log_z) +
             r.ties * (half_gap + log_z);
    }
    return h + common_terms(pairs, nu);
}

}  // namespace

double outcome_term_by_records(const OutcomePairs& pairs, const std::vector<double>& scores, double nu) {
    return by_records<false>(pairs, scores, nu, 0.0);
}

double advantaged_outcome_term_by_records(const OutcomePairs& pairs, const std::vector<double>& scores,
                                          double nu, double eta) {
    return by_records<true>(pairs, scores, nu, eta);
}

// With E_i = e^(s_i / 2), a pair's normaliser is Z_ij = E_i^2 + E_j^2 + nu E_i E_j
// and -ln P(i beats j) = ln Z_ij - s_i, -ln P(tie) = ln Z_ij - ln nu - (s_i + s_j) / 2.
// Summed over the pairs, the scores enter once per player (score_weights),
// and the pairs need only ln Z_ij: no exponential per pair, and one
// logarithm per `chunk` pairs of weight 1 (ln of the product).  The scores
// are measured from the centre of their range, so that E stays near 1; the
// rounding of each pair's ln Z' - s' is then a few units of the last place
// of the scores' spread, as that of the difference form is of |d|.
//
// With an advantaged first side, its E is E_i q with q = e^(eta / 2): the
// normaliser is E_i^2 q^2 + E_j^2 + nu q E_i E_j, eta enters the linear part
// with advantage_weight, and the bound on the normalisers widens by |eta|.
namespace {

template <bool advantaged>
double summed(const OutcomePairs& pairs, const std::vector<double>& scores, double nu, double eta,
              std::vector<double>& scratch) {
    const std::size_t n = pairs.score_weights.size();
    if (n == 0) return common_terms(pairs, nu);
    const auto [lo, hi] = std::minmax_element(scores.begin(), scores.begin() + n);
    const double centre = 0.5 * *lo + 0.5 * *hi;
    double reach = 0.0;
    for (std::size_t i = 0; i < n; ++i) reach = std::max(reach, std::fabs(scores[i] - centre));
    if constexpr (advantaged) reach += std::fabs(eta);
    if (!(reach + std::log(2.0 + nu) <= max_log_factor)) return by_records<advantaged>(pairs, scores, nu, eta);

    // E and E^2 of each player side by side: a pair reads one line per player.
    scratch.resize(2 * n);
    double linear = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = scores[i] - centre;
        const double e = std::exp(0.5 * s);
        scratch[2 * i] = e;
        scratch[2 * i + 1] = e * e;
        linear += pairs.score_weights[i] * s;
    }
    const double* node = scratch.data();
    const double q = advantaged ? std::exp(0.5 * eta) : 1.0, q2 = q * q;
    auto z = [node, nu, q, q2](int i, int j) {
        if constexpr (advantaged)
            return node[2 * i + 1] * q2 + node[2 * j + 1] + nu * q * node[2 * i] * node[2 * j];
        else
            return node[2 * i + 1] + node[2 * j + 1] + nu * node[2 * i] * node[2 * j];
    };

    double logs = 0.0;
    const OutcomePairs::NodePair* unit = pairs.unit_pairs.data();
    const std::size_t units = pairs.unit_pairs.size();
    std::size_t k = 0;
    for (; k + chunk <= units; k += chunk) {
        const OutcomePairs::NodePair* p = unit + k;
        const double z0 = z(p[0].first, p[0].second), z1 = z(p[1].first, p[1].second);
        const double z2 = z(p[2].first, p[2].second), z3 = z(p[3].first, p[3].second);
        const double z4 = z(p[4].first, p[4].second), z5 = z(p[5].first, p[5].second);
        const double z6 = z(p[6].first, p[6].second), z7 = z(p[7].first, p[7].second);
        logs += std::log(((z0 * z1) * (z2 * z3)) * ((z4 * z5) * (z6 * z7)));
    }
    if (k < units) {
        double product = 1.0;
        for (; k < units; ++k) product *= z(unit[k].first, unit[k].second);
        logs += std::log(product);
    }
    for (const OutcomePairs::WeightedPair& p : pairs.weighted_pairs) logs += p.weight * std::log(z(p.first, p.second));
    if constexpr (advantaged) linear += eta * pairs.advantage_weight;
    return (logs - linear) + common_terms(pairs, nu);
}

}  // namespace

double outcome_term(const OutcomePairs& pairs, const std::vector<double>& scores, double nu,
                    std::vector<double>& scratch) {
    return summed<false>(pairs, scores, nu, 0.0, scratch);
}

double advantaged_outcome_term(const OutcomePairs& pairs, const std::vector<double>& scores, double nu,
                               double eta, std::vector<double>& scratch) {
    return summed<true>(pairs, scores, nu, eta, scratch);
}

}  // namespace rankgroups
