"""Saved fits taken apart and put together again, to damage them on purpose."""

import hashlib
import io
import json
import zipfile

import numpy as np

HEADER = "header.json"
CHECKSUMS = "checksums.json"


def members(path) -> dict[str, bytes]:
    """The members of a saved fit, in the order of the archive."""
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def npy(array) -> bytes:
    stream = io.BytesIO()
    np.lib.format.write_array(stream, np.asarray(array), allow_pickle=False)
    return stream.getvalue()


def array_of(data: bytes) -> np.ndarray:
    return np.lib.format.read_array(io.BytesIO(data), allow_pickle=False)


def write(path, entries: dict[str, bytes], checksums: str = "recompute",
          compression=zipfile.ZIP_STORED) -> None:
    """Write `entries` as a saved fit's archive.  `checksums`: "recompute"
    (the checksums made to match the members, so that only the checks of the
    content can find the damage), "keep" (as they were: a member changed
    since it was saved), or "drop" (a file from before the checksums, its
    header without the flag)."""
    entries = dict(entries)
    if checksums == "drop":
        entries.pop(CHECKSUMS, None)
        header = json.loads(entries[HEADER])
        header.pop("checksums", None)
        entries[HEADER] = json.dumps(header).encode()
    elif checksums == "recompute":
        table = {name: [len(data), hashlib.sha256(data).hexdigest()]
                 for name, data in entries.items() if name != CHECKSUMS}
        entries[CHECKSUMS] = json.dumps({"sha256": table}).encode()
    with zipfile.ZipFile(path, "w", compression) as archive:
        for name, data in entries.items():
            archive.writestr(name, data)


def same_fit(a, b) -> bool:
    """The same fit, to the types of the names and the settings."""
    return (a == b and repr(a.players) == repr(b.players)
            and [type(p) for p in a.players] == [type(p) for p in b.players]
            and repr(a.settings) == repr(b.settings) and repr(a.min_games) == repr(b.min_games)
            and a.components == b.components)
