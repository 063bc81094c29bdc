"""Defaults of `rankgroups.fit`, kept in one place.

The sampling lengths are per chain: `samples` recorded samples after `burn`
burn-in iterations, each iteration being `sweeps_per_sample` sweeps of the
sampler (fit_backend's default, 10).  4 chains of 1000 samples take 10-20
seconds on the 58 teams and 1,083 games of the shipped ice hockey season on
two cores (the posterior moves are the faster).
"""

# Move set passed to fit_backend as `moves=` when the caller does not choose
# one: the moves whose samples are the posterior.
DEFAULT_MOVES = "posterior"

# Without a given starting partition, a fit of at most this many players
# runs two short pilot chains, from one group and from every player alone,
# and starts from the start whose pilot did better (see fitting.py); larger
# fits start in one group, because the sampler keeps a groups-by-groups
# table that the many-groups start would make large.
SINGLETON_START_LIMIT = 1000
PILOT_SAMPLES = 40  # recorded samples of each pilot chain
PILOT_BURN = 40  # burn-in iterations of each pilot chain
PILOT_SWEEPS = 5  # sweeps per iteration
PILOT_TIMEOUT = 60.0  # seconds of each pilot chain

DEFAULT_CHAINS = 4
DEFAULT_SAMPLES = 1000  # recorded samples per chain
DEFAULT_BURN = 500  # burn-in iterations per chain
DEFAULT_TIMEOUT = 600.0  # seconds for the whole call

# Players with fewer games than this are named in a warning (unless the fit
# leaves them out of its tables with min_games=).
FEW_GAMES = 5

# Convergence thresholds of the ConvergenceWarning.
MAX_R_HAT = 1.01
MIN_ESS_BULK = 400.0

# Probability mass of the highest-density intervals.
HDI_PROB = 0.94
