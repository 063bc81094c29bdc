"""The command line: ``python -m rankgroups fit GAMES.csv ...``,
``python -m rankgroups predict FIXTURES.csv --fit DIR ...`` and
``python -m rankgroups backtest GAMES.csv --date COL --every month ...``.

`fit` prints the ratings and the groups of a fit and, with ``--out DIR``,
writes ratings.csv, groups.csv, samples.csv, the plots as PNG and
settings.json there, whole or not at all (see `rankgroups.cli.output_folder`).
`predict` reads such a folder and gives the probabilities of win, tie and
loss of every fixture of a CSV file.

Every column of a CSV file is read as text, so that a player is the name
written in the file whatever the other columns hold ("007" and "7" are two
players, "NA" is a name); scores, results and weights are read from that text
exactly.  Errors are one line on standard error.  Exit status 0 on success,
2 for a usage or input error, 1 when the fit or the writing fails, 130 when
Ctrl-C stopped the fit (what was sampled is printed and written, marked as
interrupted) or the run, 143 on SIGTERM.
"""

from __future__ import annotations

import argparse
import signal
import sys
import warnings
from collections.abc import Callable
from pathlib import Path

import pandas as pd

from rankgroups.fitting import defaults

OUTPUT_FILES = ("ratings.csv", "groups.csv", "samples.csv", "fit.rgfit", "ratings.png",
                "coincidence.png", "ppc.png")
EXIT_INTERRUPTED = 130
EXIT_TERMINATED = 143
# Ctrl-C before anything was sampled (the imports, the reading, the burn-in).
INTERRUPTED_EARLY = "interrupted: nothing was written"


class UsageError(Exception):
    """A usage or input error: one line, exit status 2."""


class Terminated(Exception):
    """SIGTERM arrived: stop like Ctrl-C, without writing."""


def positive_int(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, got {value}")
    return value


def non_negative_int(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative, got {value}")
    return value


def positive_float(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be positive, got {value}")
    return value


def with_warnings_printed(run: Callable[[], object]) -> object:
    """Run `run`, printing every warning it raises as one line
    "warning: MESSAGE" on standard error instead of Python's file:line form.
    An interrupted fit is told by the command's own last line instead."""
    from rankgroups.fitting.early_end import InterruptedFitWarning

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            return run()
        finally:
            for warning in caught:
                if not issubclass(warning.category, InterruptedFitWarning):
                    print(f"warning: {warning.message}", file=sys.stderr)


def wrap_names(head: str, names: list[str], width: int = 100) -> list[str]:
    """`head` and the comma-separated names on lines of at most `width`
    characters where possible, never breaking a name (names contain spaces)."""
    items = [name + "," for name in names[:-1]] + names[-1:]
    lines = [head]
    for item in items:
        last = lines[-1]
        if last == head:
            lines[-1] = head + item
        elif len(last) + 1 + len(item) > width:
            lines.append("    " + item)
        else:
            lines[-1] = last + " " + item
    return lines


def group_lines(result, noun: str = "player") -> list[str]:
    """One entry per consensus group: number, size, mean score, members best first."""
    from rankgroups.games.names import label

    lines = []
    ratings = result.ratings
    table = result.group_table
    for number, count, mean in zip(table.index, table["size"], table["mean_score"]):
        members = [label(p) for p in ratings.index[ratings["group"] == number]]
        size = f"{count} {noun}{'s' if count > 1 else ''}"
        lines += wrap_names(f"Group {number} ({size}, mean score {mean:.3f}): ", members)
    return lines


# Printed under the groups: the numbering invites reading group 1 as a top tier.
GROUPS_NOTE = ("Groups gather players who play each other, and the others, alike "
               "(as conferences do); they are numbered by mean score but are not tiers.")


def score_scale_line(result) -> str:
    from rankgroups.results.outcomes import score_point_meaning

    return score_point_meaning(float(result._scalars["ties_parameter"].mean()))


# --- parsing ------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line that points to --help."""

    def error(self, message: str):
        self.exit(2, f"error: {message} (see {self.prog} --help)\n")


def add_home_options(parser, effect: str) -> None:
    """--home and --neutral, the same for every command that reads games."""
    parser.add_argument("--home", choices=["first"], default=None,
                        help=f"who played at home: 'first', the first player of every game; "
                             f"{effect} (default: every game neutral)")
    parser.add_argument("--neutral", metavar="COL",
                        help="with --home first: column saying which games were on neutral "
                             "ground (True/False, 1/0, yes/no)")


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(prog="python -m rankgroups",
                    description="Fit groups and scores to pairwise games.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND",
                                     parser_class=Parser)
    fit = commands.add_parser(
        "fit", help="fit a CSV file of games",
        description="Fit groups and scores to a CSV file of games, one game per row, and "
                    "print the ratings and the groups.")
    fit.add_argument("games", metavar="GAMES.csv", help="the games, one per row, with a header")
    fit.add_argument("--sep", default=",", metavar="CHAR",
                     help="the column separator of the file (default: ,)")
    fit.add_argument("--first", required=True, metavar="COL", help="column of the first player")
    fit.add_argument("--second", required=True, metavar="COL", help="column of the second player")
    outcome = fit.add_mutually_exclusive_group(required=True)
    outcome.add_argument("--result", metavar="COL",
                         help="column of the first player's result: 1, 0.5, 0 or W, D, L")
    outcome.add_argument("--scores", nargs=2, metavar=("FIRST_COL", "SECOND_COL"),
                         help="columns of the two players' points or goals")
    fit.add_argument("--weight", metavar="COL", help="column of game weights (default: all 1)")
    add_home_options(fit, "the model then has a home advantage")
    fit.add_argument("--out", metavar="DIR",
                     help=f"write {', '.join(OUTPUT_FILES)} and settings.json there, "
                          "replacing an earlier output as a whole")
    fit.add_argument("--min-games", type=positive_int, default=None, metavar="N",
                     help="leave players with fewer games out of the ratings and groups")
    fit.add_argument("--chains", type=positive_int, default=defaults.DEFAULT_CHAINS,
                     help=f"chains (default: {defaults.DEFAULT_CHAINS})")
    fit.add_argument("--samples", type=positive_int, default=None,
                     help="samples per chain (default: 1000 up to 500 players, 4 per player "
                          "beyond, up to 4000)")
    fit.add_argument("--burn", type=non_negative_int, default=defaults.DEFAULT_BURN,
                     help=f"burn-in iterations per chain (default: {defaults.DEFAULT_BURN})")
    fit.add_argument("--seed", type=non_negative_int, default=None,
                     help="random seed (default: random, printed)")
    fit.add_argument("--timeout", type=positive_float, default=defaults.DEFAULT_TIMEOUT,
                     help=f"seconds for the whole fit (default: {defaults.DEFAULT_TIMEOUT:g})")
    progress = fit.add_mutually_exclusive_group()
    progress.add_argument("--progress", dest="progress", action="store_true", default=None,
                          help="show a progress bar (default: only on a terminal)")
    progress.add_argument("--no-progress", dest="progress", action="store_false",
                          help="never show a progress bar")

    back = commands.add_parser(
        "backtest", help="refit before every cut and score the predictions of the games after it",
        description="A rolling backtest of a CSV file of games: refit on every game before "
                    "each cut, predict the games up to the next cut, and print the log-loss, "
                    "Brier score and accuracy of the predictions beside those of the outcome "
                    "frequencies.  The steps run in parallel on local processes.")
    back.add_argument("games", metavar="GAMES.csv", help="the games, one per row, with a header")
    back.add_argument("--sep", default=",", metavar="CHAR",
                      help="the column separator of the file (default: ,)")
    back.add_argument("--first", required=True, metavar="COL", help="column of the first player")
    back.add_argument("--second", required=True, metavar="COL",
                      help="column of the second player")
    outcome = back.add_mutually_exclusive_group(required=True)
    outcome.add_argument("--result", metavar="COL",
                         help="column of the first player's result: 1, 0.5, 0 or W, D, L")
    outcome.add_argument("--scores", nargs=2, metavar=("FIRST_COL", "SECOND_COL"),
                         help="columns of the two players' points or goals")
    back.add_argument("--weight", metavar="COL", help="column of game weights (default: all 1)")
    add_home_options(back, "every step's fit then has a home advantage")
    back.add_argument("--date", metavar="COL",
                      help="column of the games' dates (needed for --every month or week)")
    back.add_argument("--every", default="month", type=every_value, metavar="month|week|N",
                      help="cut at the start of every month or week, or after every N games "
                           "(default: month)")
    back.add_argument("--workers", type=positive_int, default=None, metavar="N",
                      help="processes running the steps (default: one per core)")
    back.add_argument("--out", metavar="FILE",
                      help="write the predictions game by game there as CSV")
    back.add_argument("--chains", type=positive_int, default=defaults.DEFAULT_CHAINS,
                      help=f"chains per fit (default: {defaults.DEFAULT_CHAINS})")
    back.add_argument("--samples", type=positive_int, default=None,
                      help="samples per chain (default: 1000 up to 500 players, 4 per player "
                           "beyond, up to 4000)")
    back.add_argument("--burn", type=non_negative_int, default=defaults.DEFAULT_BURN,
                      help=f"burn-in iterations per chain (default: {defaults.DEFAULT_BURN})")
    back.add_argument("--seed", type=non_negative_int, default=None,
                      help="random seed of every fit (default: random, printed)")
    back.add_argument("--timeout", type=positive_float, default=defaults.DEFAULT_TIMEOUT,
                      help=f"seconds for each fit (default: {defaults.DEFAULT_TIMEOUT:g})")

    predict = commands.add_parser(
        "predict", help="predict fixtures from a fit written with fit --out",
        description="Probabilities of a win of the first player, a tie and a win of the "
                    "second for every fixture (row) of a CSV file, from the samples of a "
                    "fit written by `fit --out DIR`.")
    predict.add_argument("fixtures", metavar="FIXTURES.csv",
                         help="the fixtures, one per row, with a header")
    predict.add_argument("--fit", required=True, metavar="DIR", dest="fit_dir",
                         help="a folder written by fit --out")
    predict.add_argument("--sep", default=",", metavar="CHAR",
                         help="the column separator of the file (default: ,)")
    predict.add_argument("--first", required=True, metavar="COL", help="column of the first player")
    predict.add_argument("--second", required=True, metavar="COL",
                         help="column of the second player")
    predict.add_argument("--neutral", metavar="COL",
                         help="for a fit with --home: column saying which fixtures are on "
                              "neutral ground (default: the first player plays at home)")
    predict.add_argument("--out", metavar="FILE", help="also write the predictions there as CSV")
    return parser


def every_value(text: str):
    if text in ("month", "week"):
        return text
    try:
        return positive_int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be month, week or a number of games, "
                                         f"got {text!r}") from None


def line_name(k: int) -> str:
    """Row k of a CSV file with a header, by its line in the file."""
    return f"line {k + 2}"


def read_table(path: str, sep: str) -> pd.DataFrame:
    """A CSV file with every column as text, refusing repeated column names
    (which pandas would rename)."""
    if sep in ("", "\n", "\r", '"'):
        raise UsageError(f"--sep {sep!r} cannot separate columns")
    try:
        header = pd.read_csv(path, sep=sep, header=None, nrows=1, dtype=str,
                             keep_default_na=False).iloc[0].tolist()
        table = pd.read_csv(path, sep=sep, dtype=str, keep_default_na=False, na_values=[])
    except (OSError, ValueError, pd.errors.ParserError) as err:
        raise UsageError(f"cannot read {path}: {' '.join(str(err).split())}") from None
    repeated = sorted({name for name in header if header.count(name) > 1})
    if repeated:
        raise UsageError(f"{path}: the column name(s) {', '.join(map(repr, repeated))} appear "
                         "more than once in the header; rename them")
    if len(table.columns) == 1 and sep == "," and any(c in str(header[0]) for c in ";\t|"):
        raise UsageError(f"{path}: one column {header[0]!r}; is the file separated by "
                         "another character? Give it with --sep")
    return table


# --- fit ------------------------------------------------------------------------

def print_report(result) -> None:
    from rankgroups.games.names import label

    summary = result.summary()
    settings = result.settings
    with pd.option_context("display.width", 200, "display.max_rows", None,
                           "display.max_colwidth", 120):
        print(f"{len(result.players)} players, {settings['num_games']} games; "
              f"{settings['chains']} chains x {settings['samples']} samples, seed {result.seed}"
              + (" (interrupted)" if result.interrupted else ""))
        print(f"Worst R-hat {summary['max_r_hat']:.3f} ({summary['max_r_hat_of']}), "
              f"smallest bulk ESS {summary['min_ess_bulk']:.0f} ({summary['min_ess_bulk_of']})")
        print(score_scale_line(result))
        home = result.home_advantage_line()
        if home is not None:
            print(home)
        ratings = result.ratings
        ratings.index = [label(p) for p in ratings.index]
        ratings.index.name = "player"
        left_out = len(result.players) - len(ratings)
        print("\nRatings (posterior mean score relative to the average player, sd, 94 % interval;"
              " games and wins, draws, losses)"
              + (f"; {left_out} players with fewer than {result.min_games} games left out"
                 if left_out else ""))
        print(ratings.to_string(float_format=lambda v: f"{v:.3f}"))
        print("\nGroups of the consensus partition (numbered by their mean score)")
        print("\n".join(group_lines(result)))
        print(GROUPS_NOTE)


def write_outputs(result, folder) -> None:
    """The tables as CSV and the plots as PNG in the temporary folder."""
    from rankgroups.games.names import label

    ratings = result.ratings
    ratings.index = pd.Index([label(p) for p in ratings.index], name="player")
    ratings.to_csv(folder.file("ratings.csv"))
    result.group_table.to_csv(folder.file("groups.csv"))
    result.samples.to_csv(folder.file("samples.csv"), index=False)
    # The fit itself, which `predict` (and rankgroups.load) reads back.
    result.save(folder.file("fit.rgfit"))
    import matplotlib

    matplotlib.use("Agg")  # files only, never a window
    import matplotlib.pyplot as plt

    for name, draw in (("ratings.png", result.plot_ratings),
                       ("coincidence.png", result.plot_coincidence),
                       ("ppc.png", result.plot_ppc)):
        ax = draw()
        ax.figure.savefig(folder.file(name), dpi=120)
        plt.close(ax.figure)


def output_settings(args, result) -> dict:
    import rankgroups

    return {
        "rankgroups_version": rankgroups.__version__,
        "games": str(Path(args.games).absolute()), "sep": args.sep,
        "first": args.first, "second": args.second, "result": args.result,
        "scores": args.scores, "weight": args.weight, "home": args.home, "neutral": args.neutral,
        "min_games": args.min_games,
        **result.settings,
        "samples_recorded": len(result._scalars),
    }


def run_fit(args) -> int:
    from rankgroups.fitting.driver import fit
    from rankgroups.cli.output_folder import OutputFolder

    if args.out is not None:
        from rankgroups.results.plots import require

        try:
            require("matplotlib")
        except ImportError as err:
            print(f"error: --out writes plots: {err}", file=sys.stderr)
            return 1
    games = read_table(args.games, args.sep)
    outcome = (dict(result=args.result) if args.result is not None
               else dict(first_score=args.scores[0], second_score=args.scores[1]))
    # Checked and locked before the fit, so that an unusable place costs no work.
    folder = OutputFolder(args.out) if args.out is not None else None
    try:
        try:
            result = with_warnings_printed(lambda: fit(
                games, first=args.first, second=args.second, weight=args.weight,
                home=args.home, neutral=args.neutral, chains=args.chains, samples=args.samples, burn=args.burn, seed=args.seed,
                timeout=args.timeout, progress=args.progress, min_games=args.min_games,
                _row_name=line_name, **outcome))
        except (ValueError, TypeError) as err:
            raise UsageError(f"{args.games}: {err}") from None
        print_report(result)
        if folder is not None:
            write_outputs(result, folder)
            for note in folder.commit(output_settings(args, result)):
                print(f"warning: {note}", file=sys.stderr)
            print(f"\nWrote {', '.join(OUTPUT_FILES)} and settings.json to {args.out}")
    finally:
        if folder is not None:
            folder.__exit__(None, None, None)
    if result.interrupted:
        where = f"; wrote them to {args.out}" if args.out is not None else ""
        print(f"interrupted: {len(result._scalars)} of {args.chains * result.settings['samples']} samples "
              f"were recorded before Ctrl-C{where}", file=sys.stderr)
        return EXIT_INTERRUPTED
    return 0


# --- backtest ---------------------------------------------------------------------

def run_backtest(args) -> int:
    import secrets

    from rankgroups.evaluation.backtest import backtest
    from rankgroups.cli.saved_fit_folder import write_csv_whole

    games = read_table(args.games, args.sep)
    outcome = (dict(result=args.result) if args.result is not None
               else dict(first_score=args.scores[0], second_score=args.scores[1]))
    seed = args.seed if args.seed is not None else secrets.randbelow(2**31)
    if args.out is not None and Path(args.out).is_dir():
        raise UsageError(f"--out {args.out} is a folder")
    try:
        result = backtest(games, first=args.first, second=args.second, weight=args.weight,
                          home=args.home, neutral=args.neutral, date=args.date, every=args.every,
                          workers=args.workers, seed=seed,
                          chains=args.chains, samples=args.samples, burn=args.burn,
                          timeout=args.timeout, **outcome)
    except (ValueError, TypeError) as err:
        raise UsageError(f"{args.games}: {' '.join(str(err).split())}") from None
    steps = result.steps
    print(f"{len(steps)} steps, {int(steps['predicted'].sum())} of "
          f"{int(steps['test_games'].sum())} games predicted (the others have a player "
          f"without earlier games or weight 0); seed {seed}")
    with pd.option_context("display.width", 200):
        print(result.scores.to_string(float_format=lambda v: f"{v:.4f}"))
    warned = int((steps["warnings"] != "").sum())
    if warned:
        print(f"warning: the fits of {warned} of {len(steps)} steps warned (e.g. "
              f"{steps.loc[steps['warnings'] != '', 'warnings'].iloc[0][:200]})",
              file=sys.stderr)
    if args.out is not None:
        write_csv_whole(result.predictions, Path(args.out))
        print(f"Wrote the predictions to {args.out}")
    return 0


# --- predict ----------------------------------------------------------------------

def run_predict(args) -> int:
    from rankgroups.cli.saved_fit_folder import SavedFitError, read_saved_fit

    try:
        saved = read_saved_fit(Path(args.fit_dir))
    except SavedFitError as err:
        raise UsageError(str(err)) from None
    fixtures = read_table(args.fixtures, args.sep)
    try:
        if args.neutral is not None and saved.order_effect is None:
            raise ValueError("--neutral: the fit was made without --home, so every game is "
                             "neutral already")
        table = saved.predict_table(fixtures, args.first, args.second, row_name=line_name,
                                    neutral=args.neutral)
    except (KeyError, ValueError) as err:
        message = err.args[0] if isinstance(err, KeyError) else str(err)
        raise UsageError(f"{args.fixtures}: {message}") from None
    with pd.option_context("display.width", 200, "display.max_rows", None):
        print(table.to_string(index=False, float_format=lambda v: f"{v:.3f}"))
    if args.out is not None:
        from rankgroups.cli.saved_fit_folder import write_csv_whole

        write_csv_whole(table, Path(args.out))
    return 0


def _terminate(signum, frame):
    raise Terminated()


def main(argv: list[str] | None = None) -> int:
    try:
        parser = build_parser()
        args = parser.parse_args(argv)
        from rankgroups.cli.output_folder import OutputError
    except KeyboardInterrupt:
        print(INTERRUPTED_EARLY, file=sys.stderr)
        return EXIT_INTERRUPTED

    previous = signal.signal(signal.SIGTERM, _terminate)
    try:
        if args.command == "predict":
            return run_predict(args)
        if args.command == "backtest":
            return run_backtest(args)
        return run_fit(args)
    except UsageError as err:
        print(f"error: {err}", file=sys.stderr)
        return 2
    except OutputError as err:
        print(f"error: {err}", file=sys.stderr)
        return err.status
    except KeyboardInterrupt:
        print(INTERRUPTED_EARLY, file=sys.stderr)
        return EXIT_INTERRUPTED
    except Terminated:
        print("terminated: nothing was written", file=sys.stderr)
        return EXIT_TERMINATED
    except (ImportError, RuntimeError, OSError) as err:
        print(f"error: {' '.join(str(err).split())}", file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGTERM, previous)
