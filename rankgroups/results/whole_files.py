"""Files and folders written whole or not at all, with the modes the umask
gives.

Everything is written under a hidden name beside its target and renamed into
place once complete, so that a reader finds the earlier file or the new one,
never a part.  The temporary names are made here rather than by `tempfile`,
whose files are private (0600) and folders 0700 whatever the umask: a saved
fit or an output folder is an ordinary file of the user's, and the kernel
applies the umask to the mode asked for at creation (reading the umask to
apply it by hand would set it for the whole process for a moment).
"""

from __future__ import annotations

import contextlib
import hashlib
import os
import secrets
from collections.abc import Iterator
from pathlib import Path

__all__ = ["create_beside", "written_whole", "folder_beside", "digest_of", "Digest"]

# Attempts at a free random name before giving up (a collision of 32 random
# bits is already rare).
_ATTEMPTS = 100
# Bytes read at a time when a file's checksum is computed.
_CHUNK = 1 << 20


def _hidden_name(target: Path, kind: str) -> str:
    return f".{target.name}.{kind}-{secrets.token_hex(4)}"


def create_beside(target: Path, kind: str = "tmp") -> tuple[int, Path]:
    """A new empty file beside `target` under a hidden random name, open for
    writing (the descriptor), created 0666 less the umask."""
    folder = target.absolute().parent
    for _ in range(_ATTEMPTS):
        path = folder / _hidden_name(target, kind)
        try:
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), path
        except FileExistsError:
            continue
    raise FileExistsError(f"no free temporary name beside {target}")


def folder_beside(target: Path, kind: str = "tmp") -> Path:
    """A new empty folder beside `target` under a hidden random name, created
    0777 less the umask."""
    parent = target.absolute().parent
    for _ in range(_ATTEMPTS):
        path = parent / _hidden_name(target, kind)
        try:
            os.mkdir(path, 0o777)
            return path
        except FileExistsError:
            continue
    raise FileExistsError(f"no free temporary name beside {target}")


@contextlib.contextmanager
def written_whole(target: Path, mode: str = "wb", **open_options) -> Iterator:
    """A stream to write `target` through: a temporary file beside it,
    flushed to the disk and renamed into place when the block ends without
    an exception, removed otherwise (the earlier file stays as it was)."""
    handle, temporary = create_beside(target)
    try:
        with os.fdopen(handle, mode, **open_options) as stream:
            yield stream
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, target)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise


class Digest:
    """A running size and SHA-256 of bytes written or read."""

    def __init__(self):
        self.size = 0
        self._sha = hashlib.sha256()

    def update(self, data) -> None:
        self._sha.update(data)
        self.size += memoryview(data).nbytes

    def hexdigest(self) -> str:
        return self._sha.hexdigest()


def digest_of(path: Path) -> tuple[int, str]:
    """(size in bytes, SHA-256 as hex) of the file at `path`."""
    digest = Digest()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(_CHUNK), b""):
            digest.update(chunk)
    return digest.size, digest.hexdigest()
