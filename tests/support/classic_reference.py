"""Scenarios whose classic-move output is recorded once and must never change.

`python tests/support/classic_reference.py --write` records the output of every
scenario into tests/data/classic_reference.json; the test
test_classic_reference.py reruns them and compares.  Partitions, scores and
parameters are compared exactly (floats by their hexadecimal form); the
description-length terms are recomputed sums and are compared to a relative
1e-12, so that a change of summation order alone does not count as a change
of the chain.
"""

from __future__ import annotations

import json
import random
import sys
from pathlib import Path

import MCMC_core

REFERENCE = Path(__file__).resolve().parents[1] / "data" / "classic_reference.json"

TERMS = MCMC_core._tables.TERMS
# The scenarios hold no contest with an advantaged side: the order effect
# takes no part in them and stays 0 (tests/unit/test_order_effect.py checks that
# such runs are the same whether or not advantaged lists are passed).
PARAMETERS = tuple(p for p in MCMC_core._tables.PARAMETERS if p != "order_effect")

W6 = [{1: 2.0, 2: 1.0}, {2: 1.5, 0: 1.0}, {3: 1.0}, {4: 2.0, 0: 0.5}, {5: 1.0}, {0: 1.0, 3: 1.0}]
T6 = [{1: 1.0}, {0: 1.0}, {}, {5: 0.5}, {}, {3: 0.5}]
P6 = [0, 0, 1, 1, 2, 2]
S6 = [0.0, 0.1, -0.2, 0.3, 0.0, -0.1]


def random_data(n, contests, seed):
    """Planted-looking data with ties, a self-win and a fractional weight."""
    rng = random.Random(seed)
    wins = [dict() for _ in range(n)]
    ties = [dict() for _ in range(n)]
    for _ in range(contests):
        i = rng.randrange(n)
        j = (i + rng.choice([1, 2, 3, n // 2])) % n
        if rng.random() < 0.15:
            ties[i][j] = ties[i].get(j, 0.0) + 1.0
            ties[j][i] = ties[i][j]
        elif rng.random() < 0.6 + 0.3 * (i < j):
            wins[i][j] = wins[i].get(j, 0.0) + 1.0
        else:
            wins[j][i] = wins[j].get(i, 0.0) + 1.0
    wins[0][0] = 1.0
    wins[1][2] = wins[1].get(2, 0.0) + 0.5
    partition = [i % 3 for i in range(n)]
    scores = [rng.gauss(0.0, 0.5) for _ in range(n)]
    return wins, ties, partition, scores


def snapshot(state):
    return {
        "partition": state.partition,
        "num_groups": state.num_groups,
        "scores": [float(x).hex() for x in state.scores],
        "parameters": {p: float(getattr(state, p)).hex() for p in PARAMETERS},
        "terms": {t: getattr(state, t) for t in TERMS},
    }


def state_scenario(name, wins, ties, partition, scores, betas, calls, sweeps, **options):
    state = MCMC_core.MCMC(wins, ties, partition, scores=scores, num_groups=max(partition) + 1, **options)
    record = [snapshot(state)]
    for beta in betas:
        for _ in range(calls):
            state.MCMC_sweep(beta, sweeps)
            record.append(snapshot(state))
    return name, record


def fit_scenario(name, wins, ties, partition, scores, **options):
    result = MCMC_core.fit_backend(wins, ties, partition, initial_scores=scores, **options)
    frame = result.samples_df()
    record = {}
    for column in frame.columns:
        values = frame[column].tolist()
        if column.endswith("_group") or column in ("num_groups", "chain_id"):
            record[column] = [int(v) for v in values]
        elif column.startswith("H_"):
            record[column] = [float(v) for v in values]
        else:
            record[column] = [float(v).hex() for v in values]
    return name, record


def scenarios():
    w30, t30, p30, s30 = random_data(30, 120, seed=3)
    yield state_scenario("six_players", W6, T6, P6, S6, betas=(1.0, 0.5, 5.0), calls=6, sweeps=5, seed=11)
    yield state_scenario(
        "six_players_single_density_fixed_groups", W6, T6, P6, S6, betas=(1.0, 0.0), calls=5, sweeps=4,
        seed=12, assortative=False, num_groups_fixed=True, ties_parameter=0.7, ties_parameter_fixed=True,
    )
    yield state_scenario("thirty_players", w30, t30, p30, s30, betas=(1.0, 2.0, 0.25), calls=5, sweeps=6, seed=13)
    yield state_scenario(
        "thirty_players_fixed_scores", w30, t30, [0] * 30, s30, betas=(1.0,), calls=6, sweeps=5, seed=14,
        scores_fixed=True, degree_correction=0.0, degree_correction_fixed=True,
    )
    yield fit_scenario(
        "fit_two_chains_tempered", W6, T6, P6, S6, num_chains=2, samples_per_chain=25, sweeps_per_sample=3,
        burn_sweeps=10, param_warmup_sweeps=3, thinning=2, num_tempering_chains=3, seed=5, timeout=600.0,
    )
    yield fit_scenario(
        "fit_thirty_players", w30, t30, p30, s30, num_chains=2, samples_per_chain=30, sweeps_per_sample=2,
        burn_sweeps=20, seed=9, timeout=600.0, variation_in=0.5, group_depth=0.8,
    )


def main(argv):
    if argv[1:] != ["--write"]:
        print("usage: python tests/support/classic_reference.py --write", file=sys.stderr)
        return 2
    REFERENCE.parent.mkdir(exist_ok=True)
    REFERENCE.write_text(json.dumps(dict(scenarios()), indent=0, sort_keys=True) + "\n")
    print(f"wrote {REFERENCE}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
