"""Random damage to a saved fit: a bit flipped anywhere in the file, or a
member rewritten.  Every load gives back exactly the fit that was saved or
raises a one-line SavedFormatError; nothing else comes out (no other
exception, no other fit)."""

import json
import warnings

import numpy as np
import pytest

import rankgroups
from support.saved_files import array_of, members, npy, same_fit, write

FLIPS = 300
REWRITES = 300


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """A fit with games at home (every array of the format), with and
    without the checksums."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(first=["ann", "bob", "cat", "ann", "dan", "bob", "cat", "dan"],
                             second=["bob", "cat", "dan", "cat", "ann", "dan", "ann", "bob"],
                             result=[1, 0.5, 0, 1, 0, 1, 1, 0.5], neutral=[0, 0, 1, 0, 0, 0, 1, 0],
                             home="first", seed=5, chains=2, samples=8, burn=5, progress=False)
    folder = tmp_path_factory.mktemp("fuzz")
    fit.save(folder / "with.rgfit")
    write(folder / "without.rgfit", members(folder / "with.rgfit"), checksums="drop")
    return folder, fit


def outcome(path, fit) -> str:
    """'refused' or 'same'; anything else fails the test."""
    try:
        loaded = rankgroups.load(path)
    except rankgroups.SavedFormatError as err:
        assert len(str(err).splitlines()) == 1, str(err)
        return "refused"
    assert same_fit(loaded, fit)
    return "same"


@pytest.mark.parametrize("kind", ["with", "without"], ids=["with checksums", "without checksums"])
def test_a_flipped_bit_is_refused_or_harmless(saved, tmp_path, kind):
    folder, fit = saved
    data = (folder / f"{kind}.rgfit").read_bytes()
    rng = np.random.default_rng(34)
    seen = {"refused": 0, "same": 0}
    for case in range(FLIPS):
        bit = int(rng.integers(len(data) * 8))
        damaged = bytearray(data)
        damaged[bit // 8] ^= 1 << (bit % 8)
        path = tmp_path / f"{case}.rgfit"
        path.write_bytes(bytes(damaged))
        seen[outcome(path, fit)] += 1
        path.unlink()
    # Most of the file is the members' bytes, which the CRCs cover; a flip
    # in the zip's bookkeeping (a date, a version field) may be harmless.
    assert seen["refused"] > FLIPS * 3 // 4, seen


def change_value(rng, array):
    array = array.copy()
    if array.size == 0:
        return np.zeros(1, dtype=array.dtype)
    flat = array.reshape(-1)
    k = int(rng.integers(flat.size))
    if array.dtype == bool:
        flat[k] = not flat[k]
    elif array.dtype.kind == "i":
        flat[k] = flat[k] + int(rng.choice([-2, -1, 1, 7, 10**6]))
    else:
        flat[k] = rng.choice([np.nan, np.inf, -1.0, flat[k] * 1.5 + 0.25, 1e300])
    return array


def fewer_rows(rng, array):
    return array[:-1] if len(array) else np.zeros(1, dtype=array.dtype)


def other_type(rng, array):
    with np.errstate(invalid="ignore"):  # NaN rates as integers
        return array.astype(np.float32 if array.dtype.kind in "ib" else np.int64)


def random_bytes(rng, data: bytes) -> bytes:
    return rng.bytes(len(data))


ARRAY_CHANGES = [change_value, fewer_rows, other_type]


def change_json(rng, data: bytes) -> bytes:
    """One value of the JSON text changed, added or removed."""
    value = json.loads(data)
    leaves = []

    def walk(node, trail):
        items = node.items() if isinstance(node, dict) else enumerate(node) \
            if isinstance(node, list) else ()
        for key, child in items:
            leaves.append((node, key, child))
            walk(child, trail + [key])

    walk(value, [])
    parent, key, child = leaves[int(rng.integers(len(leaves)))]
    if isinstance(child, bool):
        new = not child
    elif isinstance(child, (int, float)):
        new = child + 1
    elif isinstance(child, str):
        new = child + "x"
    elif isinstance(child, list):
        new = child[1:] if child else [0]
    elif isinstance(child, dict):
        new = dict(child, extra=1)
    else:
        new = 0
    parent[key] = new
    return json.dumps(value).encode()


@pytest.mark.parametrize("kind", ["with", "without"], ids=["with checksums", "without checksums"])
def test_a_rewritten_member_is_refused(saved, tmp_path, kind):
    """With the checksums any change to a member is refused; without them
    (a file saved before they were added) every change of a type or a shape,
    and garbage, is refused by the checks of the content."""
    folder, fit = saved
    original = members(folder / f"{kind}.rgfit")
    names = sorted(original)
    rng = np.random.default_rng(35)
    for case in range(REWRITES):
        entries = dict(original)
        name = names[int(rng.integers(len(names)))]
        if name.endswith(".npy"):
            changes = ARRAY_CHANGES if kind == "with" else ARRAY_CHANGES[1:]
            change = changes[int(rng.integers(len(changes)))]
            if rng.random() < 0.2:
                entries[name] = random_bytes(rng, entries[name])
            else:
                entries[name] = npy(change(rng, array_of(entries[name])))
        elif kind == "with":
            entries[name] = change_json(rng, entries[name])
        else:
            continue  # the header without checksums: damage a value can make is undetectable
        if entries[name] == original[name]:
            continue
        path = tmp_path / f"{case}.rgfit"
        write(path, entries, checksums="keep")
        assert outcome(path, fit) == "refused", (name, case)
        path.unlink()
