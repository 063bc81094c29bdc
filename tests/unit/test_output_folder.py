"""The command line's output folder, taken in this process: it never deletes
or overwrites what rankgroups did not write, follows symbolic links for the
check, the lock and the write alike, refuses before the fit whatever it
could not commit after it, looks again when it commits, leaves no lock file
and makes files as the umask says."""

import hashlib
import os
import stat
from pathlib import Path

import pytest

from rankgroups.cli import output_folder
from rankgroups.cli.output_folder import MARKER, OutputError, OutputFolder, marker_entries


def write_output(target, files=("ratings.csv", "samples.csv"), text="new"):
    """A run's output at `target`: its files, then the commit."""
    with OutputFolder(target) as folder:
        for name in files:
            folder.file(name).write_text(f"{text} {name}")
        notes = folder.commit({"seed": 1})
    return notes


def contents(folder: Path) -> dict:
    return {p.name: (os.readlink(p) if p.is_symlink() else p.read_bytes() if p.is_file()
                     else sorted(os.listdir(p)))
            for p in folder.iterdir()}


def beside(folder: Path) -> list[str]:
    """Hidden entries a run left beside its output (temporary folders, locks)."""
    return sorted(p.name for p in folder.parent.iterdir() if p.name.startswith("."))


@pytest.fixture
def earlier(tmp_path):
    """A complete earlier output in tmp_path/res."""
    write_output(tmp_path / "res", text="old")
    return tmp_path / "res"


# --- what the target may hold -------------------------------------------------------

@pytest.mark.parametrize("add, named", [
    (lambda res: (res / "notes.txt").write_text("mine"), "notes.txt"),
    (lambda res: ((res / "figures").mkdir(), (res / "figures" / "a.png").write_text("x")),
     "figures/"),
    (lambda res: ((res / "ratings.csv").unlink(), (res / "ratings.csv").mkdir()), "ratings.csv/"),
    (lambda res: ((res / "samples.csv").unlink(),
                  (res / "samples.csv").symlink_to(res.parent / "elsewhere")), "samples.csv"),
], ids=["a file of the user's", "a folder of the user's", "a listed name now a folder",
        "a listed name now a link"])
def test_entries_no_run_wrote_are_named_and_kept(earlier, add, named):
    add(earlier)
    before = contents(earlier)
    with pytest.raises(OutputError, match=f"holds {named} besides the output of an earlier run") \
            as refused:
        OutputFolder(earlier)
    assert refused.value.status == 2
    assert contents(earlier) == before and beside(earlier) == []


@pytest.mark.parametrize("marker", [None, "", "../../etc/passwd\n", "a b\n", "x 12 abc\n"],
                         ids=["no marker", "empty marker", "a path", "two fields", "short digest"])
def test_a_folder_without_a_sound_marker_is_not_an_output(tmp_path, marker):
    res = tmp_path / "res"
    res.mkdir()
    (res / "ratings.csv").write_text("mine")
    if marker is not None:
        (res / MARKER).write_text(marker)
    with pytest.raises(OutputError, match="holds files that are not a complete output of "
                                          "rankgroups \\(.*ratings.csv"):
        OutputFolder(res)
    assert (res / "ratings.csv").read_text() == "mine"


def test_an_earlier_output_is_replaced_whole(earlier):
    assert write_output(earlier, files=("ratings.csv",)) == []
    assert sorted(os.listdir(earlier)) == [MARKER, "ratings.csv", "settings.json"]
    assert (earlier / "ratings.csv").read_text() == "new ratings.csv"
    assert beside(earlier) == []


def test_the_marker_records_sizes_and_checksums(earlier):
    listed = marker_entries(earlier)
    assert sorted(listed) == ["ratings.csv", "samples.csv", "settings.json"]
    for name, (size, digest) in listed.items():
        data = (earlier / name).read_bytes()
        assert size == len(data) and digest == hashlib.sha256(data).hexdigest()


# --- the target looked at again when the output is put in place ----------------------

@pytest.mark.parametrize("start", ["absent", "empty", "earlier output"])
def test_what_appears_during_the_fit_is_kept(tmp_path, start):
    res = tmp_path / "res"
    if start == "empty":
        res.mkdir()
    elif start == "earlier output":
        write_output(res, text="old")
    with OutputFolder(res) as folder:
        folder.file("ratings.csv").write_text("new")
        res.mkdir(exist_ok=True)
        (res / "notes.txt").write_text("written during the fit")
        before = contents(res)
        with pytest.raises(OutputError, match="it changed during the fit, so the new output "
                                              "was written to .*res.new instead") as refused:
            folder.commit({})
    assert refused.value.status == 1
    assert contents(res) == before
    assert (tmp_path / "res.new" / "ratings.csv").read_text() == "new"
    assert marker_entries(tmp_path / "res.new") is not None
    assert beside(res) == []


def test_a_file_that_slips_in_while_the_output_is_replaced_is_kept(earlier, monkeypatch):
    # Between the last look and the swap: the earlier output is cleared by
    # its own list, and what is left of it is kept under a name of its own.
    real_check = OutputFolder.check

    def check_then_add(self, status=2):
        listed = real_check(self, status)
        if status == 1:
            (earlier / "notes.txt").write_text("mine")
        return listed

    monkeypatch.setattr(OutputFolder, "check", check_then_add)
    notes = write_output(earlier)
    assert len(notes) == 1 and "notes.txt appeared in the earlier output" in notes[0]
    kept = earlier.parent / "res.previous"
    assert sorted(os.listdir(kept)) == ["notes.txt"]
    assert (earlier / "ratings.csv").read_text() == "new ratings.csv"
    assert beside(earlier) == []


# --- symbolic links, mount points -------------------------------------------------

def test_a_link_is_followed_for_the_check_the_lock_and_the_write(earlier):
    link = earlier.parent / "latest"
    link.symlink_to(earlier)
    with OutputFolder(link) as folder:
        assert folder.target == earlier.resolve()
        # The same target under its own name is locked too.
        with pytest.raises(OutputError, match="another run is writing there"):
            OutputFolder(earlier)
        folder.file("ratings.csv").write_text("through the link")
        folder.commit({})
    assert link.is_symlink() and (link / "ratings.csv").read_text() == "through the link"
    assert (earlier / "ratings.csv").read_text() == "through the link"
    (earlier / "notes.txt").write_text("mine")
    with pytest.raises(OutputError, match="holds notes.txt"):
        OutputFolder(link)
    assert beside(earlier) == []


@pytest.mark.parametrize("make", [
    lambda t: (t / "out").symlink_to(t / "gone"),
    lambda t: (t / "link").symlink_to(t / "gone"),
], ids=["the folder", "a folder on the way"])
def test_a_link_that_leads_nowhere_is_refused(tmp_path, make):
    make(tmp_path)
    target = tmp_path / "out" if (tmp_path / "out").is_symlink() else tmp_path / "link" / "out"
    with pytest.raises(OutputError, match="is a symbolic link to .*gone, which does not exist"):
        OutputFolder(target)
    assert not (tmp_path / "gone").exists()


def test_a_mount_point_is_refused_before_the_fit(tmp_path, monkeypatch):
    res = tmp_path / "res"
    res.mkdir()
    monkeypatch.setattr(output_folder.os.path, "ismount", lambda p: Path(p) == res)
    with pytest.raises(OutputError, match="is a mount point"):
        OutputFolder(res)
    assert beside(res) == []


def test_a_real_mount_point_is_refused():
    mounts = [line.split()[1] for line in Path("/proc/self/mounts").read_text().splitlines()]
    folders = [m for m in mounts if m != "/" and os.path.isdir(m) and os.path.ismount(m)]
    if not folders:
        pytest.skip("no mount point to try")
    with pytest.raises(OutputError, match="is a mount point"):
        OutputFolder(folders[0])


# --- the lock, the modes --------------------------------------------------------------

def test_no_lock_file_is_left_and_a_second_run_is_refused(tmp_path):
    res = tmp_path / "res"
    with OutputFolder(res) as folder:
        assert (tmp_path / ".res.lock").exists()
        with pytest.raises(OutputError, match="another run is writing there"):
            OutputFolder(res)
        folder.file("ratings.csv").write_text("x")
        folder.commit({})
    assert beside(res) == []
    with OutputFolder(res):  # the lock is free again
        pass
    assert beside(res) == []


@pytest.mark.parametrize("umask", [0o022, 0o077, 0o002])
def test_files_and_folders_follow_the_umask(tmp_path, umask):
    previous = os.umask(umask)
    try:
        write_output(tmp_path / "res")
    finally:
        os.umask(previous)
    assert stat.S_IMODE((tmp_path / "res").stat().st_mode) == 0o777 & ~umask
    for name in (MARKER, "settings.json", "ratings.csv"):
        assert stat.S_IMODE((tmp_path / "res" / name).stat().st_mode) == 0o666 & ~umask


@pytest.mark.parametrize("umask", [0o022, 0o077])
def test_a_table_written_whole_follows_the_umask(tmp_path, umask):
    import pandas as pd

    from rankgroups.cli.saved_fit_folder import write_csv_whole

    previous = os.umask(umask)
    try:
        write_csv_whole(pd.DataFrame({"a": [1, 2]}), tmp_path / "predictions.csv")
    finally:
        os.umask(previous)
    assert stat.S_IMODE((tmp_path / "predictions.csv").stat().st_mode) == 0o666 & ~umask
    assert (tmp_path / "predictions.csv").read_text() == "a\n1\n2\n"
    assert sorted(os.listdir(tmp_path)) == ["predictions.csv"]
