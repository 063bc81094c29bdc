// The contest outcomes arranged for the whole outcome term: one record per
// pair of players instead of three per-node lists, and the parts of the term
// that do not depend on the scores or the ties parameter added up once.
// Built from the contest lists with the contest graph and never changed after,
// so that every state over the same contests can share one copy.
#pragma once

#include <memory>
#include <vector>

#include "sampler/state/contest_graph.hpp"

namespace rankgroups {

struct OutcomePairs {
    // One record per pair of distinct players that has a win or tie entry,
    // first < second, sorted by (first, second).
    struct Record {
        int first;
        int second;
        double first_wins;   // weight of first's wins over second
        double second_wins;  // weight of second's wins over first
        double ties;         // weight of their ties (listed once here)
    };
    std::vector<Record> records;

    // The same pairs by their total outcome weight, for the summed form of
    // the term (outcome_term): those whose total is exactly 1, the most
    // common case, and the others with their total.  Pairs of total 0 are in
    // neither.
    struct NodePair {
        int first;
        int second;
    };
    struct WeightedPair {
        int first;
        int second;
        double weight;
    };
    std::vector<NodePair> unit_pairs;
    std::vector<WeightedPair> weighted_pairs;

    // Per player: its wins over others plus half its ties with others, the
    // weight with which its own score enters the term.
    std::vector<double> score_weights;

    // Pairs of contests with an advantaged side (build_advantaged_pairs)
    // list that side first; the order effect eta then enters the term
    // linearly with this weight: the advantaged sides' wins plus half their
    // ties.  0 for neutral pairs.
    double advantage_weight = 0.0;

    double self_win_weight = 0.0;  // wins of players over themselves
    double tie_weight = 0.0;       // all ties between distinct players, each once
    // sum of ln(w!) over the win entries and the ties (each pair once), less
    // sum of ln(A_ij!) over the pairs of the contest graph: the multinomial
    // coefficients of the outcomes given the graph.
    double log_factorial_sum = 0.0;
};

// Builds the pairs from a state's per-node lists (wins, the mirrored losses,
// ties listed under both players, and the contest graph A).  A player's
// self-ties do not enter the outcome term and are left out.
std::shared_ptr<const OutcomePairs> build_outcome_pairs(const ContestTable& wins,
                                                        const ContestTable& losses,
                                                        const ContestTable& ties,
                                                        const ContestTable& A);

// The advantaged contests' pairs, from the lists by advantaged node
// (AdvantagedLists): one record per advantaged node and opponent, first the
// advantaged node, first_wins its wins.  A pair of nodes that met with each
// side advantaged has two records.  The coefficients are those of each
// record's contests on their own: who holds the advantage is given with the
// contests, as the contests are, and is not described.
std::shared_ptr<const OutcomePairs> build_advantaged_pairs(const ContestTable& wins, const ContestTable& ties,
                                                           const ContestTable& losses);

// The whole outcome term -ln P(outcomes | graph, scores, nu) in nats:
// sum over pairs of -ln of each outcome's Bradley-Terry-Davidson probability
// times its weight, plus the multinomial coefficients.  `scratch` is work
// space (resized as needed), so that repeated calls allocate nothing.
double outcome_term(const OutcomePairs& pairs, const std::vector<double>& scores, double nu,
                    std::vector<double>& scratch);

// The same term, pair record by pair record, in the difference form of
// log_p_win and log_p_tie: one exponential and one log1p per pair.  Valid for
// every score and nu; outcome_term falls back to it where its own form could
// overflow.  Exposed for the tests, which compare the two.
double outcome_term_by_records(const OutcomePairs& pairs, const std::vector<double>& scores,
                               double nu);

// The same two forms for advantaged pairs: the advantaged side's score
// counts as s + eta, so that P(first wins) ~ e^(s_first + eta),
// P(tie) ~ nu e^((s_first + eta + s_second) / 2), P(second wins) ~ e^s_second.
double advantaged_outcome_term(const OutcomePairs& pairs, const std::vector<double>& scores, double nu,
                               double eta, std::vector<double>& scratch);
double advantaged_outcome_term_by_records(const OutcomePairs& pairs, const std::vector<double>& scores,
                                          double nu, double eta);

}  // namespace rankgroups
