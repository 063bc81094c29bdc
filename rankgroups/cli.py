"""The command line: ``python -m rankgroups fit GAMES.csv ...``.

Prints the ratings and the groups of a fit and, with ``--out DIR``, writes
ratings.csv, groups.csv, samples.csv and the two plots as PNG there.  Exit
status 0 on success, 2 for a usage or input error (unknown columns, missing
values, unreadable file), 1 when the fit itself fails.
"""

from __future__ import annotations

import argparse
import sys
import warnings
from collections.abc import Callable
from pathlib import Path

import pandas as pd

from rankgroups import _defaults

OUTPUT_FILES = ("ratings.csv", "groups.csv", "samples.csv", "ratings.png", "coincidence.png")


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
    "warning: MESSAGE" on standard error instead of Python's file:line form."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            return run()
        finally:
            for warning in caught:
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
    lines = []
    ratings = result.ratings
    table = result.group_table
    for number, count, mean in zip(table.index, table["size"], table["mean_score"]):
        members = [str(p) for p in ratings.index[ratings["group"] == number]]
        size = f"{count} {noun}{'s' if count > 1 else ''}"
        lines += wrap_names(f"Group {number} ({size}, mean score {mean:.3f}): ", members)
    return lines


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m rankgroups",
        description="Fit groups and scores to pairwise games.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    fit = commands.add_parser(
        "fit", help="fit a CSV file of games",
        description="Fit groups and scores to a CSV file of games, one game per row, and "
                    "print the ratings and the groups.")
    fit.add_argument("games", metavar="GAMES.csv", help="the games, one per row, with a header")
    fit.add_argument("--first", required=True, metavar="COL", help="column of the first player")
    fit.add_argument("--second", required=True, metavar="COL", help="column of the second player")
    outcome = fit.add_mutually_exclusive_group(required=True)
    outcome.add_argument("--result", metavar="COL",
                         help="column of the first player's result: 1, 0.5, 0 or W, D, L")
    outcome.add_argument("--scores", nargs=2, metavar=("FIRST_COL", "SECOND_COL"),
                         help="columns of the two players' points or goals")
    fit.add_argument("--weight", metavar="COL", help="column of game weights (default: all 1)")
    fit.add_argument("--out", metavar="DIR", help=f"write {', '.join(OUTPUT_FILES)} there")
    fit.add_argument("--chains", type=positive_int, default=_defaults.DEFAULT_CHAINS,
                     help=f"chains (default: {_defaults.DEFAULT_CHAINS})")
    fit.add_argument("--samples", type=positive_int, default=_defaults.DEFAULT_SAMPLES,
                     help=f"samples per chain (default: {_defaults.DEFAULT_SAMPLES})")
    fit.add_argument("--burn", type=non_negative_int, default=_defaults.DEFAULT_BURN,
                     help=f"burn-in iterations per chain (default: {_defaults.DEFAULT_BURN})")
    fit.add_argument("--seed", type=non_negative_int, default=None,
                     help="random seed (default: random, printed)")
    fit.add_argument("--timeout", type=positive_float, default=_defaults.DEFAULT_TIMEOUT,
                     help=f"seconds per chain (default: {_defaults.DEFAULT_TIMEOUT:g})")
    progress = fit.add_mutually_exclusive_group()
    progress.add_argument("--progress", dest="progress", action="store_true", default=None,
                          help="show a progress bar (default: only on a terminal)")
    progress.add_argument("--no-progress", dest="progress", action="store_false",
                          help="never show a progress bar")
    return parser


def write_outputs(result, out: Path) -> None:
    """The tables as CSV and the plots as PNG in `out`."""
    out.mkdir(parents=True, exist_ok=True)
    result.ratings.to_csv(out / "ratings.csv")
    result.group_table.to_csv(out / "groups.csv")
    result.samples.to_csv(out / "samples.csv", index=False)
    import matplotlib

    matplotlib.use("Agg")  # files only, never a window
    import matplotlib.pyplot as plt

    for name, draw in (("ratings.png", result.plot_ratings),
                       ("coincidence.png", result.plot_coincidence)):
        ax = draw()
        ax.figure.savefig(out / name, dpi=120)
        plt.close(ax.figure)


def run_fit(args, parser) -> int:
    from rankgroups.fitting import fit

    if args.out is not None:
        from rankgroups.plots import require

        try:
            require("matplotlib")
        except ImportError as err:
            print(f"error: --out writes plots: {err}", file=sys.stderr)
            return 1
    try:
        games = pd.read_csv(args.games)
    except (OSError, ValueError) as err:
        parser.error(f"cannot read {args.games}: {err}")
    outcome = (dict(result=args.result) if args.result is not None
               else dict(first_score=args.scores[0], second_score=args.scores[1]))
    try:
        result = with_warnings_printed(lambda: fit(
            games, first=args.first, second=args.second, weight=args.weight, chains=args.chains,
            samples=args.samples, burn=args.burn, seed=args.seed, timeout=args.timeout,
            progress=args.progress, **outcome))
    except (ValueError, TypeError) as err:
        parser.error(f"{args.games}: {err}")
    except ImportError as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    except RuntimeError as err:
        print(f"error: {err}", file=sys.stderr)
        return 1

    summary = result.summary()
    settings = result.settings
    with pd.option_context("display.width", 200, "display.max_rows", None,
                           "display.max_colwidth", 120):
        print(f"{len(result.players)} players, {settings['num_games']} games; "
              f"{settings['chains']} chains x {settings['samples']} samples, seed {result.seed}")
        print(f"Worst R-hat {summary['max_r_hat']:.3f} ({summary['max_r_hat_of']}), "
              f"smallest bulk ESS {summary['min_ess_bulk']:.0f} ({summary['min_ess_bulk_of']})")
        print("\nRatings (posterior mean score, sd, 94 % interval)")
        print(result.ratings.to_string(float_format=lambda v: f"{v:.3f}"))
        print("\nGroups of the consensus partition (numbered by their mean score)")
        print("\n".join(group_lines(result)))
    if args.out is not None:
        write_outputs(result, Path(args.out))
        print(f"\nWrote {', '.join(OUTPUT_FILES)} to {args.out}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    fit_parser = parser._subparsers._group_actions[0].choices["fit"]  # errors name the command
    return run_fit(args, fit_parser)
