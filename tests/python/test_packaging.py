# The two ways the package is installed: cmake --install into a Python's
# site-packages (here under DESTDIR), and pip install --no-build-isolation
# from the source tree, in a venv that sees Debian's own packages. Either
# install is then imported by a Python started afresh, away from the tree.
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = os.environ.get("TOLVEX_BUILD_DIR")

USE = """
import sys, tolvex
assert tolvex.__file__.startswith(sys.argv[1]), tolvex.__file__
with tolvex.open(sys.argv[2], "dummy", mode="create") as t:
    t.append({"nombre": "Zoë"})
    assert [r.nombre for r in t] == ["Zoë"] and tolvex.read_dataframe is not None
print("ok")
"""


def run_fresh(python, root, tmp_path, env=None):
    out = subprocess.run([python, "-c", USE, str(root), str(tmp_path / "x.fil")], cwd=tmp_path,
                         env=env, capture_output=True, text=True)
    assert out.returncode == 0 and out.stdout == "ok\n", out.stderr


@pytest.mark.skipif(not BUILD, reason="TOLVEX_BUILD_DIR names no build tree")
def test_cmake_install_into_site_packages(tmp_path):
    dest = tmp_path / "dest"
    subprocess.run(["cmake", "--install", BUILD, "--component", "python"], check=True,
                   env={**os.environ, "DESTDIR": str(dest)}, capture_output=True)
    (init,) = dest.rglob("tolvex/__init__.py")
    site = init.parent.parent
    assert {p.name for p in init.parent.iterdir()} >= {"__init__.pyi", "py.typed", "_table.py"}
    assert any(p.name.startswith("_core.") for p in init.parent.iterdir())
    # The site-packages of the Python it was built for, under DESTDIR.
    assert str(site.relative_to(dest)).startswith(sys.base_prefix.lstrip("/"))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    run_fresh(sys.executable, site, tmp_path, env)


@pytest.mark.skipif(os.environ.get("TOLVEX_PIP_TEST") != "1",
                    reason="builds the engine afresh: the plain build's run only")
def test_pip_install_in_a_venv(tmp_path):
    tree = tmp_path / "src"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns(".git", "build*", "*.fil*",
                                                               "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                    "-q", "."], cwd=tree, env=env, check=True, capture_output=True)
    run_fresh(str(venv / "bin" / "python"), venv, tmp_path, env)
