"""The progress bar of `rankgroups.fit`: burn-in, then sampling.

The native fit reports burn-in iterations and recorded samples through two
callbacks, each called on the calling thread at most every 100 ms; the bar
shows the burn-in first, so that it does not sit at 0 % before the first
sample.
"""

from __future__ import annotations

import sys

__all__ = ["wants_progress", "ProgressBar"]


def in_notebook() -> bool:
    shell = sys.modules.get("IPython")
    if shell is None:
        return False
    try:
        ip = shell.get_ipython()
    except AttributeError:
        return False
    return ip is not None and type(ip).__name__ == "ZMQInteractiveShell"


def wants_progress(progress) -> bool:
    """Whether to show a bar: as asked, else in a terminal or a notebook."""
    if progress is None:
        stderr = sys.stderr
        return bool(stderr is not None and hasattr(stderr, "isatty") and stderr.isatty()) \
            or in_notebook()
    if isinstance(progress, bool):
        return progress
    raise TypeError(f"progress must be None, True or False, got {progress!r}")


class ProgressBar:
    """A tqdm bar driven by fit_backend's burn_progress(completed, total)
    and progress(completed, total) calls."""

    def __init__(self, burn_total: int, total: int):
        from tqdm.auto import tqdm

        self.total = total
        self.sampling = burn_total == 0
        if self.sampling:
            self.bar = tqdm(total=total, unit="sample", desc="Sampling", leave=True)
        else:
            self.bar = tqdm(total=burn_total, unit="it", desc="Burn-in", leave=True)

    def burn(self, completed: int, total: int) -> None:
        if not self.sampling:
            self._advance(completed, total)

    def __call__(self, completed: int, total: int) -> None:
        if not self.sampling and completed > 0:
            # The first sample ends the burn-in of some chain: from here the
            # bar counts samples.
            self.sampling = True
            self.bar.reset(total=total)
            self.bar.set_description("Sampling")
            self.bar.unit = "sample"
        if self.sampling:
            self._advance(completed, total)

    def _advance(self, completed: int, total: int) -> None:
        if total != self.bar.total:
            self.bar.total = total
        if completed > self.bar.n:
            self.bar.update(completed - self.bar.n)

    def close(self) -> None:
        self.bar.close()
