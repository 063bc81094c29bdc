"""A damaged saved fit is refused with one line saying what is wrong, never
loaded as another fit and never read into more memory than the file holds:
a case per kind of damage, each written with checksums that match (so that
the checks of the content must find it) unless the damage is to the
checksums or the archive."""

import json
import tracemalloc
import warnings
import zipfile

import numpy as np
import pytest

import rankgroups
from support.saved_files import CHECKSUMS, HEADER, array_of, members, npy, same_fit, write

HOME_GAMES = dict(first=["ann", "bob", "cat", "ann", "dan", "bob", "cat", "dan"],
                  second=["bob", "cat", "dan", "cat", "ann", "dan", "ann", "bob"],
                  result=[1, 0.5, 0, 1, 0, 1, 1, 0.5], neutral=[0, 0, 1, 0, 0, 0, 1, 0])


def quiet(**kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(**kwargs, seed=6, chains=2, samples=6, burn=5, progress=False)


@pytest.fixture(scope="module")
def home_file(tmp_path_factory):
    """A fit with games at home: every array the format has."""
    path = tmp_path_factory.mktemp("saved") / "home.rgfit"
    fit = quiet(**HOME_GAMES, home="first")
    fit.save(path)
    return path, fit


@pytest.fixture(scope="module")
def neutral_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("saved") / "neutral.rgfit"
    games = {k: v for k, v in HOME_GAMES.items() if k != "neutral"}
    fit = quiet(**games)
    fit.save(path)
    return path, fit


def with_header(change):
    def damage(entries):
        header = json.loads(entries[HEADER])
        change(header)
        entries[HEADER] = json.dumps(header).encode()
    return damage


def with_array(name, change):
    def damage(entries):
        member = f"arrays/{name}.npy"
        array = array_of(entries[member]).copy()
        entries[member] = npy(change(array))
    return damage


def setting(key, value):
    def change(header):
        header["settings"][key] = value
    return change


def fit_field(key, value):
    def change(header):
        header["fit"][key] = value
    return change


def put(array, index, value):
    array[index] = value
    return array


def nested_name(depth):
    """The first player's name as a tuple nested `depth` deep, as JSON text."""
    def damage(entries):
        text = b'["tuple", [' * depth + b'["str", "x"]' + b"]]" * depth
        entries[HEADER] = entries[HEADER].replace(b'["str", "ann"]', text, 1)
    return damage


# (damage to the members, words of the message)
HEADER_DAMAGE = {
    "name of no kind": (with_header(lambda h: h["players"].__setitem__(0, ["set", [1]])),
                        "player 0 is not a name"),
    "name of the wrong content": (with_header(lambda h: h["players"].__setitem__(0, ["int", 3])),
                                  "player 0 is not a name"),
    "name nested past the parser": (nested_name(5000), "header.json is not readable JSON"),
    "a name twice": (with_header(lambda h: h["players"].__setitem__(1, h["players"][0])),
                     "list a name twice"),
    "min_games as text": (with_header(lambda h: h.__setitem__("min_games", "10")),
                          "min_games is '10'"),
    "min_games zero": (with_header(lambda h: h.__setitem__("min_games", 0)), "min_games is 0"),
    "num_nodes": (with_header(fit_field("num_nodes", 5)), "num_nodes is 5 for 4 players"),
    "stop_reason": (with_header(fit_field("stop_reason", "exploded")), "stop_reason 'exploded'"),
    "start label": (with_header(fit_field("start_partition", [0, 0, 9, 0])), "start_partition"),
    "ladders and rates": (with_header(fit_field("exchange_rates", [[0.5]])),
                          "ladders and exchange_rates"),
    "beta of a ladder": (with_header(lambda h: h["fit"]["ladders"][0].__setitem__(0, -0.5)),
                         "ladder of chain 0 holds a beta"),
    "exchange rate": (with_header(lambda h: h["fit"]["exchange_rates"][1].__setitem__(-1, 3.0)),
                      "exchange rates of chain 1"),
    "first_chain": (with_header(fit_field("first_chain", -1)), "first_chain is -1"),
    "move set": (with_header(fit_field("moves", "sideways")), "move set 'sideways'"),
    "has_advantaged": (with_header(fit_field("has_advantaged", False)),
                       "has_advantaged does not say"),
    "state format": (with_header(fit_field("state_format", 7)), "state_format is 7"),
    "games counted": (with_header(lambda h: (h["games"].__setitem__("num_games", 9),
                                             h["settings"].__setitem__("num_games", 9))),
                      "the array 'first' has the shape \\(8,\\), not \\(9,\\)"),
    "ties counted": (with_header(lambda h: (h["games"].__setitem__("num_ties", 3.0),
                                            h["settings"].__setitem__("num_ties", 3.0))),
                     "num_ties is not the weight"),
    "home flag": (with_header(lambda h: h["games"].__setitem__("home", "yes")),
                  "games.home is not a bool"),
    "setting of the wrong kind": (with_header(setting("chains", "2")), "setting chains is '2'"),
    "setting against the games": (with_header(setting("num_games", 80)),
                                  "setting num_games \\(80\\) is not the games'"),
    "setting interrupted": (with_header(setting("interrupted", "no")), "setting interrupted"),
    "an array missing from the list": (with_header(lambda h: h["arrays"].remove("H_M")),
                                       "missing H_M"),
    "an unknown array listed": (with_header(lambda h: h["arrays"].append("extra")),
                                "unknown extra"),
    "not JSON": (lambda e: e.__setitem__(HEADER, b"{not json"), "header.json is not readable JSON"),
    "nested past the parser": (lambda e: e.__setitem__(HEADER, b"[" * 100000 + b"]" * 100000),
                               "header.json is not readable JSON"),
    "not a header": (lambda e: e.__setitem__(HEADER, b"[1, 2]"), "is not a saved rankgroups fit"),
    "a newer version": (with_header(lambda h: h.__setitem__("version", 3)),
                        "saved in format version 3"),
}

ARRAY_DAMAGE = {
    "score NaN": (with_array("scores", lambda a: put(a, (3, 1), np.nan)), "score is not a finite"),
    "score infinite": (with_array("scores", lambda a: put(a, (0, 0), -np.inf)),
                       "score is not a finite"),
    "labels as int64": (with_array("partitions", lambda a: a.astype(np.int64) + 2**32),
                        "'partitions' holds <i8 values, not int32"),
    "labels of another shape": (with_array("partitions", lambda a: a[:, :3]),
                                "'partitions' has the shape"),
    "label past the groups": (with_array("partitions", lambda a: put(a, (2, 0), 3)),
                              "label not below|number of groups of its sample"),
    "negative label": (with_array("partitions", lambda a: put(a, (2, 0), -1)), "negative label"),
    "num_groups": (with_array("num_groups", lambda a: np.where(a == 1, 2, 1)),
                   "num_groups is not the number of groups|label not below"),
    "chains out of order": (with_array("chain_id", lambda a: a[::-1].copy()),
                            "not in the order of their chains"),
    "chains moved": (with_array("chain_id", lambda a: put(a, 5, 1)),
                     "more samples than the fit asked"),
    "chains shortened": (with_array("chain_id", lambda a: put(a, 6, 0)),
                         "not in the order|more samples than the fit asked"),
    "a chain not of the fit": (with_array("chain_id", lambda a: put(a, -1, 7)),
                               "chain_id is not one of the fit's chains"),
    "player 10**6": (with_array("first", lambda a: put(a, 0, 10**6)), "first players are not"),
    "player 10**9": (with_array("second", lambda a: put(a, 3, 10**9)), "second players are not"),
    "player against itself": (with_array("second", lambda a: put(a, 0, 0)),
                              "one player on both sides"),
    "negative weight": (with_array("weight", lambda a: put(a, 1, -1.0)), "weight is not"),
    "outcome 7": (with_array("outcome", lambda a: put(a, 2, 7.0)), "outcome is not 1, 0.5 or 0"),
    "another outcome": (with_array("outcome", lambda a: put(a, 0, 0.0)),
                        "lists are not those of the games|home games are not"),
    "another weight": (with_array("weight", lambda a: put(a, 2, 2.0)),
                       "lists are not those of the games|num_ties"),
    "home side": (with_array("home", lambda a: ~a), "lists are not those of the games"),
    "home as a byte 2": (with_array("home", lambda a: a.view(np.uint8) * 2), "not 0 or 1|holds"),
    "contest weight": (with_array("wins_weights", lambda a: a * 2), "wins lists are not those"),
    "rows that shrink": (with_array("ties_rows", lambda a: put(a, 1, 5)), "ties_rows does not"),
    "opponent twice": (with_array("advantaged_opponents", lambda a: put(a, 1, a[0])),
                       "opponent twice|not those of the games"),
    "opponent out of range": (with_array("advantaged_opponents", lambda a: put(a, 0, 99)),
                              "not a player's"),
    "components": (with_array("component", lambda a: np.array([0, 0, 1, 1])),
                   "components are not those of the games"),
    "component gap": (with_array("component", lambda a: np.array([0, 0, 2, 2])),
                      "numbered from 0 without gaps"),
    "variation past 1": (with_array("variation_in", lambda a: put(a, 0, 1.5)),
                         "parameter variation_in"),
    "negative ties parameter": (with_array("ties_parameter", lambda a: put(a, 0, -1.0)),
                                "parameter ties_parameter"),
    "order effect infinite": (with_array("order_effect", lambda a: put(a, 0, np.inf)),
                              "parameter order_effect"),
    "term NaN": (with_array("H_M", lambda a: put(a, 0, np.nan)), "term H_M"),
    "beta zero": (with_array("beta", lambda a: put(a, 0, 0.0)), "beta is not a positive"),
    "acceptance 2": (with_array("acceptance", lambda a: put(a, (0, 0), 2.0)), "acceptance rate"),
    "Fortran order": (with_array("scores", lambda a: np.asfortranarray(a)), "Fortran order"),
    "a pickled array": (lambda e: e.__setitem__("arrays/weight.npy", npy(np.zeros(8, dtype=[("a", "f8")]))),
                        "holds"),
    "bad numpy header": (lambda e: e.__setitem__("arrays/weight.npy", b"\x93NUMPX" + b"\0" * 40),
                         "no readable numpy header"),
    "shape beyond the member": (
        lambda e: e.__setitem__("arrays/scores.npy", e["arrays/scores.npy"][:-8]),
        "does not fill its member"),
    "missing member": (lambda e: e.pop("arrays/H_k.npy"), "'arrays/H_k.npy' is missing"),
}


@pytest.mark.parametrize("damage, message", list(HEADER_DAMAGE.values()) + list(ARRAY_DAMAGE.values()),
                         ids=list(HEADER_DAMAGE) + list(ARRAY_DAMAGE))
def test_damage_to_the_content_is_refused(home_file, tmp_path, damage, message):
    path, _ = home_file
    entries = members(path)
    damage(entries)
    write(tmp_path / "f", entries)
    with pytest.raises(rankgroups.SavedFormatError, match=message) as refused:
        rankgroups.load(tmp_path / "f")
    assert len(str(refused.value).splitlines()) == 1 and len(str(refused.value)) < 600


@pytest.mark.parametrize("damage, message", [
    (with_array("order_effect", lambda a: put(a, 0, 0.5)), "order effect moves"),
    (with_header(fit_field("has_advantaged", True)), "has_advantaged does not say"),
], ids=["order effect of neutral games", "home side claimed"])
def test_a_neutral_fit_keeps_its_order_effect_still(neutral_file, tmp_path, damage, message):
    path, _ = neutral_file
    entries = members(path)
    damage(entries)
    write(tmp_path / "f", entries)
    with pytest.raises(rankgroups.SavedFormatError, match=message):
        rankgroups.load(tmp_path / "f")


@pytest.mark.parametrize("make, message", [
    (lambda p, e, f: (e.__setitem__("arrays/scores.npy", npy(array_of(e["arrays/scores.npy"]) + 1e-9)),
                      write(f, e, checksums="keep")),
     "'arrays/scores.npy' is not what was saved"),
    (lambda p, e, f: (e.__setitem__(HEADER, e[HEADER].replace(b'"burn": 5', b'"burn": 6')),
                      write(f, e, checksums="keep")),
     "'header.json' is not what was saved"),
    (lambda p, e, f: (e.pop(CHECKSUMS), write(f, e, checksums="keep")),
     "'checksums.json' is missing"),
    (lambda p, e, f: (e.__setitem__(CHECKSUMS, b'{"sha256": {"header.json": [1, "x"]}}'),
                      write(f, e, checksums="keep")),
     "checksums.json holds a damaged entry"),
    (lambda p, e, f: (e.__setitem__(CHECKSUMS, b'{"sha256": {}}'), write(f, e, checksums="keep")),
     "has no checksum in checksums.json"),
    (lambda p, e, f: write(f, e, compression=zipfile.ZIP_DEFLATED), "is compressed"),
    (lambda p, e, f: f.write_bytes(p.read_bytes()[:-300]), "not a zip archive, or one cut short"),
    (lambda p, e, f: f.write_bytes(p.read_bytes()[:len(p.read_bytes()) // 2]),
     "cut short|runs past the end"),
    (lambda p, e, f: f.write_bytes(b"not a zip at all"), "not a zip archive"),
], ids=["array changed after saving", "header changed after saving", "checksums removed",
        "checksum garbled", "member without checksum", "compressed members", "end cut off",
        "cut in half", "not a zip"])
def test_damage_to_the_archive_is_refused(home_file, tmp_path, make, message):
    path, _ = home_file
    make(path, members(path), tmp_path / "f")
    with pytest.raises(rankgroups.SavedFormatError, match=message):
        rankgroups.load(tmp_path / "f")


def test_a_member_twice_is_refused(home_file, tmp_path):
    path, _ = home_file
    entries = members(path)
    write(tmp_path / "f", entries)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate name
        with zipfile.ZipFile(tmp_path / "f", "a") as archive:
            archive.writestr("arrays/scores.npy", entries["arrays/scores.npy"])
    with pytest.raises(rankgroups.SavedFormatError, match="'arrays/scores.npy' appears twice"):
        rankgroups.load(tmp_path / "f")


def test_a_crc_error_is_a_saved_format_error(home_file, tmp_path):
    path, _ = home_file
    data = bytearray(path.read_bytes())
    at = data.find(npy(np.zeros(0))[:6], data.find(b"arrays/scores.npy")) + 200
    data[at] ^= 0x10  # a bit of the scores' data
    (tmp_path / "f").write_bytes(bytes(data))
    with pytest.raises(rankgroups.SavedFormatError, match="Bad CRC-32|not what was saved"):
        rankgroups.load(tmp_path / "f")


# --- memory: nothing is read beyond what the file holds -----------------------------

@pytest.mark.parametrize("make", [
    pytest.param(lambda e, p: (e.__setitem__("arrays/first.npy", npy(np.array([10**9] + [1] * 7))),
                               write(p, e)), id="a game of player 10**9"),
    pytest.param(lambda e, p: (with_header(lambda h: h["games"].__setitem__("num_games", 10**9))(e),
                               write(p, e)), id="a billion games declared"),
    pytest.param(lambda e, p: (e.__setitem__("arrays/scores.npy", _declared(e["arrays/scores.npy"],
                                                                             (10**9, 4))),
                               write(p, e)), id="an array declaring a billion rows"),
    pytest.param(lambda e, p: (e.__setitem__("arrays/partitions.npy",
                                             _declared(e["arrays/partitions.npy"], (10**9, 4))),
                               write(p, e)), id="samples declared by the labels"),
])
def test_declared_sizes_allocate_nothing(home_file, tmp_path, make):
    path, _ = home_file
    make(members(path), tmp_path / "f")
    tracemalloc.start()
    try:
        with pytest.raises(rankgroups.SavedFormatError):
            rankgroups.load(tmp_path / "f")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 20 * 2**20


def _declared(data: bytes, shape: tuple) -> bytes:
    """An .npy member whose header declares `shape`, its data as it was."""
    import io

    stream = io.BytesIO(data)
    np.lib.format.read_magic(stream)
    _, fortran, dtype = np.lib.format.read_array_header_1_0(stream)
    body = data[stream.tell():]
    out = io.BytesIO()
    np.lib.format.write_array_header_1_0(out, {"descr": np.lib.format.dtype_to_descr(dtype),
                                               "fortran_order": fortran, "shape": shape})
    return out.getvalue() + body


def test_a_deflated_bomb_is_refused_unread(home_file, tmp_path):
    path, _ = home_file
    entries = members(path)
    bomb = tmp_path / "bomb"
    # 3 GB of spaces after the header, a few megabytes deflated: written
    # member by member so that the test itself never holds them.
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open(HEADER, "w", force_zip64=True) as entry:
            entry.write(entries[HEADER])
            block = b" " * 2**24
            for _ in range(3 * 2**30 // len(block)):
                entry.write(block)
        for name, data in entries.items():
            if name != HEADER:
                archive.writestr(name, data)
    assert bomb.stat().st_size < 10 * 2**20
    tracemalloc.start()
    try:
        with pytest.raises(rankgroups.SavedFormatError, match="'header.json' is compressed"):
            rankgroups.load(bomb)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 20 * 2**20


# --- what loads ------------------------------------------------------------------------

def test_a_file_without_checksums_still_loads(home_file, tmp_path):
    # As saved before the checksums were added: read with the other checks.
    path, fit = home_file
    write(tmp_path / "f", members(path), checksums="drop")
    assert same_fit(rankgroups.load(tmp_path / "f"), fit)


def test_what_was_saved_comes_back(home_file, neutral_file):
    for path, fit in (home_file, neutral_file):
        assert same_fit(rankgroups.load(path), fit)


def test_the_error_is_importable_from_the_package():
    from rankgroups import SavedFormatError

    assert SavedFormatError is rankgroups.results.fit_file.SavedFormatError
    assert issubclass(SavedFormatError, ValueError) and "SavedFormatError" in rankgroups.__all__
