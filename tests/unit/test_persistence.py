"""A fit kept: FitResult and Fit pickle to equal objects, Fit.save and
rankgroups.load round trips, refusal of a newer format and of what is not a
saved fit, and FitResult states that are refused rather than trusted."""

import json
import pickle
import threading
import warnings
import zipfile

import numpy as np
import pandas as pd
import pytest

import MCMC_core
import rankgroups
from rankgroups.results.fit_file import VERSION, SavedFormatError

WINS = [{1: 2.0, 2: 1.0}, {2: 1.0}, {0: 1.0}, {0: 1.0, 1: 1.0}]
TIES = [{3: 1.0}, {}, {}, {0: 1.0}]


def native(**kwargs):
    options = dict(num_chains=2, samples_per_chain=12, burn_sweeps=5, seed=4, moves="posterior")
    options.update(kwargs)
    return MCMC_core.fit_backend(WINS, TIES, [0] * 4, initial_scores=[0.0] * 4, **options)


def stopped_event():
    event = threading.Event()
    event.set()
    return event


# Every field: samples, a searched start, ladders and exchange rates, a stop.
@pytest.mark.parametrize("make", [
    lambda: native(),
    lambda: native(start="search", num_tempering_chains=3, ladder="adaptive"),
    lambda: native(first_chain=3, num_chains=1),
    lambda: native(stop=stopped_event()),
    lambda: native(num_chains=0),
])
def test_a_fit_result_pickles_to_an_equal_result(make):
    result = make()
    copy = pickle.loads(pickle.dumps(result))
    assert copy == result and copy is not result
    for name in ("start_partition", "ladders", "stop_reason", "interrupted", "first_chain",
                 "num_chains", "num_samples", "mdl_value"):
        a, b = getattr(copy, name), getattr(result, name)
        assert a == b or (a != a and b != b), name
    assert copy.consensus_partition() == result.consensus_partition()
    np.testing.assert_array_equal(copy.sample_arrays()["scores"],
                                  result.sample_arrays()["scores"])


def test_a_fit_result_keeps_its_acceptance_rates_and_order_effect():
    advantaged = [{1: (1.0, 0.0, 1.0)}, {3: (0.0, 1.0, 0.0)}, {0: (2.0, 0.0, 0.0)}, {}]
    for result in (native(), native(advantaged=advantaged), native(moves="classic")):
        copy = pickle.loads(pickle.dumps(result))
        assert copy == result
        mine, theirs = copy.sample_arrays(), result.sample_arrays()
        assert sorted(mine) == sorted(theirs)
        for name in theirs:
            np.testing.assert_array_equal(mine[name], theirs[name], err_msg=name)
    assert "order_effect" in native(advantaged=advantaged).sample_arrays()
    # Results that differ only in their rates, or in the order effect held
    # fixed where the tables do not show it, are not equal.
    state = native().__getstate__()
    state["arrays"]["acceptance"] = state["arrays"]["acceptance"] + 0.5
    other = MCMC_core.FitResult.__new__(MCMC_core.FitResult)
    other.__setstate__(state)
    assert other != native()
    assert native(order_effect=0.5) != native() and native(order_effect=0.5) == native(order_effect=0.5)


def test_results_that_differ_are_not_equal():
    a, b = native(seed=4), native(seed=5)
    assert a != b and a == native(seed=4)
    assert (a == "text") is False


def bad(state, **changes):
    state = dict(state)
    arrays = dict(state["arrays"])
    for key, value in changes.items():
        if key in arrays:
            arrays[key] = value
        else:
            state[key] = value
    state["arrays"] = arrays
    return state


@pytest.mark.parametrize("change, message", [
    (dict(format=3), "format 3 is not one this version reads"),
    (dict(format=0), "format 0 is not one this version reads"),
    (dict(moves="sideways"), "unknown moves 'sideways'"),
    (dict(has_advantaged=1), "'has_advantaged' is not a bool"),
    (dict(acceptance=np.zeros((24, 1))), "'acceptance' does not hold a column per move kind"),
    (dict(acceptance=np.zeros(24)), "'acceptance' has the wrong shape"),
    (dict(scores=np.zeros((3, 4))), "'scores' has the wrong shape"),
    (dict(partitions=np.full((24, 4), -1, dtype=np.int32)), "negative label"),
    (dict(chain_id=np.full(24, 7)), "chain_id is not one of"),
    (dict(stop_reason="exploded"), "unknown stop_reason"),
    (dict(start_partition=[0, 1]), "start_partition does not hold"),
    (dict(ladders=[[1.0]]), "different numbers of chains"),
    (dict(num_groups=np.full(24, -2)), "'num_groups' out of range"),
    (dict(beta=np.array(["a"] * 24)), "wrong type"),
])
def test_a_state_that_no_fit_has_is_refused(change, message):
    result = native()
    state = bad(result.__getstate__(), **change)
    copy = MCMC_core.FitResult.__new__(MCMC_core.FitResult)
    with pytest.raises(ValueError, match=message):
        copy.__setstate__(state)


def test_a_state_without_an_entry_is_refused():
    state = native().__getstate__()
    del state["arrays"]["H_M"]
    copy = MCMC_core.FitResult.__new__(MCMC_core.FitResult)
    with pytest.raises(ValueError, match="no entry 'H_M'"):
        copy.__setstate__(state)


# --- Fit -------------------------------------------------------------------------

def small_fit(first=("ann", "bob", "cat", "ann", "dan", "bob"), **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(first=list(first), second=["bob", "cat", "dan", "cat", "ann", "dan"],
                              result=[1, 0.5, 0, 1, 0, 1], seed=2, chains=2, samples=15, burn=5,
                              progress=False, **kwargs)


def test_a_fit_pickles_to_an_equal_fit():
    fit = small_fit(min_games=2)
    copy = pickle.loads(pickle.dumps(fit))
    assert copy == fit
    assert copy.min_games == 2 and copy.settings == fit.settings
    assert copy.ratings.equals(fit.ratings)
    assert copy.predict("ann", "bob").equals(fit.predict("ann", "bob"))


@pytest.mark.parametrize("first", [
    ("ann", "bob", "cat", "ann", "dan", "bob"),
    # Names of every kind the format keeps, a huge whole number included.
    ((1, "a"), 2.5, 10**30, (1, "a"), True, 2.5),
])
def test_save_and_load_give_back_an_equal_fit(tmp_path, first):
    fit = small_fit(first=first) if first[0] == "ann" else _odd_names_fit()
    path = tmp_path / "season.rgfit"
    fit.save(path)
    loaded = rankgroups.load(path)
    assert loaded == fit
    assert loaded.players == fit.players
    assert [type(p) for p in loaded.players] == [type(p) for p in fit.players]
    assert loaded.ratings.equals(fit.ratings)
    assert loaded.games == fit.games
    # Written whole: nothing but the file is left beside it.
    assert [p.name for p in tmp_path.iterdir()] == ["season.rgfit"]


def _odd_names_fit():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(first=[(1, "a"), 2.5, 10**30, (1, "a"), True],
                              second=[2.5, 10**30, True, True, (1, "a")],
                              result=[1, 0.5, 0, 1, 0], seed=3, chains=2, samples=10, burn=5,
                              progress=False)


HOME_GAMES = dict(first=["ann", "bob", "cat", "ann", "dan", "bob", "cat", "dan"],
                  second=["bob", "cat", "dan", "cat", "ann", "dan", "ann", "bob"],
                  result=[1, 0.5, 0, 1, 0, 1, 1, 0.5], neutral=[0, 0, 1, 0, 0, 0, 1, 0])


def home_fit():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rankgroups.fit(**HOME_GAMES, home="first", seed=6, chains=2, samples=15, burn=5,
                              progress=False)


@pytest.mark.parametrize("keep", ["pickle", "save"])
def test_a_fit_with_home_games_comes_back_whole(tmp_path, keep):
    fit = home_fit()
    if keep == "pickle":
        copy = pickle.loads(pickle.dumps(fit))
    else:
        fit.save(tmp_path / "home.rgfit")
        copy = rankgroups.load(tmp_path / "home.rgfit")
    assert copy == fit
    assert copy.games == fit.games and copy.games.advantaged == fit.games.advantaged
    np.testing.assert_array_equal(copy.games.home, fit.games.home)
    pd.testing.assert_frame_equal(copy.samples, fit.samples)
    pd.testing.assert_frame_equal(copy.acceptance, fit.acceptance)
    pd.testing.assert_series_equal(copy.home_advantage, fit.home_advantage)
    # Predictions with each sample's order effect, at home and on neutral ground.
    for neutral in (False, True):
        pd.testing.assert_frame_equal(copy.predict(["ann", "bob"], ["cat", "dan"], neutral=neutral),
                                      fit.predict(["ann", "bob"], ["cat", "dan"], neutral=neutral))
    assert not copy.predict("ann", "cat").equals(copy.predict("ann", "cat", neutral=True))


def test_a_file_of_version_1_still_loads(tmp_path):
    # Version 1 knew no order effect, acceptance rates, move set or home side:
    # the file a fit of neutral games gave then.
    fit = small_fit()
    fit.save(tmp_path / "f")
    with zipfile.ZipFile(tmp_path / "f") as archive:
        entries = {name: archive.read(name) for name in archive.namelist()}
    header = json.loads(entries.pop("header.json"))
    entries.pop("checksums.json")  # added later
    del header["checksums"]
    dropped = {"acceptance", "order_effect"}
    for name in dropped:
        entries.pop(f"arrays/{name}.npy")
    header["version"] = 1
    header["arrays"] = [a for a in header["arrays"] if a not in dropped]
    header["fit"]["state_format"] = 1
    for key in ("moves", "has_advantaged"):
        del header["fit"][key]
    for key in ("home", "advantaged"):
        del header["games"][key]
    with zipfile.ZipFile(tmp_path / "f", "w") as archive:
        archive.writestr("header.json", json.dumps(header))
        for name, content in entries.items():
            archive.writestr(name, content)
    loaded = rankgroups.load(tmp_path / "f")
    pd.testing.assert_frame_equal(loaded.samples, fit.samples)
    assert loaded.ratings.equals(fit.ratings) and loaded.games == fit.games
    # No rate was recorded, so no kind has a column; one row per sample still.
    assert loaded.acceptance.columns.empty and len(loaded.acceptance) == len(loaded.samples)
    assert loaded.native.sample_arrays()["scores"].shape == fit.native.sample_arrays()["scores"].shape


def test_a_fit_with_players_apart_keeps_its_components(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = rankgroups.fit(first=["a", "c", "a"], second=["b", "d", "b"], result=[1, 0, 0.5],
                             seed=1, chains=2, samples=10, burn=5, progress=False)
    assert len(fit.components) == 2
    fit.save(tmp_path / "f")
    assert rankgroups.load(tmp_path / "f").components == fit.components


def header_of(path):
    with zipfile.ZipFile(path) as archive:
        return json.loads(archive.read("header.json"))


def rewrite_header(path, **changes):
    with zipfile.ZipFile(path) as archive:
        entries = {name: archive.read(name) for name in archive.namelist()}
    header = json.loads(entries["header.json"])
    header.update(changes)
    entries["header.json"] = json.dumps(header).encode()
    with zipfile.ZipFile(path, "w") as archive:
        for name, content in entries.items():
            archive.writestr(name, content)


def test_the_file_says_its_format_and_version(tmp_path):
    small_fit().save(tmp_path / "f")
    header = header_of(tmp_path / "f")
    assert header["format"] == "rankgroups-fit" and header["version"] == VERSION == 2
    with zipfile.ZipFile(tmp_path / "f") as archive:
        names = archive.namelist()
    assert "arrays/scores.npy" in names and "arrays/partitions.npy" in names


def test_a_newer_format_is_refused_with_a_clear_message(tmp_path):
    small_fit().save(tmp_path / "f")
    rewrite_header(tmp_path / "f", version=VERSION + 1, written_by="rankgroups 9.0")
    with pytest.raises(SavedFormatError,
                       match="saved in format version 3 \\(by rankgroups 9.0\\).*reads format "
                             "versions up to 2: upgrade rankgroups"):
        rankgroups.load(tmp_path / "f")


@pytest.mark.parametrize("content, message", [
    (b"not a zip at all", "not a zip archive"),
    (None, "not a saved rankgroups fit"),
])
def test_what_is_not_a_saved_fit_is_refused(tmp_path, content, message):
    path = tmp_path / "f"
    if content is None:
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("header.json", json.dumps({"format": "other"}))
    else:
        path.write_bytes(content)
    with pytest.raises(SavedFormatError, match=message):
        rankgroups.load(path)


def test_a_missing_file_is_a_file_not_found_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        rankgroups.load(tmp_path / "nothing")


def test_names_the_format_cannot_keep_are_refused_and_nothing_is_written(tmp_path):
    class Team:
        def __repr__(self):
            return "Team()"

    fit = small_fit()
    fit.players[0] = Team()  # a name of a kind no file keeps
    with pytest.raises(TypeError, match="save: player 0 is a Team"):
        fit.save(tmp_path / "f")
    assert list(tmp_path.iterdir()) == []


def test_a_failed_save_leaves_the_earlier_file(tmp_path, monkeypatch):
    fit = small_fit()
    fit.save(tmp_path / "f")
    before = (tmp_path / "f").read_bytes()

    def broken(*args, **kwargs):
        raise OSError("disk full")

    monkeypatch.setattr(np.lib.format, "write_array", broken)
    with pytest.raises(OSError, match="disk full"):
        small_fit(first=("ann", "bob", "cat", "dan", "dan", "bob")).save(tmp_path / "f")
    assert (tmp_path / "f").read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["f"]


@pytest.mark.parametrize("umask", [0o022, 0o077, 0o002])
def test_a_saved_file_follows_the_umask(tmp_path, umask):
    import os
    import stat

    fit = small_fit()
    previous = os.umask(umask)
    try:
        fit.save(tmp_path / "f")
    finally:
        os.umask(previous)
    assert stat.S_IMODE((tmp_path / "f").stat().st_mode) == 0o666 & ~umask
