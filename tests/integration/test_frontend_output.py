"""The command line's files: whole or absent, checked before the fit, one
writer at a time; Ctrl-C writes what was sampled; columns read as text;
--sep; the predict subcommand.  Every run in its own process."""

import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

import pandas as pd
import pytest

ROOT = Path(__file__).resolve().parents[2]
FAST = ["--chains", "1", "--samples", "30", "--burn", "5", "--seed", "2", "--no-progress"]


def cli(args, cwd, **kwargs):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT), env.get("PYTHONPATH")]))
    # A test run started in the background may pass SIGINT on ignored; the
    # command is tested as run from a terminal, where Python handles it.
    return subprocess.Popen([sys.executable, "-m", "rankgroups", *args], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
                            **kwargs)


def run(args, cwd, timeout=300):
    process = cli(args, cwd)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out, err


@pytest.fixture(scope="module")
def league(tmp_path_factory):
    """Names pandas would otherwise guess at: 3 beside "3", 007 beside 7, NA, True."""
    folder = tmp_path_factory.mktemp("league")
    rows = [("3", "007"), ("007", "7"), ("7", "NA"), ("NA", "True"), ("True", "3"),
            ("3", "7"), ("007", "NA"), ("7", "True"), ("NA", "3"), ("True", "007")] * 2
    lines = ["home;away;hg;ag"] + [f"{h};{a};{(k * 7) % 4};{(k * 3) % 3}"
                                   for k, (h, a) in enumerate(rows)]
    (folder / "league.csv").write_text("\n".join(lines) + "\n")
    return folder


def fit_args(folder, *extra):
    return ["fit", str(folder / "league.csv"), "--sep", ";", "--first", "home", "--second",
            "away", "--scores", "hg", "ag", *FAST, *extra]


def leftovers(parent: Path, name: str):
    """What a run left beside its output: temporary folders, the lock file."""
    return sorted(p.name for p in parent.iterdir() if p.name.startswith(f".{name}."))


def test_columns_are_read_as_text_and_the_folder_is_complete(league, tmp_path):
    code, out, err = run(fit_args(league, "--out", str(tmp_path / "res")), cwd=tmp_path)
    assert code == 0, err
    ratings = pd.read_csv(tmp_path / "res" / "ratings.csv", dtype={"player": str},
                          keep_default_na=False)
    assert sorted(ratings["player"]) == ["007", "3", "7", "NA", "True"]
    assert ratings["games"].sum() == 2 * 20
    settings = json.loads((tmp_path / "res" / "settings.json").read_text())
    assert (settings["seed"], settings["interrupted"], settings["samples_recorded"]) == (2, False, 30)
    # The marker lists every other file with its size and checksum.
    listed = [line.split(" ") for line in (tmp_path / "res" / "COMPLETE").read_text().splitlines()]
    assert sorted(name for name, _, _ in listed) == sorted(
        p.name for p in (tmp_path / "res").iterdir() if p.name != "COMPLETE")
    for name, size, digest in listed:
        data = (tmp_path / "res" / name).read_bytes()
        assert int(size) == len(data) and digest == hashlib.sha256(data).hexdigest()
    assert leftovers(tmp_path, "res") == []


@pytest.mark.parametrize(
    "make, message",
    [(lambda t: (t / "taken").write_text("x") and t / "taken", "exists and is not a folder"),
     (lambda t: ((t / "mine").mkdir(), (t / "mine" / "notes.txt").write_text("keep"))
      and t / "mine", "holds files that are not a complete output"),
     (lambda t: Path("/proc/rankgroups-test/out"), "cannot write there"),
     (lambda t: Path("/dev/full"), "exists and is not a folder"),
     (lambda t: earlier_by_hand(t / "res") and t / "res",
      "holds notes.txt besides the output of an earlier run"),
     (lambda t: (t / "out").symlink_to(t / "gone") or t / "out", "which does not exist"),
     (lambda t: Path("/proc"), "is a mount point")],
    ids=["a file", "someone else's folder", "an unwritable place", "/dev/full",
         "an earlier output with a file of the user's", "a link leading nowhere",
         "a mount point"],
)
def test_unusable_out_is_refused_before_the_fit(league, tmp_path, make, message):
    target = make(tmp_path)
    started = time.monotonic()
    code, out, err = run(fit_args(league, "--out", str(target), "--samples", "100000"),
                         cwd=tmp_path)
    assert code == 2 and message in err and len(err.splitlines()) == 1
    assert out == "" and time.monotonic() - started < 60  # no 100,000-sample fit ran
    if target.parent == tmp_path and target.is_dir():
        assert (target / "notes.txt").read_text() == "keep"


def earlier_by_hand(folder: Path) -> bool:
    """An earlier output (its settings and marker) with a note of the user's."""
    folder.mkdir()
    (folder / "settings.json").write_text("{}\n")
    (folder / "COMPLETE").write_text("settings.json\n")
    (folder / "notes.txt").write_text("keep")
    return True


def test_a_second_run_on_the_same_out_refuses(league, tmp_path):
    with open(tmp_path / ".res.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # as a running fit holds it
        code, _, err = run(fit_args(league, "--out", str(tmp_path / "res")), cwd=tmp_path)
    assert code == 2 and "another run is writing there" in err
    assert not (tmp_path / "res").exists()


def earlier_output(league, tmp_path):
    code, _, err = run(fit_args(league, "--out", str(tmp_path / "res")), cwd=tmp_path)
    assert code == 0, err
    return {p.name: p.read_bytes() for p in (tmp_path / "res").iterdir()}


def test_a_failure_while_writing_leaves_the_earlier_output(league, tmp_path):
    before = earlier_output(league, tmp_path)
    script = ("import sys, rankgroups.fitting.driver as f\n"
              "def boom(self, *a, **k): raise OSError(28, 'No space left on device')\n"
              "f.Fit.plot_ppc = boom\n"
              "from rankgroups.cli.main import main\n"
              f"sys.exit(main({fit_args(league, '--out', str(tmp_path / 'res'), '--seed', '9')!r}))")
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                          text=True, env=dict(os.environ, PYTHONPATH=str(ROOT)), timeout=300)
    assert done.returncode == 1 and "No space left on device" in done.stderr
    assert {p.name: p.read_bytes() for p in (tmp_path / "res").iterdir()} == before
    assert leftovers(tmp_path, "res") == []


class Collected:
    """Standard error of a running process, read as it comes on a thread."""

    def __init__(self, stream):
        self.text = ""
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read(1), ""):
            self.text += chunk

    def wait_for(self, word, seconds=60):
        deadline = time.monotonic() + seconds
        while word not in self.text and time.monotonic() < deadline:
            time.sleep(0.1)
        assert word in self.text, self.text


@pytest.mark.parametrize("sig, code", [(signal.SIGINT, 130), (signal.SIGTERM, 143)],
                         ids=["Ctrl-C writes what was sampled", "SIGTERM writes nothing"])
def test_a_stopped_fit(league, tmp_path, sig, code):
    before = earlier_output(league, tmp_path)
    args = [a for a in fit_args(league, "--out", str(tmp_path / "res"), "--samples", "10000000",
                                "--progress") if a != "--no-progress"]
    process = cli(args, cwd=tmp_path)
    stderr = Collected(process.stderr)
    stderr.wait_for("Sampling")  # the progress bar: burn-in is over
    time.sleep(1.0)
    process.send_signal(sig)
    process.stdout.read()
    process.wait(timeout=300)
    stderr.thread.join(timeout=60)
    err = stderr.text
    lines = [line for line in err.replace("\r", "\n").splitlines()
             if not line.startswith("warning: ") and "Sampling" not in line
             and "Burn-in" not in line and line.strip()]
    assert process.returncode == code, err
    assert len(lines) == 1 and "Traceback" not in err
    after = {p.name: p.read_bytes() for p in (tmp_path / "res").iterdir()}
    if sig == signal.SIGTERM:
        assert lines == ["terminated: nothing was written"] and after == before
    else:
        assert lines[0].startswith("interrupted: ") and "were recorded before Ctrl-C; wrote them" in lines[0]
        settings = json.loads(after["settings.json"])
        assert settings["interrupted"] is True and 0 < settings["samples_recorded"] < 10000000
        samples = pd.read_csv(tmp_path / "res" / "samples.csv")
        assert len(samples) == settings["samples_recorded"]
        assert "COMPLETE" in after
    assert leftovers(tmp_path, "res") == []


def test_predict_reads_a_written_fit(league, tmp_path):
    earlier_output(league, tmp_path)
    (tmp_path / "fixtures.csv").write_text("h,a\n007,7\nNA,True\n")
    code, out, err = run(["predict", "fixtures.csv", "--fit", "res", "--first", "h", "--second",
                          "a", "--out", "predictions.csv"], cwd=tmp_path)
    assert code == 0, err
    table = pd.read_csv(tmp_path / "predictions.csv", dtype={"first": str, "second": str},
                        keep_default_na=False)
    assert table[["first", "second"]].values.tolist() == [["007", "7"], ["NA", "True"]]
    assert (table[["p_first", "p_tie", "p_second"]].sum(axis=1) - 1).abs().max() < 1e-12
    for text, message in [("h,a\n007,7\n7,Seven\n", "second (column 'a'), line 3: 'Seven' is not "
                                                    "a player of the fit"),
                          ("h,a\n3,3\n", "line 2: '3' against itself")]:
        (tmp_path / "bad.csv").write_text(text)
        code, _, err = run(["predict", "bad.csv", "--fit", "res", "--first", "h", "--second",
                            "a"], cwd=tmp_path)
        assert code == 2 and message in err and len(err.splitlines()) == 1
    code, _, err = run(["predict", "fixtures.csv", "--fit", str(tmp_path), "--first", "h",
                        "--second", "a"], cwd=tmp_path)
    assert code == 2 and "is not a complete output" in err


@pytest.mark.parametrize(
    "text, extra, message",
    [("a,b,r\nx,y,1\nx,y,W\ny,x,2-1\n", ["--result", "r"],
      "result (column 'r'), line 4: '2-1' is not a result"),
     ("a,b,g,h\nx,y,1,inf\n", ["--scores", "g", "h"],
      "second_score (column 'h'), line 2: 'inf' is not a finite number"),
     ("a,b,g,h\nx,y,1," + "9" * 400 + "\n", ["--scores", "g", "h"],
      "is not a finite number"),
     ("a,b,g,g\nx,y,1,2\n", ["--scores", "g", "g"], "'g' appear more than once in the header"),
     ("a;b;r\nx;y;1\n", ["--result", "r"], "is the file separated by another character? "
                                           "Give it with --sep")],
    ids=["score as result", "infinite goals", "absurd goals", "repeated header", "semicolons"],
)
def test_data_errors_are_one_line_naming_line_and_value(tmp_path, text, extra, message):
    (tmp_path / "g.csv").write_text(text)
    code, out, err = run(["fit", "g.csv", "--first", "a", "--second", "b", *extra, *FAST],
                         cwd=tmp_path)
    assert code == 2 and message in err, err
    assert len(err.splitlines()) == 1 and out == ""


def test_out_through_a_link_replaces_the_output_it_leads_to(league, tmp_path):
    earlier_output(league, tmp_path)
    (tmp_path / "latest").symlink_to(tmp_path / "res")
    code, _, err = run(fit_args(league, "--out", "latest", "--seed", "5"), cwd=tmp_path)
    assert code == 0, err
    assert (tmp_path / "latest").is_symlink()
    assert json.loads((tmp_path / "res" / "settings.json").read_text())["seed"] == 5
    assert sorted(p.name for p in tmp_path.iterdir()) == ["latest", "res"]


@pytest.mark.parametrize("umask", [0o022, 0o077])
def test_the_output_follows_the_umask(league, tmp_path, umask):
    process = subprocess.run(
        [sys.executable, "-c", f"import os, sys; os.umask({umask}); "
         "from rankgroups.cli.main import main; sys.exit(main(sys.argv[1:]))",
         *fit_args(league, "--out", str(tmp_path / "res"))],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
        env=dict(os.environ, PYTHONPATH=str(ROOT)))
    assert process.returncode == 0, process.stderr
    modes = {p.name: stat.S_IMODE(p.stat().st_mode) for p in (tmp_path / "res").iterdir()}
    assert set(modes.values()) == {0o666 & ~umask}, modes
    assert stat.S_IMODE((tmp_path / "res").stat().st_mode) == 0o777 & ~umask


# --- predict from a damaged folder ----------------------------------------------------

@pytest.fixture(scope="module")
def written(league, tmp_path_factory):
    folder = tmp_path_factory.mktemp("written")
    code, _, err = run(fit_args(league, "--out", str(folder / "res")), cwd=folder)
    assert code == 0, err
    (folder / "fixtures.csv").write_text("h,a\n007,7\nNA,True\n")
    return folder


def flip_a_bit(path: Path, at: float = 0.6) -> None:
    data = bytearray(path.read_bytes())
    data[int(len(data) * at)] ^= 0x04
    path.write_bytes(bytes(data))


def marker_of_old(res: Path, drop=()) -> None:
    """The marker as versions before the checksums wrote it: names only."""
    names = [line.split(" ")[0] for line in (res / "COMPLETE").read_text().splitlines()]
    (res / "COMPLETE").write_text("".join(f"{n}\n" for n in names if n not in drop))


def cut_samples(res: Path, mid_line: bool) -> None:
    lines = (res / "samples.csv").read_text().splitlines(keepends=True)
    kept = "".join(lines[:-3])
    (res / "samples.csv").write_text(kept + (lines[-3][:len(lines[-3]) // 2] if mid_line else ""))


def without_saved_fit(res: Path) -> None:
    (res / "fit.rgfit").unlink()
    marker_of_old(res, drop=("fit.rgfit",))


@pytest.mark.parametrize("damage, message", [
    (lambda res: flip_a_bit(res / "fit.rgfit"), "fit.rgfit is not the file the fit wrote"),
    (lambda res: (res / "samples.csv").write_text("short"),
     "samples.csv holds 5 bytes where COMPLETE records"),
    (lambda res: (res / "ratings.csv").unlink(), "cannot read ratings.csv, which COMPLETE lists"),
    (lambda res: (flip_a_bit(res / "fit.rgfit"), marker_of_old(res)),
     "cannot read fit.rgfit: load: .*Bad CRC-32|cannot read fit.rgfit: load: "),
    (lambda res: (without_saved_fit(res), cut_samples(res, mid_line=True)),
     "samples.csv holds a value that is not a finite number"),
    (lambda res: (without_saved_fit(res), cut_samples(res, mid_line=False)),
     "samples.csv holds 27 samples where the fit recorded 30"),
    (lambda res: (res / "COMPLETE").write_text("../../etc/passwd\n"), "marker COMPLETE is damaged"),
], ids=["a bit of the saved fit", "a file cut", "a file gone", "an old folder's damaged fit",
        "samples cut mid-line", "samples cut at a line", "a marker with a path"])
def test_predict_refuses_a_damaged_folder_in_one_line(written, tmp_path, damage, message):
    shutil.copytree(written / "res", tmp_path / "res")
    damage(tmp_path / "res")
    code, out, err = run(["predict", str(written / "fixtures.csv"), "--fit", "res", "--first",
                          "h", "--second", "a"], cwd=tmp_path)
    assert code == 2 and re.search(message, err), err
    assert len(err.splitlines()) == 1 and "Traceback" not in err and out == ""


def test_predict_reads_a_folder_of_an_earlier_version(written, tmp_path):
    # Names only in the marker, no saved fit: read from samples.csv.
    shutil.copytree(written / "res", tmp_path / "res")
    without_saved_fit(tmp_path / "res")
    code, out, err = run(["predict", str(written / "fixtures.csv"), "--fit", "res", "--first",
                          "h", "--second", "a"], cwd=tmp_path)
    assert code == 0 and "007" in out, err


# --- Ctrl-C while the command line loads ------------------------------------------------

INTERRUPT_AT_IMPORT = """
import importlib.abc, os, runpy, signal, sys

class Interrupt(importlib.abc.MetaPathFinder):
    # Ctrl-C as the module {module!r} starts to load.
    def find_spec(self, name, path, target=None):
        if name == {module!r}:
            sys.meta_path.remove(self)
            os.kill(os.getpid(), signal.SIGINT)
        return None

sys.meta_path.insert(0, Interrupt())
sys.argv = ["rankgroups", *{args!r}]
runpy.run_module("rankgroups", run_name="__main__", alter_sys=True)
"""


@pytest.mark.parametrize("module", ["pandas", "numpy", "rankgroups.cli.main", "MCMC_core",
                                    "matplotlib"])
def test_ctrl_c_while_loading_ends_in_one_line(league, tmp_path, module):
    code = INTERRUPT_AT_IMPORT.format(module=module,
                                      args=fit_args(league, "--out", str(tmp_path / "res")))
    process = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                             text=True, timeout=300, env=dict(os.environ, PYTHONPATH=str(ROOT)),
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert process.returncode == 130, process.stderr
    assert process.stderr == "interrupted: nothing was written\n"
    assert not (tmp_path / "res").exists() and leftovers(tmp_path, "res") == []
