"""Write the type stubs MCMC_core.pyi from their template and the module.

The template, python/MCMC_core.pyi.in, is the stubs without what the module
already says: a line "# @doc NAME" becomes the docstring of NAME (a class,
function, method or attribute of MCMC_core); "# @overloads FUNCTION -> TYPE"
the definitions of a function whose arguments come from a table of them
(fit_backend, search_start, MCMC.__init__: MCMC_core._tables.ARGUMENTS);
"# @properties parameters" and "# @properties terms" one attribute per
model parameter and per description-length term.  Every other line is
copied as it stands.  So an argument, a parameter or a docstring is written
once, in the native module, and the stubs follow.

    .venv/bin/python scripts/generate_stubs.py           # writes MCMC_core.pyi
    .venv/bin/python scripts/generate_stubs.py --check   # exit 1 if it is not current
"""

from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TEMPLATE = ROOT / "python" / "MCMC_core.pyi.in"
STUBS = ROOT / "MCMC_core.pyi"


def native_object(core, name: str):
    owner = core
    for part in name.split("."):
        owner = owner.__dict__[part] if isinstance(owner, type) else getattr(owner, part)
    return owner


def docstring_of(obj) -> str:
    """The docstring without the signature line that the module puts first
    in the docstrings of its functions and methods."""
    if isinstance(obj, staticmethod):
        obj = obj.__func__
    doc = obj.__doc__
    if not doc:
        raise ValueError(f"{obj!r} has no docstring")
    if isinstance(obj, (property, type)):
        return doc
    signature, _, text = doc.partition("\n\n")
    if "(" not in signature:
        raise ValueError(f"{obj!r}: no signature line")
    return text.rstrip("\n")


def quoted(doc: str, indent: str) -> list[str]:
    lines = doc.split("\n")
    if len(lines) == 1:
        return [f'{indent}"""{doc}"""']
    out = [f'{indent}"""{lines[0]}']
    out += [f"{indent}{line}" if line else "" for line in lines[1:]]
    out.append(f'{indent}"""')
    return out


def overloads(rows, required_after_optional: bool) -> list[list[tuple[str, str, str | None, bool]]]:
    """The parameter lists of the overloads: (name, type, default, keyword
    only) per argument.  A required argument after an optional one is passed
    either positionally, with every argument before it (whose defaults then
    cannot be used), or by keyword, with every argument after it."""
    required = [k for k, (_, _, default) in enumerate(rows) if default is None]
    first_optional = next((k for k, (_, _, d) in enumerate(rows) if d is not None), len(rows))
    late = [k for k in required if k > first_optional]
    if not late:
        return [[(n, t, d, False) for n, t, d in rows]]
    lists = []
    # every required argument positional
    last = late[-1]
    lists.append([(n, t, None if k < last else d, False) for k, (n, t, d) in enumerate(rows)])
    # keyword from each late required argument on, from the last to the first
    for cut in reversed(late):
        before = [k for k in late if k < cut]
        last_positional = before[-1] if before else -1
        lists.append([(n, t, None if k < last_positional else d, k >= cut) for k, (n, t, d) in enumerate(rows)])
    return lists


def render_overloads(core, tables, function: str, returns: str, indent: str) -> list[str]:
    rows = tables.ARGUMENTS[function]
    method = "." in function
    doc = None if method else docstring_of(native_object(core, function))
    name = function.split(".")[-1]
    out = []
    for params in overloads(rows, True):
        out.append(f"{indent}@overload")
        out.append(f"{indent}def {name}(")
        if method:
            out.append(f"{indent}    self,")
        star = False
        for arg, annotation, default, keyword in params:
            if keyword and not star:
                out.append(f"{indent}    *,")
                star = True
            out.append(f"{indent}    {arg}: {annotation}" + (f" = {default}" if default is not None else "") + ",")
        if doc is None:
            out.append(f"{indent}) -> {returns}: ...")
        else:
            out.append(f"{indent}) -> {returns}:")
            out += quoted(doc, indent + "    ")
    return out


def render_properties(core, names, indent: str) -> list[str]:
    out = []
    for name in names:
        prop = core.MCMC.__dict__[name]
        out.append(f"{indent}@property")
        if prop.__doc__:
            out.append(f"{indent}def {name}(self) -> float:")
            out += quoted(prop.__doc__, indent + "    ")
        else:
            out.append(f"{indent}def {name}(self) -> float: ...")
    return out


def render(core=None) -> str:
    if core is None:
        import MCMC_core as core
    tables = core._tables
    out = []
    for line in TEMPLATE.read_text().split("\n"):
        m = re.match(r"^(\s*)# @(doc|overloads|properties) (.+)$", line)
        if not m:
            out.append(line)
            continue
        indent, what, arg = m.groups()
        if what == "doc":
            out += quoted(docstring_of(native_object(core, arg.strip())), indent)
        elif what == "overloads":
            function, returns = (s.strip() for s in arg.split("->"))
            out += render_overloads(core, tables, function, returns, indent)
        else:
            names = {"parameters": tables.PARAMETERS, "terms": tables.TERMS}[arg.strip()]
            out += render_properties(core, names, indent)
    return "\n".join(out)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="write nothing; exit 1 if the stubs are not current")
    args = parser.parse_args(argv)
    text = render()
    if args.check:
        if STUBS.read_text() != text:
            print(f"{STUBS} is not current: run scripts/generate_stubs.py", file=sys.stderr)
            return 1
        return 0
    STUBS.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
