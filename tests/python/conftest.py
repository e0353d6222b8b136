# The package is imported from the build tree (PYTHONPATH, set by the test
# script) or from wherever it is installed; the tool, for the tests that
# compare with it, from TOLVEX_TOOL.
import os
import shutil

import pytest

import tolvex

# Every kind of field the layouts know, once each (16-bit int, packed).
ALL_KINDS = """
struct every {
  char name[12];
  unsigned char raw[4];
  signed char i8;
  unsigned char u8;
  short i16;
  unsigned short u16;
  long i32;
  unsigned long u32;
  float f32;
  double f64;
  short pair[2];
};
"""


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "data.fil")


@pytest.fixture
def people(path):
    """A dummy file of four records, open for update."""
    with tolvex.open(path, "dummy", mode="create") as t:
        t.extend(
            [
                ("Zoe", "Alba", 40, 2),
                ("José", "Núñez", 10, 1),
                ("Ana", "Pérez", 30, 2),
                ("Luis", "Gómez", 20, 1),
            ]
        )
    t = tolvex.open(path, "dummy", mode="r+")
    yield t
    t.close()


@pytest.fixture
def tool():
    found = os.environ.get("TOLVEX_TOOL") or shutil.which("tolvex")
    if not found:
        pytest.skip("the tolvex tool is not built")
    return found


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()
