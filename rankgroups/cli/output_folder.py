"""The command line's output folder: whole or absent, and never at the cost
of a file rankgroups did not write.

Everything is written into a new temporary folder beside the target, which
is renamed into place only once every file is written and the marker of
completeness is in it.  The marker (COMPLETE) lists every file of the output
with its size and SHA-256, so that a reader can tell the output from what
changed or was cut since.  A run that fails or is stopped (Ctrl-C, SIGTERM)
removes its temporary folder and leaves whatever was at the target as it
was; a run killed outright leaves at most a hidden temporary folder beside
it.

The target may be absent, an empty folder, or the complete output of an
earlier run and nothing else: anything in it that the earlier run's marker
does not list (a file of the user's, a folder of figures) is named and the
run refused before the fit, since replacing the output would lose it.  The
target is looked at again when the output is put in place; whatever
appeared there during the fit is kept and the new output is left beside it
under a name of its own.  The earlier output is removed file by file, by
its marker's list, never as a tree.  A symbolic link as the target is
followed, for the checks, the lock and the write alike (a link that leads
nowhere is refused); a mount point cannot be renamed and is refused.  A lock
beside the target keeps two runs from writing one target at once: the
second refuses before it fits anything; the lock file goes when the run
ends.
"""

from __future__ import annotations

import errno
import fcntl
import json
import os
import shutil
import stat
from pathlib import Path

from rankgroups.results.whole_files import digest_of, folder_beside

__all__ = ["OutputError", "OutputFolder", "MARKER", "SETTINGS", "is_complete", "marker_entries"]

MARKER = "COMPLETE"  # written last; lists the files of the folder with sizes and checksums
SETTINGS = "settings.json"  # the settings, the seed and whether the fit was interrupted
# Entries named in a message before "...".
SHOWN = 5


class OutputError(Exception):
    """The output folder cannot be used; the message says why, in one line.
    `status` is the command's exit status: 2 when found before the fit, 1
    when the finished output could not be put in place."""

    def __init__(self, message: str, status: int = 2):
        super().__init__(message)
        self.status = status


def is_complete(folder: Path) -> bool:
    return (folder / MARKER).is_file()


def marker_entries(folder: Path) -> dict[str, tuple[int, str] | None] | None:
    """The files the marker of `folder` lists, each with its (size, SHA-256)
    or None (markers written before they recorded them); None when the
    folder has no marker or one that is not a list of plain file names
    (every run lists at least its settings)."""
    try:
        text = (folder / MARKER).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError):
        return None
    entries: dict[str, tuple[int, str] | None] = {}
    for line in text.splitlines():
        parts = line.split(" ")
        name = parts[0]
        if not name or name in (".", "..", MARKER) or "/" in name or "\0" in name \
                or name in entries or len(parts) not in (1, 3):
            return None
        if len(parts) == 3:
            if not parts[1].isdigit() or len(parts[2]) != 64:
                return None
            entries[name] = (int(parts[1]), parts[2])
        else:
            entries[name] = None
    return entries or None


def _listed(names: list[str]) -> str:
    shown = ", ".join(names[:SHOWN])
    return shown + (f" and {len(names) - SHOWN} more" if len(names) > SHOWN else "")


def _foreign(folder: Path) -> tuple[list[str], dict | None]:
    """(the entries of `folder` that no earlier run of rankgroups wrote, the
    earlier run's listed files or None): an entry is the run's when the
    marker lists it and it is a plain file."""
    entries = sorted(os.listdir(folder))
    if not entries:
        return [], None
    listed = marker_entries(folder)
    if listed is None:
        return [name + ("/" if (folder / name).is_dir() else "") for name in entries], None
    foreign = []
    for name in entries:
        if name == MARKER:
            continue
        kind = os.lstat(folder / name).st_mode
        if name not in listed or not stat.S_ISREG(kind):
            foreign.append(name + ("/" if stat.S_ISDIR(kind) else ""))
    return foreign, listed


def resolve_target(given: Path) -> Path:
    """The folder `given` names, its symbolic links followed; a link on the
    way that leads nowhere is refused rather than followed into a place
    that may be a disk not mounted."""
    absolute = Path(os.path.abspath(given))
    for step in [*reversed(absolute.parents), absolute]:
        if os.path.islink(step) and not os.path.exists(step):
            raise OutputError(f"--out {given}: {step} is a symbolic link to "
                              f"{os.readlink(step)}, which does not exist; create that folder "
                              "or give another --out")
    try:
        return Path(os.path.realpath(given, strict=False))
    except (OSError, ValueError) as err:
        raise OutputError(f"--out {given}: cannot follow its links ({err})") from None


class OutputFolder:
    """A target folder taken for one run: checked, locked, and a temporary
    folder beside it to write into.  Use as a context manager; `commit()`
    puts the written folder in place, leaving without it discards it."""

    def __init__(self, target: str | os.PathLike):
        self.given = Path(target)
        self.target = resolve_target(self.given)
        self._lock = None
        self.files: list[str] = []
        self._committed = False
        self.path = None
        self.check()
        parent = self.target.parent
        try:
            parent.mkdir(parents=True, exist_ok=True)
            self._acquire(parent / f".{self.target.name}.lock")
        except OSError as err:
            raise OutputError(f"--out {self.given}: cannot write there ({err.strerror})") from None
        try:
            self.check()  # again, now that no other run can change it
            self.path = folder_beside(self.target)
        except OSError as err:
            self._release()
            raise OutputError(f"--out {self.given}: cannot write there ({err.strerror})") from None
        except BaseException:
            self._release()
            raise

    def check(self, status: int = 2) -> dict | None:
        """Refuse a target that cannot take the output (OutputError with
        `status`); the files of an earlier output there (by its marker), or
        None."""
        target, given = self.target, self.given
        if not os.path.lexists(target):
            return None
        if not target.is_dir():
            raise OutputError(f"--out {given} exists and is not a folder", status)
        if os.path.ismount(target):
            raise OutputError(f"--out {given} is a mount point, which cannot be replaced by "
                              "the new output; give a folder inside it", status)
        try:
            foreign, listed = _foreign(target)
        except OSError as err:
            raise OutputError(f"--out {given}: cannot read it ({err.strerror})", status) from None
        if foreign and listed is None:
            raise OutputError(
                f"--out {given} holds files that are not a complete output of rankgroups "
                f"({_listed(foreign)}); choose a new folder, or empty this one", status)
        if foreign:
            raise OutputError(
                f"--out {given} holds {_listed(foreign)} besides the output of an earlier run; "
                "the new output replaces that output whole and would lose them: move them "
                "out, or choose another folder", status)
        parent = target.parent
        mode = os.stat(parent)
        if not os.access(target, os.W_OK) or (
                mode.st_mode & stat.S_ISVTX and os.geteuid() not in
                (0, mode.st_uid, os.stat(target).st_uid)):
            raise OutputError(f"--out {given}: cannot replace that folder (no permission)",
                              status)
        return listed

    def _acquire(self, path: Path) -> None:
        """Lock `path` (created if needed); the file is removed when the run
        ends, so a lock is taken only on the file that is still at `path`."""
        while True:
            handle = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(handle)
                raise OutputError(f"--out {self.given}: another run is writing there; wait for "
                                  "it or choose another folder") from None
            try:
                same = os.path.samestat(os.fstat(handle), os.stat(path))
            except FileNotFoundError:
                same = False
            if same:
                self._lock = (handle, path)
                return
            os.close(handle)  # a run that ended removed it meanwhile: take the new one

    def _release(self) -> None:
        if self._lock is None:
            return
        handle, path = self._lock
        self._lock = None
        try:
            if os.path.samestat(os.fstat(handle), os.stat(path)):
                os.unlink(path)
        except OSError:
            pass
        finally:
            os.close(handle)  # and with it the lock

    def __enter__(self) -> OutputFolder:
        return self

    def __exit__(self, *exc) -> None:
        if not self._committed and self.path is not None:
            shutil.rmtree(self.path, ignore_errors=True)
        self._release()

    def file(self, name: str) -> Path:
        """The path to write the file `name` to, recorded for the marker."""
        self.files.append(name)
        return self.path / name

    def commit(self, settings: dict) -> list[str]:
        """Write the settings and the marker, then put the folder in place
        of the target (an earlier complete output is replaced).  Returns
        warnings to show (what could not be cleared away)."""
        with open(self.file(SETTINGS), "w", encoding="utf-8") as handle:
            json.dump(settings, handle, indent=2, default=str)
            handle.write("\n")
        lines = []
        for name in self.files:
            size, digest = digest_of(self.path / name)
            lines.append(f"{name} {size} {digest}")
        with open(self.path / MARKER, "w", encoding="utf-8") as handle:
            handle.write("\n".join(lines) + "\n")
            handle.flush()
            os.fsync(handle.fileno())
        try:
            listed = self.check(status=1)
        except OutputError as err:
            kept = self._keep_beside()
            raise OutputError(f"{err}; it changed during the fit, so the new output was "
                              f"written to {kept} instead", status=1) from None
        if not os.path.lexists(self.target):
            os.rename(self.path, self.target)
            self._committed = True
            return []
        # An earlier output or an empty folder: set aside, replaced, and
        # cleared by its own list.
        holder = folder_beside(self.target, "old")
        previous = holder / "previous"
        try:
            os.rename(self.target, previous)
        except OSError as err:
            os.rmdir(holder)
            kept = self._keep_beside()
            raise OutputError(f"--out {self.given}: cannot replace it ({err.strerror}); the new "
                              f"output was written to {kept} instead", status=1) from None
        try:
            os.rename(self.path, self.target)
        except BaseException:
            os.rename(previous, self.target)
            os.rmdir(holder)
            raise
        self._committed = True
        for name in [MARKER, *(listed or {})]:
            try:
                os.unlink(previous / name)
            except FileNotFoundError:
                pass
        try:
            os.rmdir(previous)
            os.rmdir(holder)
        except OSError as err:
            if err.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                raise
            kept = self._free_name("previous")
            os.rename(previous, kept)
            os.rmdir(holder)
            return [f"--out {self.given}: {_listed(sorted(os.listdir(kept)))} appeared in the "
                    f"earlier output while it was replaced; kept in {kept}"]
        return []

    def _free_name(self, kind: str) -> Path:
        for k in range(1, 1000):
            candidate = self.target.with_name(f"{self.target.name}.{kind}" +
                                              (f"-{k}" if k > 1 else ""))
            if not os.path.lexists(candidate):
                return candidate
        raise OutputError(f"--out {self.given}: no free name beside it", status=1)

    def _keep_beside(self) -> Path:
        kept = self._free_name("new")
        os.rename(self.path, kept)
        self._committed = True
        return kept
