"""The package as users meet it: the type stubs name what the extension
defines, every public callable has a docstring, and the example card runs."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys

import vorn
from vorn import _vorn

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def stub_names():
    tree = ast.parse(pathlib.Path(_vorn.__file__).with_name("_vorn.pyi").read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = None
    return names


def test_the_stubs_cover_the_extension_exactly():
    stubs = stub_names()
    defined = {n for n in dir(_vorn) if not n.startswith("__")}
    assert set(stubs) == defined
    for cls in (vorn.Link, vorn.Stations, vorn.Terminal, vorn.PcscPort):
        members = {n for n in vars(cls) if not n.startswith("_") or n in ("__enter__", "__exit__", "__init__")}
        assert stubs[cls.__name__] == members, cls.__name__


def test_public_callables_have_docstrings():
    for name in vorn.__all__:
        obj = getattr(vorn, name)
        if inspect.isclass(obj) or callable(obj):
            assert obj.__doc__, name
    for cls in (vorn.Link, vorn.Stations, vorn.Terminal, vorn.PcscPort):
        for name, member in vars(cls).items():
            if not name.startswith("_") and callable(member):
                assert member.__doc__ and len(member.__doc__.splitlines()[-1]) > 0, f"{cls.__name__}.{name}"


def test_the_python_card_example_answers_every_command():
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(vorn.__file__)))
    run = subprocess.run([sys.executable, str(SOURCE / "examples" / "python_card.py")],
                         env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "READ RECORD 1 of SFI 1   > 00B2010C0C  < 700A5A0812345678901234F09000  ok" in run.stdout
    assert run.stdout.rstrip().endswith("python card: PASS")
