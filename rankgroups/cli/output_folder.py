"""The command line's output folder: whole or absent.

Everything is written into a new temporary folder beside the target, which
is renamed into place only once every file is written and a marker of
completeness is in it.  A run that fails or is stopped (Ctrl-C, SIGTERM)
removes its temporary folder and leaves whatever was at the target as it
was; a run killed outright leaves at most a hidden temporary folder beside
it.  A lock file beside the target keeps two runs from writing one target at
once: the second refuses before it fits anything.  The target is checked
before the fit, so that an unusable place is found before the work is done.
"""

from __future__ import annotations

import fcntl
import json
import os
import shutil
import tempfile
from pathlib import Path

__all__ = ["OutputError", "OutputFolder", "MARKER", "SETTINGS", "is_complete"]

MARKER = "COMPLETE"  # written last; lists the files of the folder
SETTINGS = "settings.json"  # the settings, the seed and whether the fit was interrupted


class OutputError(Exception):
    """The output folder cannot be used; the message says why, in one line."""


def is_complete(folder: Path) -> bool:
    return (folder / MARKER).is_file()


class OutputFolder:
    """A target folder taken for one run: checked, locked, and a temporary
    folder beside it to write into.  Use as a context manager; `commit()`
    puts the written folder in place, leaving without it discards it."""

    def __init__(self, target: str | os.PathLike):
        self.target = Path(target)
        if self.target.exists() and not self.target.is_dir():
            raise OutputError(f"--out {self.target} exists and is not a folder")
        if self.target.is_dir() and any(self.target.iterdir()) and not is_complete(self.target):
            raise OutputError(
                f"--out {self.target} holds files that are not a complete output of "
                "rankgroups; choose a new folder, or empty this one")
        parent = self.target.absolute().parent
        try:
            parent.mkdir(parents=True, exist_ok=True)
            self._lock = open(parent / f".{self.target.name}.lock", "a")
        except OSError as err:
            raise OutputError(f"--out {self.target}: cannot write there ({err.strerror})") from None
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            self._lock.close()
            raise OutputError(f"--out {self.target}: another run is writing there; wait for it "
                              "or choose another folder") from None
        try:
            self.path = Path(tempfile.mkdtemp(prefix=f".{self.target.name}.tmp-", dir=parent))
        except OSError as err:
            self._release()
            raise OutputError(f"--out {self.target}: cannot write there ({err.strerror})") from None
        self.files: list[str] = []
        self._committed = False

    def __enter__(self) -> OutputFolder:
        return self

    def __exit__(self, *exc) -> None:
        if not self._committed:
            shutil.rmtree(self.path, ignore_errors=True)
        self._release()

    def _release(self) -> None:
        try:
            fcntl.flock(self._lock, fcntl.LOCK_UN)
        finally:
            self._lock.close()

    def file(self, name: str) -> Path:
        """The path to write the file `name` to, recorded for the marker."""
        self.files.append(name)
        return self.path / name

    def commit(self, settings: dict) -> None:
        """Write the settings and the marker, then put the folder in place
        of the target (an earlier complete output is replaced)."""
        with open(self.file(SETTINGS), "w", encoding="utf-8") as handle:
            json.dump(settings, handle, indent=2, default=str)
            handle.write("\n")
        with open(self.path / MARKER, "w", encoding="utf-8") as handle:
            handle.write("\n".join(self.files) + "\n")
            handle.flush()
            os.fsync(handle.fileno())
        self.path.chmod(0o777 & ~_umask())
        old = None
        if self.target.exists():
            # Checked complete when the run began, and the lock kept other
            # runs of rankgroups away since.
            old = Path(tempfile.mkdtemp(prefix=f".{self.target.name}.old-",
                                        dir=self.path.parent))
            os.rename(self.target, old / "previous")
        os.rename(self.path, self.target)
        self._committed = True
        if old is not None:
            shutil.rmtree(old, ignore_errors=True)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
