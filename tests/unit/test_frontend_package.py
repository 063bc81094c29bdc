"""The package surface: re-exports of the native module and its type stubs."""

import ast
import sys
from pathlib import Path

import pytest

import rankgroups

STUB = Path(__file__).resolve().parents[2] / "MCMC_core.pyi"
NATIVE_NAMES = ["MCMC", "fit_backend", "FitResult"]


@pytest.mark.parametrize("name", ["MCMC", "FitResult"])
def test_native_names_are_reexported(name):
    import MCMC_core

    assert getattr(rankgroups, name) is getattr(MCMC_core, name)
    assert name in dir(rankgroups)


def test_fit_backend_is_the_native_function_behind_a_check(monkeypatch):
    # rankgroups.fit_backend checks its contest lists, then calls the native
    # function (looked up at call time) with the same arguments.
    import MCMC_core

    assert "fit_backend" in dir(rankgroups)
    assert rankgroups.fit_backend is rankgroups.fit_backend
    assert rankgroups.fit_backend.__doc__ == MCMC_core.fit_backend.__doc__
    seen = []
    monkeypatch.setattr(MCMC_core, "fit_backend", lambda *a, **k: seen.append((a, k)) or "done")
    assert rankgroups.fit_backend([{1: 1.0}, {}], [{}, {}], [0, 0], seed=3) == "done"
    assert seen == [(([{1: 1.0}, {}], [{}, {}], [0, 0]), {"seed": 3})]


@pytest.mark.parametrize("name", NATIVE_NAMES)
def test_missing_extension_gives_a_clear_import_error(monkeypatch, name):
    monkeypatch.setitem(sys.modules, "MCMC_core", None)  # makes `import MCMC_core` fail
    with pytest.raises(ImportError, match="native extension module MCMC_core.*pip install"):
        getattr(rankgroups, name)


def test_unknown_attribute():
    with pytest.raises(AttributeError, match="no attribute 'fitt'"):
        rankgroups.fitt


# --- stubs against the built module ----------------------------------------

def split_top_level(text):
    """Split a parameter list at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for char in text:
        depth += char in "([{"
        depth -= char in ")]}"
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    return [p for p in parts + [current.strip()] if p]


def native_parameters(obj):
    """(name, default text or None) from the signature line that pybind11
    puts at the top of every docstring."""
    line = obj.__doc__.lstrip().splitlines()[0]
    inside = line[line.index("(") + 1: line.rindex(")")]
    params = []
    for part in split_top_level(inside):
        name = part.split(":")[0].split("=")[0].strip()
        default = part.split("=", 1)[1].strip() if "=" in part else None
        if name != "self":
            params.append((name, default))
    return params


def stub_overloads(class_name, function_name):
    """Every definition of the function in the stub file, as a list of
    (name, default text or None) per definition."""
    tree = ast.parse(STUB.read_text())
    body = tree.body
    if class_name:
        body = next(n for n in body if isinstance(n, ast.ClassDef) and n.name == class_name).body
    found = []
    for node in body:
        if isinstance(node, ast.FunctionDef) and node.name == function_name:
            args = node.args
            positional = [a for a in args.args if a.arg != "self"]
            defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
            pairs = list(zip(positional, defaults)) + list(zip(args.kwonlyargs, args.kw_defaults))
            found.append([(a.arg, None if d is None else ast.unparse(d)) for a, d in pairs])
    assert found, f"{function_name} is missing from the stubs"
    return found


def stub_properties(class_name):
    tree = ast.parse(STUB.read_text())
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == class_name)
    return {n.name for n in cls.body if isinstance(n, ast.FunctionDef)
            and any(ast.unparse(d) == "property" for d in n.decorator_list)}


# The functions bound with a table of their arguments have one per row.
TABLE = None


@pytest.mark.parametrize(
    "class_name, function_name, count",
    [("MCMC", "__init__", TABLE), ("MCMC", "MCMC_sweep", 3), ("MCMC", "change_parameter", 2),
     (None, "fit_backend", TABLE), (None, "search_start", TABLE)],
)
def test_stub_signatures_match_the_module(class_name, function_name, count):
    import MCMC_core

    owner = getattr(MCMC_core, class_name) if class_name else MCMC_core
    native = native_parameters(getattr(owner, function_name))
    if count is TABLE:
        rows = MCMC_core._tables.ARGUMENTS[f"{class_name}.{function_name}" if class_name else function_name]
        assert [(name, default) for name, _, default in rows] == native
        count = len(rows)
    assert len(native) == count
    overloads = stub_overloads(class_name, function_name)
    for params in overloads:
        assert [name for name, _ in params] == [name for name, _ in native]
    # Each overload may require an argument that has a default (to pass later
    # ones positionally), but never invents or changes a default.
    for k, (name, default) in enumerate(native):
        stub_defaults = {params[k][1] for params in overloads} - {None}
        assert stub_defaults == ({default} if default is not None else set()), name


@pytest.mark.parametrize("class_name", ["MCMC", "FitResult"])
def test_stub_properties_match_the_module(class_name):
    import MCMC_core

    cls = getattr(MCMC_core, class_name)
    native = {name for name in dir(cls) if isinstance(getattr(cls, name, None), property)}
    assert stub_properties(class_name) == native


def test_the_stubs_are_what_the_generator_writes():
    """MCMC_core.pyi is written from its template and the module
    (scripts/generate_stubs.py); a change of an argument, a parameter, a term
    or a docstring of the module must come with the stubs written anew."""
    sys.path.insert(0, str(STUB.parent / "scripts"))
    try:
        import generate_stubs
    finally:
        sys.path.pop(0)
    assert generate_stubs.render() == STUB.read_text(), "run scripts/generate_stubs.py"


# --- docstrings: the module and the stubs say the same --------------------------

DOCUMENTED = (
    [(None, "fit_backend"), (None, "search_start"), ("MCMC", None), ("MCMC", "__init__"), ("MCMC", "MCMC_sweep"),
     ("MCMC", "change_parameter"), ("FitResult", None)]
    + [("MCMC", h) for h in ("H_A_b", "H_b", "H_M", "H_k", "H_A_G_k_M_b", "H_A_G_b",
                             "H_Adir_G_A_s_nu", "H_s_G_b_depths")]
    + [("FitResult", name) for name in ("mdl_value", "num_samples", "interrupted", "stop_reason",
                                        "mdl_partition", "consensus_partition", "coincidence_matrix",
                                        "score_means", "score_stds", "samples_df", "sample_arrays",
                                        "summary", "first_chain", "num_chains", "combine")]
)


def native_doc(obj):
    """The docstring without the signature line pybind11 puts before it."""
    if isinstance(obj, staticmethod):
        obj = obj.__func__
    doc = obj.__doc__
    if isinstance(obj, property) or isinstance(obj, type):
        return doc
    signature, _, text = doc.partition("\n\n")
    assert "(" in signature
    return text.rstrip("\n")


def stub_docs(class_name, name):
    tree = ast.parse(STUB.read_text())
    body = tree.body
    if class_name:
        cls = next(n for n in body if isinstance(n, ast.ClassDef) and n.name == class_name)
        if name is None:
            return [ast.get_docstring(cls)]
        body = cls.body
    return [ast.get_docstring(n) for n in body if isinstance(n, ast.FunctionDef) and n.name == name]


@pytest.mark.parametrize("class_name, name", DOCUMENTED)
def test_docstrings_are_numpy_style_and_mirrored(class_name, name):
    import MCMC_core

    owner = getattr(MCMC_core, class_name) if class_name else MCMC_core
    obj = owner if name is None else (owner.__dict__[name] if class_name else getattr(owner, name))
    native = native_doc(obj)
    assert len(native) > 40
    if (class_name, name) == ("MCMC", None) or name in ("fit_backend", "__init__", "MCMC_sweep",
                                                         "change_parameter"):
        assert "\nParameters\n----------\n" in native
    if name in ("mdl_partition", "consensus_partition", "samples_df", "sample_arrays", "summary",
                "fit_backend", "search_start", "combine"):
        assert "\nReturns\n-------\n" in native
    stubs = stub_docs(class_name, name)
    if class_name == "MCMC" and name == "__init__":
        stubs = stub_docs("MCMC", None)  # the constructor is documented on the class
    assert stubs and all(doc == native for doc in stubs)


def test_version_comes_from_the_package_metadata():
    import importlib.metadata

    import rankgroups

    assert rankgroups.__version__ == importlib.metadata.version("rankgroups")
    assert "__version__" in rankgroups.__all__


def test_progress_bar_shows_burn_in_then_sampling(monkeypatch):
    import io

    import tqdm.auto

    from rankgroups.fitting.progress import ProgressBar

    stream = io.StringIO()
    real = tqdm.auto.tqdm
    monkeypatch.setattr(tqdm.auto, "tqdm", lambda *a, **k: real(*a, file=stream, **k))
    bar = ProgressBar(burn_total=40, total=100)
    try:
        assert bar.bar.desc == "Burn-in" and bar.bar.total == 40
        bar.burn(25, 40)
        bar(0, 100)  # no sample yet: still the burn-in
        assert (bar.bar.desc, bar.bar.n) == ("Burn-in", 25)
        bar(10, 100)
        bar.burn(40, 40)  # late burn-in counts of other chains no longer move the bar
        assert (bar.bar.desc.rstrip(": "), bar.bar.n, bar.bar.total) == ("Sampling", 10, 100)
        bar(100, 100)
    finally:
        bar.close()  # also on a failure: tqdm keeps a monitor thread per open bar
    assert "Burn-in" in stream.getvalue() and "Sampling: 100%" in stream.getvalue()
    no_burn = ProgressBar(burn_total=0, total=5)
    assert no_burn.bar.desc == "Sampling"
    no_burn.close()


def test_the_package_imports_its_names_on_first_use():
    # Light to import (the command line answers Ctrl-C while it loads), and
    # every name and subpackage there on first use, as before.
    import subprocess

    code = ("import sys, rankgroups\n"
            "light = not {'pandas', 'numpy', 'MCMC_core'} & set(sys.modules)\n"
            "print(light, rankgroups.games.reading.read_games.__name__, rankgroups.load.__name__,\n"
            "      rankgroups.SavedFormatError.__name__, rankgroups.ClusterLostError.__mro__[1].__name__,\n"
            "      sorted(set(rankgroups.__all__) - set(dir(rankgroups))))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          cwd=Path(__file__).resolve().parents[2])
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "read_games", "load", "SavedFormatError", "RuntimeError",
                                   "[]"]
