import os
import re

import pytest

from test_records import write_mbox


def source_dir():
    return os.environ.get("MIMESPLIT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


def doc_blocks():
    root = source_dir()
    with open(os.path.join(root, "docs", "python.md"), encoding="utf-8") as f:
        return re.findall(r"```python\n(.*?)```", f.read(), re.S)


def test_pandas_example_runs(tmp_path, monkeypatch, capsys):
    pytest.importorskip("pandas")
    (block,) = [b for b in doc_blocks() if "pandas" in b]
    write_mbox(tmp_path / "mail.mbox", 5)
    monkeypatch.chdir(tmp_path)
    namespace = {}
    exec(compile(block, "docs/python.md", "exec"), namespace)
    assert list(namespace["headers"]["subject"]) == [f"message {i}" for i in range(5)]
    assert "message 4" in capsys.readouterr().out


def test_stubs_name_what_the_module_has():
    import ast
    import mimesplit
    stub = os.path.join(os.path.dirname(mimesplit.__file__), "__init__.pyi")
    with open(stub, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            cls = getattr(mimesplit, node.name)
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and not member.name.startswith("__"):
                    assert hasattr(cls, member.name), (node.name, member.name)
        elif isinstance(node, ast.FunctionDef):
            assert callable(getattr(mimesplit, node.name))
    assert set(mimesplit.__all__) <= {n.name for n in tree.body if hasattr(n, "name")} | {"PART_LIMIT"}


def session_blocks(text):
    """The doc's ```python blocks, each with the ```text block right after
    it (what it prints; "" when another block or prose follows)."""
    blocks = re.findall(r"^```(\w+)\n(.*?)^```\n(?:\s*\n)*", text, re.S | re.M)
    session = []
    for (kind, body), following in zip(blocks, blocks[1:] + [("", "")]):
        if kind == "python":
            session.append((body, following[1] if following[0] == "text" else ""))
    return session


def test_session_example_prints_what_it_shows(tmp_path, monkeypatch):
    pytest.importorskip("pandas")
    import contextlib
    import io
    import shutil
    root = source_dir()
    with open(os.path.join(root, "docs", "python-example.md"), encoding="utf-8") as f:
        session = session_blocks(f.read())
    assert len(session) >= 6
    for name in ("sample.eml", "sample.mbox"):
        shutil.copy(os.path.join(root, "examples", name), tmp_path)
    monkeypatch.chdir(tmp_path)
    namespace = {}
    for number, (code, expected) in enumerate(session, 1):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, f"docs/python-example.md, block {number}", "exec"), namespace)
        assert out.getvalue() == expected, f"block {number}:\n{code}"


def test_sample_mbox_is_what_its_script_writes(tmp_path):
    import subprocess
    import sys
    root = source_dir()
    subprocess.run([sys.executable, os.path.join(root, "examples", "make_sample_mbox.py"),
                    str(tmp_path / "sample.mbox")], check=True)
    with open(os.path.join(root, "examples", "sample.mbox"), "rb") as f:
        assert f.read() == (tmp_path / "sample.mbox").read_bytes()
