"""Every ``python`` block of docs/python.md runs as written, each in a fresh
namespace, in a folder holding the example voice."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import EXAMPLES

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```", DOCS.read_text(), flags=re.S | re.M)


def test_the_guide_has_examples():
    assert len(BLOCKS) >= 6


@pytest.mark.parametrize("source", BLOCKS, ids=[f"block{index}" for index in range(len(BLOCKS))])
def test_an_example_runs(tmp_path, source):
    if "torch" in source:
        pytest.importorskip("torch")
    shutil.copy(EXAMPLES / "voice.wav", tmp_path / "voice.wav")
    # A script of its own, as a reader runs it (a DataLoader's workers
    # import it again under spawn).
    (tmp_path / "example.py").write_text(source)
    done = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
