# Failures: each engine code as the exception it calls for, a file held
# elsewhere, a damaged file and what salvage reads out of it, and bad input
# that must end in a Python exception, never in a crash.
import pickle
import subprocess
import sys

import pytest
from conftest import file_bytes

import tolvex


def test_the_hierarchy():
    for cls in (tolvex.InUseError, tolvex.DamagedError, tolvex.PositionError):
        assert issubclass(cls, tolvex.Error)
    assert issubclass(tolvex.PositionError, IndexError)
    e = pickle.loads(pickle.dumps(tolvex.DamagedError(3, "x: damaged")))
    assert (type(e), e.code, e.text, str(e)) == (tolvex.DamagedError, 3, "x: damaged", "x: damaged")


def test_a_file_held_open_elsewhere_is_in_use(people, path):
    # Another table of this process: an update excludes every other open.
    for mode in ("r", "r+"):
        with pytest.raises(tolvex.InUseError) as e:
            tolvex.open(path, mode=mode)
        assert e.value.code == 1 and "AbrirReg" in e.value.text
    people.close()
    # Readers share the file with each other, not with another program's update.
    with tolvex.open(path), tolvex.open(path):
        with pytest.raises(tolvex.InUseError):
            tolvex.open(path, mode="r+")
    holder = subprocess.Popen(
        [sys.executable, "-c",
         f"import sys, tolvex\nt = tolvex.open({path!r}, mode='r+')\nprint('held', flush=True)\n"
         "sys.stdin.read()\n"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        with pytest.raises(tolvex.InUseError):
            tolvex.open(path)
        # info and check still read it, as the tool does.
        assert tolvex.open.__module__ and people.info()["NRegistros"] == "4"
    finally:
        holder.communicate("")
    tolvex.open(path, mode="r+").close()


def test_a_damaged_file_raises_damaged_and_salvages(people, path):
    del people[1]  # José's slot becomes free
    people.close()
    good = file_bytes(path)
    with open(path, "wb") as f:  # the last slot cut short
        f.write(good[:-30])
    for mode in ("r", "r+"):
        with pytest.raises(tolvex.DamagedError) as e:
            tolvex.open(path, mode=mode)
        assert e.value.code == 3
    assert tolvex._core.check(path) != []
    records = tolvex.salvage(path, "dummy", deleted=True)
    assert [(m.state, m.record.nombre) for m in records] == [
        ("live", "Zoe"), ("live", "Ana"), ("deleted", "José")]
    assert records.notes
    # An entry that names no slot: the check says where, salvage passes it over.
    broken = bytearray(good)
    broken[245] = ord("X")
    with open(path, "wb") as f:
        f.write(broken)
    with tolvex.open(path) as t:
        assert t.check() == ["entry 0: code 0x58 'X' in the live run, where entries are 0x20 ' '"]
        with pytest.raises(tolvex.PositionError):
            t[0]
    # Zoe's slot, which no readable entry names, is told live by the header's
    # counts (every free slot is named by a free entry), after the named ones.
    assert [m.record.nombre for m in tolvex.salvage(path) if m.state == "live"] == [
        "Ana", "Luis", "Zoe"]
    assert file_bytes(path) == bytes(broken)  # salvage and check only read


@pytest.mark.parametrize(
    "content, layout",
    [(b"", None), (b"garbage", None), (b"garbage", "dummy"), (b"\0" * 4096, "dummy"),
     (b"Tolvex::QN::\0\x1a\x01\x00" + b"\xff" * 600, None)],
    ids=["empty", "short", "short-dummy", "zeros", "broken-counts"],
)
def test_no_data_file_is_damaged_never_a_crash(path, content, layout):
    with open(path, "wb") as f:
        f.write(content)
    for mode in ("r", "r+"):
        with pytest.raises((tolvex.DamagedError, ValueError)):
            tolvex.open(path, layout, mode=mode)
    # What the tool still reads of it, it reads; else it says why.
    for call in (lambda: tolvex.salvage(path, layout), lambda: tolvex._core.info(path),
                 lambda: tolvex._core.check(path)):
        try:
            call()
        except (tolvex.DamagedError, ValueError):
            pass
    assert file_bytes(path) == content


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda t: t._t.read(-1, 0, 1), tolvex.PositionError),
        (lambda t: t._t.read(2**40, 2**40 + 1, 1), tolvex.PositionError),
        (lambda t: t._t.delete(2**31), tolvex.PositionError),
        (lambda t: t._t.insert(-5, {}, False), tolvex.PositionError),
        (lambda t: t._t.sort_fields([(99, False)], None), IndexError),
        (lambda t: t._t.read_into(bytearray(3), 0, None), ValueError),
        (lambda t: t._t.replace(0, 5), TypeError),
        (lambda t: t._t.update(0, {1: 2}), TypeError),
        (lambda t: t._t.extend(5, None), TypeError),
        (lambda t: t._t.sort_compare(None), TypeError),
        (lambda t: tolvex._core.decode_texts(bytearray(4), 2, 9, None), TypeError),
    ],
)
def test_bad_arguments_raise_python_exceptions(people, call, error):
    with pytest.raises(error):
        call(people)
    assert len(people) == 4
