"""The stubs of the compiled modules against the signatures that nanobind gives their
functions, which mypy's stubtest cannot read: the same parameters in the same order, the
same defaults, the same array dtypes and the same plain types."""

import ast
import re
from pathlib import Path

import pytest

from quill import _jpeg, _quill


def split_top(text):
    """The comma-separated parts of text that lie outside brackets and parentheses."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def runtime_signature(function):
    """[(name, type, has default)] and the return type, from nanobind's signature text."""
    text = function.__nb_signature__[0][0]
    head, returns = text.rsplit(") -> ", 1)
    params = []
    for part in split_top(head[head.index("(") + 1 :]):
        name, _, rest = part.partition(": ")
        kind, _, default = rest.partition(" = ")
        kind = re.sub(r"ndarray\[dtype=(\w+)[^\]]*\]", r"ndarray[\1]", kind)
        params.append((name, kind, bool(default)))
    return params, returns


def stub_type(node):
    """A stub annotation in nanobind's words: arrays by dtype, containers without items."""
    text = ast.unparse(node)
    text = re.sub(r"npt\.NDArray\[np\.(\w+)\]", r"ndarray[\1]", text)
    return re.sub(r"^(tuple|list)\[.*\]$", r"\1", text)


def stub_signatures(module):
    tree = ast.parse(
        Path(module.__file__).with_name(module.__name__.split(".")[-1] + ".pyi").read_text()
    )
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            args = node.args.args
            first_default = len(args) - len(node.args.defaults)
            params = [
                (a.arg, stub_type(a.annotation), i >= first_default) for i, a in enumerate(args)
            ]
            out[node.name] = params, stub_type(node.returns)
    return out


@pytest.mark.parametrize("module", [_quill, _jpeg], ids=lambda m: m.__name__)
def test_the_stubs_of_the_compiled_modules_match_their_functions(module):
    stubs = stub_signatures(module)
    functions = {n: f for n, f in vars(module).items() if hasattr(f, "__nb_signature__")}
    assert sorted(stubs) == sorted(functions)
    for name, function in functions.items():
        params, returns = runtime_signature(function)
        assert stubs[name][0] == params, name
        # nanobind says "object" for a str or None, and "tuple" without its items.
        if returns != "object":
            assert stubs[name][1] == returns, name
