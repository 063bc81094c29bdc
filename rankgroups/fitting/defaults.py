"""Defaults of `rankgroups.fit`, kept in one place.

The sampling lengths are per chain: `samples` recorded samples after `burn`
burn-in iterations, each iteration being `sweeps_per_sample` sweeps of the
sampler (fit_backend's default, 10).  A default fit of the shipped ice
hockey season (58 teams, 1,083 games: 4 chains of 1000 samples, each on a
ladder of 6 tempered rungs) takes about 50-60 seconds on two cores, and up
to twice that on a slower machine, much of it in the grids that redraw the
block-model parameters.
"""

# Move set passed to fit_backend as `moves=` when the caller does not choose
# one: the moves whose samples are the posterior.
DEFAULT_MOVES = "posterior"

# Without a given starting partition, a fit of at most this many players
# starts every chain from the partition that the sampler's greedy search
# finds (fit_backend's start="search"); larger fits start in one group,
# because the search begins with every player in a group of its own.
SEARCH_START_LIMIT = 20000
# Rungs of the tempering ladder of every chain (the adaptive ladder, see
# start.py) for the posterior moves on at most TEMPERING_LIMIT players.
# Besides carrying chains between modes, the rungs below the top are where
# a chain meets the partitions of its library jump during burn-in: with two
# rungs (at 30 sweeps a sample, the same cost) the number of groups of the
# ice hockey season without home advantage got more effective samples, but
# with home advantage both rungs of some chains stayed at the conferences
# for the whole burn-in and their libraries held nothing else.
DEFAULT_RUNGS = 6
# Rungs, from the top, that go on sampling after the burn-in of an adaptive
# ladder, sharing the sweeps of all DEFAULT_RUNGS: the library then holds
# both sides of the ice hockey season's modes, and the top rung's extra
# sweeps more than double the effective samples of its number of groups
# (about 1,300-1,900 a fit instead of 400-850, benchmarks/bench_agreement.py).
DEFAULT_SAMPLING_RUNGS = 2
TEMPERING_LIMIT = 500
# Iterations with the partition and scores held before the burn-in, so that
# the parameters fit the starting partition before it moves.
DEFAULT_WARMUP = 50
# ... for fits of at most this many players.  With the partition and the
# scores held, every proposal of a sweep is a parameter move that rereads
# all the games, so a warm-up iteration costs players x games: 2 iterations
# took 230 s at 100,000 players and a million games
# (benchmarks/bench_million.py).  Larger fits start in one group, with no
# searched partition for the parameters to settle on first.
WARMUP_LIMIT = SEARCH_START_LIMIT

DEFAULT_CHAINS = 4
DEFAULT_SAMPLES = 1000  # recorded samples per chain, for at most TEMPERING_LIMIT players
# Larger fits need more samples: the description length sums a term per
# player, so its posterior spread grows as the root of the players (32-33
# nats at 1,000 on a planted block model), and with it the Monte Carlo error
# of a chain's mean.  At 10 sweeps apart the samples of the description
# length are nearly independent (a lag-one autocorrelation of 0.05-0.07 at
# 1,000 players), so only more samples bring the error down:
# SAMPLES_PER_PLAYER samples per player keep it near 0.55 nats at 1,000
# players, where four chains' means fall within 3 nats of each other in all
# but about one fit in 1,400 (with 1,000 samples, about one in seven).  Up to
# TEMPERING_LIMIT players the fits are tempered and a sample costs the
# sweeps of every rung, so they keep DEFAULT_SAMPLES; beyond it a sample
# costs one rung's sweeps and the extra samples cost less than the rungs
# did.  At most MAX_DEFAULT_SAMPLES, and at most SAMPLE_TABLE_LIMIT players x
# samples per chain: the sample table holds a score and a group per player
# and sample, about 256 MB for four chains at the limit, so the largest fits
# keep 1000.
SAMPLES_PER_PLAYER = 4
MAX_DEFAULT_SAMPLES = 4000
SAMPLE_TABLE_LIMIT = 4_000_000


def default_samples(players: int) -> int:
    """Samples per chain when the caller gives none: 1000 up to
    TEMPERING_LIMIT players, then 4 per player up to 4000 while the sample
    table stays within SAMPLE_TABLE_LIMIT player-samples per chain, never
    below 1000."""
    if players <= TEMPERING_LIMIT:
        return DEFAULT_SAMPLES
    scaled = min(SAMPLES_PER_PLAYER * players, MAX_DEFAULT_SAMPLES, SAMPLE_TABLE_LIMIT // players)
    return max(DEFAULT_SAMPLES, scaled)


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
