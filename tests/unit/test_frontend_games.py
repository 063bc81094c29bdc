"""Reading games: a player is the name the user wrote, scores are compared
exactly, and every data error names the argument, the column, the row and
the value."""

import math
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import rankgroups
from rankgroups.games.reading import read_games


def players_of(**kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return read_games(**kwargs).contests.players


# --- who is who ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "first, second, message",
    [
        ([1, "1"], ["x", "y"], r"the player names 1 and '1' are different but both read '1'"),
        ([1, True], ["x", "y"], r"1 \(int\) and True \(bool\) are equal in Python"),
        ([1, 1.0], ["x", "y"], r"1 \(int\) and 1.0 \(float\) are equal in Python"),
        ([("a", 1), "('a', 1)"], ["x", "y"], r"\('a', 1\) and \"\('a', 1\)\" are different"),
    ],
    ids=["int and text", "int and bool", "int and float", "tuple and its text"],
)
def test_names_that_collide_are_refused_with_both_spellings(first, second, message):
    with pytest.raises(ValueError, match=message):
        read_games(first=first, second=second, result=[1, 1])


CAFE, CAFE_DECOMPOSED = "Caf\u00e9", "Cafe\u0301"


@pytest.mark.parametrize("first, second, spelled", [
    ([CAFE, "a"], ["b", CAFE_DECOMPOSED], r"'Caf\xe9' and 'Cafe\u0301'"),
    ([(CAFE, 1), "a"], ["b", (CAFE_DECOMPOSED, 1)], r"('Caf\xe9', 1)"),
    (["\u212b", "a"], ["b", "\u00c5"], r"'\u212b' and '\xc5'"),
], ids=["a composed and a decomposed accent", "inside tuples", "angstrom sign and letter"])
def test_names_printed_alike_in_other_characters_are_refused(first, second, spelled):
    with pytest.raises(ValueError, match="print the same but are written with different "
                                         "Unicode characters") as refused:
        read_games(first=first, second=second, result=[1, 1])
    assert spelled in str(refused.value)


@pytest.mark.parametrize("name, shown", [(["a", "b"], r"\['a', 'b'\] is a list"),
                                          ({"a": 1}, r"\{'a': 1\} is a dict"),
                                          (("a", ["b"]), r"\('a', \['b'\]\) is a tuple")],
                         ids=["list", "dict", "tuple holding a list"])
@pytest.mark.parametrize("table", [False, True], ids=["sequences", "table"])
def test_a_name_that_cannot_be_one_names_the_argument_and_row(name, shown, table):
    first, second = ["x", "y", "z"], ["y", "z", name]
    where = "second (column 'away'), row 2" if table else "second, row 2"
    with pytest.raises(TypeError, match=rf"{re.escape(where)}: {shown}, which cannot be a "
                                        "player name"):
        if table:
            read_games(pd.DataFrame({"home": first, "away": second, "r": [1, 0, 1]}),
                       first="home", second="away", result="r")
        else:
            read_games(first=first, second=second, result=[1, 0, 1])


def test_the_look_alike_warning_comes_once_per_fit():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rankgroups.fit(first=["Oslo", "b", "OSLO", "a"], second=["b", "OSLO", "a", "Oslo"],
                       result=[1, 0, 0.5, 1], seed=1, chains=1, samples=5, burn=2,
                       progress=False)
    named = [str(w.message) for w in caught if issubclass(w.category, rankgroups.NameWarning)]
    assert len(named) == 1 and "'OSLO' and 'Oslo'" in named[0]


def test_numpy_and_python_integers_are_one_name():
    assert players_of(first=[np.int64(3), 4], second=[4, 3], result=[1, 0]) == [3, 4]


@pytest.mark.parametrize(
    "first, second, expected",
    [(["Thorsby", "a"], ["b", "Thorsby "], r"'Thorsby' and 'Thorsby '"),
     (["Oslo", "b"], ["OSLO", "a"], r"'OSLO' and 'Oslo'")],
    ids=["trailing space", "case"],
)
def test_names_differing_in_case_or_spaces_warn_and_stay_apart(first, second, expected):
    with pytest.warns(rankgroups.NameWarning, match=expected):
        games = read_games(first=first, second=second, result=[1, 1])
    assert len(games.contests.players) == 4


def test_series_are_read_by_position_and_misaligned_indexes_refused():
    first = pd.Series(["a", "b", "c"], index=[2, 0, 1])
    second = pd.Series(["b", "c", "a"], index=[2, 0, 1])
    result = pd.Series([1, 0, 0.5], index=[2, 0, 1])
    as_series = read_games(first=first, second=second, result=result)
    as_lists = read_games(first=list(first), second=list(second), result=list(result))
    as_mapping = read_games({"p": first, "q": second, "r": result}, first="p", second="q",
                            result="r")
    assert as_series == as_lists == as_mapping
    shifted = pd.Series([1, 0, 0.5], index=[0, 1, 2])
    for kwargs in (dict(first=first, second=second, result=shifted),
                   dict(data={"p": first, "q": second, "r": shifted}, first="p", second="q",
                        result="r")):
        with pytest.raises(ValueError, match=r"first and result are pandas Series with different "
                                             r"indexes; games are read by position"):
            read_games(**kwargs)


@pytest.mark.parametrize("columns, named", [(["p", "p", "q", "r"], "first='p'"),
                                             (["p", "q", "r", "r"], "result='r'")],
                         ids=["players", "result"])
def test_duplicate_column_names_are_refused(columns, named):
    data = pd.DataFrame([["a", "c", "b", 1], ["b", "c", "a", 0]], columns=columns)
    with pytest.raises(ValueError, match=rf"{named}: data has 2 columns named"):
        read_games(data, first="p", second="q", result="r")


def test_first_and_second_naming_one_column_is_refused():
    data = pd.DataFrame({"p": ["a", "b"], "r": [1, 0]})
    with pytest.raises(ValueError, match=r"first= and second= name the same column 'p'"):
        read_games(data, first="p", second="p", result="r")


# --- scores and results ----------------------------------------------------------------

@pytest.mark.parametrize(
    "a, b, expected",
    [(2**63 - 1, 2**63 - 2, 1.0), (9007199254740993, 9007199254740992, 1.0),
     ("9007199254740993", "9007199254740992", 1.0), (3, "3", 0.5), (2, 2.5, 0.0),
     (np.int64(2**62 + 1), np.int64(2**62), 1.0), ("1.5", 1.5, 0.5)],
    ids=["int64 max", "beyond doubles", "as text", "int and text", "int and float",
         "numpy ints", "decimal text"],
)
def test_scores_are_compared_exactly(a, b, expected):
    games = read_games(first=["x"], second=["y"], first_score=[a], second_score=[b])
    assert games.outcome.tolist() == [expected]


@pytest.mark.parametrize(
    "value, message",
    [(math.inf, r"first_score, row 1: inf is not a finite number"),
     (10**400, r"first_score, row 1: 100000000000\.\.\.000000 \(401 characters\) is not a finite"),
     ("1e400", r"'1e400' is not a finite number"),
     (-1, r"first_score, row 1: -1 is negative"),
     ("2-1", r"first_score, row 1: '2-1' is not a number of points or goals"),
     (True, r"first_score, row 1: True is not a number")],
    ids=["inf", "10**400", "1e400 as text", "negative", "2-1", "bool"],
)
def test_bad_scores_name_the_row_and_value(value, message):
    with pytest.raises(ValueError, match=message):
        read_games(first=["x", "y"], second=["y", "x"], first_score=[1, value],
                   second_score=[0, 0])


def test_results_as_text_and_numbers_mix():
    games = read_games(first=["a", "b", "c", "a"], second=["b", "c", "a", "c"],
                       result=["W", "1", 0.5, "0"])
    assert games.outcome.tolist() == [1.0, 1.0, 0.5, 0.0]


def test_errors_name_the_column_of_a_table():
    data = pd.DataFrame({"home": ["a", "b", "c"], "away": ["b", "c", "a"],
                         "hg": [1, 2, "x"], "ag": [0, 0, 0]})
    with pytest.raises(ValueError, match=r"first_score \(column 'hg'\), row 2: 'x' is not a number"):
        rankgroups.fit(data, first="home", second="away", first_score="hg", second_score="ag")
    swapped = pd.DataFrame({"home": ["a", "b"], "away": ["b", "a"], "hg": [0, 2], "ag": [0, 1]})
    with pytest.raises(ValueError, match=r"first \(column 'hg'\) and second \(column 'ag'\) hold "
                                         r"the same player 0 in row 0: .* are these the "
                                         r"players' columns"):
        rankgroups.fit(swapped, first="hg", second="ag", result="home")
