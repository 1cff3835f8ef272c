"""The README's install: pip into a virtual environment from the source tree,
with no package index, gives a sondrell that imports and computes what the
build tree's does (the wheel builds in Release, the tests' tree does not)."""

import os
import pathlib
import subprocess
import sys

import numpy as np

import sondrell

SOURCE = pathlib.Path(__file__).resolve().parents[1]


def test_pip_installs_into_a_virtual_environment(tmp_path, voice):
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    # Everything the build writes goes below tmp_path, none of it into the
    # source tree: the CMake tree, and setuptools' build and egg-info folders.
    (tmp_path / "setup.cfg").write_text(f"[build]\nbuild_base = {tmp_path / 'build'}\n"
                                        f"[egg_info]\negg_base = {tmp_path}\n")
    environment.update(CMAKE_BUILD_PARALLEL_LEVEL="2", SONDRELL_PYTHON_BUILD_DIR=str(tmp_path / "cmake"),
                       DIST_EXTRA_CONFIG=str(tmp_path / "setup.cfg"), PIP_NO_CACHE_DIR="1",
                       PIP_DISABLE_PIP_VERSION_CHECK="1")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, env=environment)
    python = venv / "bin" / "python"
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", str(SOURCE)],
                             capture_output=True, text=True, env=environment)
    assert install.returncode == 0, install.stdout[-3000:] + install.stderr[-3000:]

    samples, rate = voice
    np.save(tmp_path / "clip.npy", samples[:40000])
    script = (
        "import sys, numpy, sondrell\n"
        "print(sondrell.__file__)\n"
        f"out = sondrell.process(numpy.load({str(tmp_path / 'clip.npy')!r}), {rate}, semitones=-3, timbre=10)\n"
        f"numpy.save({str(tmp_path / 'out.npy')!r}, out)\n"
    )
    run = subprocess.run([str(python), "-c", script], capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    installed = pathlib.Path(run.stdout.strip())
    assert installed.is_relative_to(venv)
    # The type stubs and their marker are installed with the package.
    package = installed.parent
    assert (package / "py.typed").is_file()
    assert {path.name for path in package.glob("*.pyi")} >= {"__init__.pyi", "torch.pyi", "corpus.pyi", "files.pyi"}
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"),
                                  sondrell.process(samples[:40000], rate, semitones=-3, timbre=10))
