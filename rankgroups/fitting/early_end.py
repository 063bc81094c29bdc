"""What a fit recorded when it stopped before its end: by Ctrl-C, or when
its time budget ran out.

On Ctrl-C the native fit stops every chain within a few milliseconds and
returns the samples recorded so far, its result marked ``interrupted`` (the
KeyboardInterrupt is not raised); `rankgroups.fit` returns them as a `Fit`
marked ``interrupted`` instead of losing them, and raises KeyboardInterrupt
only when nothing was recorded.  (A KeyboardInterrupt carrying the samples
as its attribute ``partial_result`` is read the same way.)
"""

from __future__ import annotations

from collections.abc import Callable

import numpy as np

__all__ = ["sample_interruptibly", "budget_message", "interrupted_message",
           "InterruptedFitWarning"]


class InterruptedFitWarning(UserWarning):
    """Ctrl-C stopped the fit; it holds the samples recorded until then."""


def sample_interruptibly(run: Callable[[], object]) -> tuple[object, bool]:
    """(native result, interrupted) of `run()`, a call of fit_backend.

    A KeyboardInterrupt with recorded samples becomes a result marked
    interrupted; one without (Ctrl-C during burn-in) is raised again."""
    try:
        native = run()
    except KeyboardInterrupt as interrupt:
        partial = getattr(interrupt, "partial_result", None)
        if partial is None or partial.num_samples == 0:
            raise
        return partial, True
    if bool(getattr(native, "interrupted", False)) and native.num_samples == 0:
        raise KeyboardInterrupt
    # A stop set by the caller ends the fit as Ctrl-C does.
    interrupted = getattr(native, "stop_reason", None) in ("interrupted", "stopped")
    return native, interrupted


def _listed(items: list[str]) -> str:
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def chain_counts(chain_ids: np.ndarray, chains: int) -> np.ndarray:
    """Samples recorded by each chain 0 .. chains-1."""
    return np.bincount(np.asarray(chain_ids, dtype=np.int64), minlength=chains)[:chains]


def chains_cut_short(chain_ids: np.ndarray, chains: int, samples: int) -> str:
    """'chains 2 and 3 recorded nothing; chain 1 stopped early with 120
    samples', from the chain of every sample; empty when every chain
    finished."""
    counts = chain_counts(chain_ids, chains)
    never = [str(c) for c in range(chains) if counts[c] == 0]
    early = [c for c in range(chains) if 0 < counts[c] < samples]
    parts = []
    if never:
        parts.append(f"chain{'s' if len(never) > 1 else ''} {_listed(never)} recorded nothing")
    if early:
        parts.append(", ".join([f"chain {early[0]} stopped early with {counts[early[0]]} samples"]
                               + [f"chain {c} with {counts[c]}" for c in early[1:]]))
    return "; ".join(parts)


def budget_message(chain_ids: np.ndarray, chains: int, samples: int, timeout: float) -> str:
    recorded = len(chain_ids)
    return (f"the time budget of {timeout:g} s for the whole call cut sampling short: "
            f"{recorded} of {chains * samples} samples were recorded; "
            f"{chains_cut_short(chain_ids, chains, samples)}; raise timeout or lower samples")


def interrupted_message(chain_ids: np.ndarray, chains: int, samples: int) -> str:
    recorded = len(chain_ids)
    cut = chains_cut_short(chain_ids, chains, samples)
    return (f"the fit was interrupted: {recorded} of {chains * samples} samples were recorded"
            + (f" ({cut})" if cut else "") + "; the summaries describe what was recorded")
