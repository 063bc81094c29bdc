"""Long runs that used to end the process through the bookkeeping check:
tempered fits of the six-player data, and one state swept at fixed betas from
1e-6 to 100.  Each run goes in a subprocess (a failed check ends it) and
reports its exit status, how much it did and the extremes its parameters and
scaled scores reached.

    .venv/bin/python benchmarks/stress_numerics.py               # 10 minutes each
    .venv/bin/python benchmarks/stress_numerics.py --seconds 60  # shorter
    .venv/bin/python benchmarks/stress_numerics.py --moves posterior

The runs: a fit with 50 tempering rungs, one with 11 (each the full time),
for every beta of 1e-6, 1e-5, ..., 100 (and 0.003, 0.03, 0.3) a state swept
5 sweeps per call (these share the full time), and one state whose beta is
drawn from that grid before every call (the full time).
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import textwrap
import time

W6 = [{1: 2.0, 2: 1.0}, {2: 1.5, 0: 1.0}, {3: 1.0}, {4: 2.0, 0: 0.5}, {5: 1.0}, {0: 1.0, 3: 1.0}]
T6 = [{1: 1.0}, {0: 1.0}, {}, {5: 0.5}, {}, {3: 0.5}]
P6 = [0, 0, 1, 1, 2, 2]
S6 = [0.0, 0.1, -0.2, 0.3, 0.0, -0.1]
BETAS = [1e-6, 1e-5, 1e-4, 1e-3, 3e-3, 1e-2, 3e-2, 0.1, 0.3, 1.0, 10.0, 100.0]

FIT = """
import json, time, MCMC_core
start = time.monotonic()
r = MCMC_core.fit_backend({W6}, {T6}, {P6}, initial_scores={S6}, num_tempering_chains={rungs},
                          samples_per_chain=10**5, thinning=50, burn_sweeps=0, sweeps_per_sample=5,
                          timeout={seconds}, seed={seed}, moves={moves!r})
df = r.samples_df()
print(json.dumps(dict(samples=r.num_samples, seconds=time.monotonic() - start,
                      min_individual_depth=float(df.individual_depth.min()),
                      max_group_depth=float(df.group_depth.max()))))
"""

SWEEP = """
import json, math, random, time, MCMC_core
betas = {betas}
state = MCMC_core.MCMC({W6}, {T6}, {P6}, scores={S6}, num_groups=3, seed={seed}, moves={moves!r})
pick = random.Random({seed})
calls = 0
lo_d, hi_d, hi_g, hi_x = math.inf, 0.0, 0.0, 0.0
start = time.monotonic()
while time.monotonic() - start < {seconds}:
    beta = betas[0] if len(betas) == 1 else pick.choice(betas)
    state.MCMC_sweep(beta, 5, adapt=calls < 200)
    calls += 1
    d = state.individual_depth
    lo_d, hi_d, hi_g = min(lo_d, d), max(hi_d, d), max(hi_g, state.group_depth)
    hi_x = max(hi_x, max(abs(s) / d for s in state.scores))
print(json.dumps(dict(calls=calls, min_individual_depth=lo_d, max_individual_depth=hi_d,
                      max_group_depth=hi_g, max_scaled_score=hi_x)))
"""


def run(code: str, limit: float) -> dict:
    start = time.monotonic()
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                              text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return dict(status="hung", seconds=time.monotonic() - start)
    out = dict(status=done.returncode, seconds=round(time.monotonic() - start, 1))
    if done.returncode == 0:
        out.update(json.loads(done.stdout.strip().splitlines()[-1]))
    else:
        out["stderr"] = done.stderr.strip()[-400:]
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=600.0, help="length of each run")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", choices=["fits", "betas", "drawn"], default=None)
    parser.add_argument("--moves", choices=["classic", "posterior"], default="classic")
    args = parser.parse_args()
    data = dict(W6=W6, T6=T6, P6=P6, S6=S6, seed=args.seed, moves=args.moves)
    failures = 0
    if args.only in (None, "fits"):
        for rungs in (50, 11):
            result = run(FIT.format(rungs=rungs, seconds=args.seconds, **data), args.seconds + 120)
            failures += result["status"] != 0
            print(f"tempered fit, {rungs} rungs: {result}", flush=True)
    if args.only in (None, "betas"):
        share = args.seconds / len(BETAS)
        for beta in BETAS:
            result = run(SWEEP.format(betas=[beta], seconds=share, **data), share + 120)
            failures += result["status"] != 0
            print(f"beta {beta:g}: {result}", flush=True)
    if args.only in (None, "drawn"):
        result = run(SWEEP.format(betas=BETAS, seconds=args.seconds, **data), args.seconds + 120)
        failures += result["status"] != 0
        print(f"beta drawn per call: {result}", flush=True)
    print("failed runs:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
