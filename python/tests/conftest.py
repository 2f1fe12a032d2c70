import json
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def mimeinfo():
    path = os.environ.get("MIMEINFO_BINARY")
    if not path:
        pytest.skip("MIMEINFO_BINARY not set (run through ctest)")
    return path


@pytest.fixture(scope="session")
def corpus_files():
    root = os.environ.get("MIMESPLIT_CORPUS", "")
    if not os.path.isdir(root):
        pytest.skip("no shared corpus at " + root)
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(root) for f in names)
    assert files
    return files


def jsonl(mimeinfo, inputs, *options):
    """The records mimeinfo --jsonl writes for inputs, read back."""
    out = subprocess.run([mimeinfo, "--jsonl", *options, "--", *inputs],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return [json.loads(line) for line in out.splitlines()]
