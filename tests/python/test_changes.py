# Changes and transactions: what each change touches, the engine's sort in
# every form, and a transaction that fails leaving the file as it was.
import gc
import subprocess
import sys

import pytest
from conftest import file_bytes

import tolvex


def names(t):
    return [r.nombre for r in t]


def test_a_dict_changes_only_its_fields_a_record_replaces_all(people):
    people[0] = {"DNI": 99}
    assert people[0] == ("Zoe", "Alba", 99, 2)
    people[-1] = people.Record("Eva", "", 5, 0)
    assert people[3] == ("Eva", "", 5, 0)
    people[1] = ["Iker", "Ruiz", 1, 1]
    assert people[1].apellidos == "Ruiz"
    with pytest.raises(ValueError, match="4 fields; 2 values given"):
        people[1] = ("a", "b")
    with pytest.raises(tolvex.PositionError):
        people[4] = {"DNI": 1}


def test_a_replaced_text_leaves_no_bytes_of_the_old_one(people, path):
    people[2] = {"apellidos": "X"}
    people.close()
    rec = file_bytes(path)[245 + 2 * 76 + 5 :][:71]  # slot 2 holds Ana
    assert rec[15:65] == b"X" + bytes(49)


def test_insert_append_delete_and_compact(people):
    people.insert(0, {"nombre": "Primero"})
    people.insert(0, {"nombre": "Segundo"}, after=True)
    people.append({"nombre": "Último", "Grupo": 7})
    people.insert(-1, {"nombre": "Penúltimo"})
    assert names(people) == ["Primero", "Segundo", "Zoe", "José", "Ana", "Luis", "Penúltimo",
                             "Último"]
    del people[-2]
    assert people[0] == ("Primero", "", 0, 0)
    del people[1]
    del people[-1]
    del people[1:3]
    assert names(people) == ["Primero", "Ana", "Luis"]
    assert people.info()["free slots"].startswith("5 ")
    people.compact()
    assert people.info()["free slots"] == "0" and names(people) == ["Primero", "Ana", "Luis"]
    del people[:]
    assert len(people) == 0 and people.check() == []


def test_extend_is_all_or_nothing(people, path):
    before = file_bytes(path)
    rows = [("A", "", 1, 1), ("B", "", 2**31, 1), ("C", "", 3, 1)]
    with pytest.raises(ValueError, match="DNI 2147483648 is out of range"):
        people.extend(rows)

    def broken_progress(done, total):
        raise RuntimeError("stop")

    with pytest.raises(RuntimeError, match="stop"):
        people.extend([("A", "", i, 1) for i in range(70000)], progress=broken_progress)
    assert len(people) == 4 and file_bytes(path) == before
    seen = []
    people.extend(iter([("A", "", 1, 1), {"nombre": "B"}]),
                  progress=lambda d, n: seen.append((d, n)))
    assert names(people)[-2:] == ["A", "B"] and seen == [(2, 2)]


def test_sort_by_fields_key_and_comparison(people):
    people.sort("nombre")
    assert names(people) == ["Ana", "José", "Luis", "Zoe"]
    people.sort(["Grupo", "-DNI"])
    assert [(r.Grupo, r.DNI) for r in people] == [(1, 20), (1, 10), (2, 40), (2, 30)]
    people.sort("DNI", reverse=True)
    assert [r.DNI for r in people] == [40, 30, 20, 10]
    people.sort(key=lambda r: r.apellidos)
    assert names(people) == ["Zoe", "Luis", "José", "Ana"]  # Alba, Gómez, Núñez, Pérez
    people.sort(cmp=lambda a, b: a.DNI - b.DNI)
    assert [r.DNI for r in people] == [10, 20, 30, 40]
    calls = []
    people.sort(key=lambda r: calls.append(r) or r.DNI % 3, reverse=True)
    assert [r.DNI % 3 for r in people] == [2, 1, 1, 0]
    assert sorted(calls) == sorted(people[:])  # one key a record
    with pytest.raises(TypeError, match="one of fields, key or cmp"):
        people.sort()
    with pytest.raises(KeyError):
        people.sort("nada")


def test_texts_sort_by_their_code_page_bytes(path):
    with tolvex.open(path, "dummy", mode="create") as t:
        t.extend([(n, "", 0, 0) for n in ["b", "Á", "a", "B", ""]])
        t.sort("nombre")
        # "" < "B" < "a" < "b" < "Á" (0xB5 in code page 850)
        assert names(t) == ["", "B", "a", "b", "Á"]


def test_a_failing_key_puts_the_order_back(people, path):
    before = file_bytes(path)

    def key(r):
        if r.nombre == "Luis":
            raise ZeroDivisionError("no key")
        return r.DNI

    for sort in (lambda: people.sort(key=key), lambda: people.sort(cmp=lambda a, b: "x")):
        with pytest.raises((ZeroDivisionError, TypeError)):
            sort()
        assert names(people) == ["Zoe", "José", "Ana", "Luis"] and not people.in_transaction
    # A key that reaches back into the table while the engine sorts is refused.
    with pytest.raises(tolvex.Error) as e:
        people.sort(key=lambda r: people[0])
    assert e.value.code == 8
    assert file_bytes(path) == before


def test_an_exception_in_a_transaction_leaves_the_file_byte_for_byte(people, path):
    before = file_bytes(path)
    with pytest.raises(KeyError):
        with people.transaction():
            people.append({"nombre": "Nuevo"})
            people.extend([("x", "", i, 0) for i in range(300)])
            del people[0]
            people[0] = {"DNI": -1}
            people.sort("DNI")
            people.compact()
            assert people.in_transaction and len(people) == 304
            raise KeyError("abandon")
    assert not people.in_transaction
    assert file_bytes(path) == before and names(people) == ["Zoe", "José", "Ana", "Luis"]
    with people.transaction():
        del people[0]
        people.sort("nombre")
    assert names(people) == ["Ana", "José", "Luis"]


def test_a_table_left_open_rolls_back_when_closed_or_collected(people, path):
    before = file_bytes(path)
    people._t.begin()
    people.append({"nombre": "Perdido"})
    people.close()
    assert file_bytes(path) == before
    t = tolvex.open(path, "dummy", mode="r+")
    t._t.begin()
    t.append({"nombre": "Perdido"})
    del t
    gc.collect()
    assert file_bytes(path) == before
    # ... and the lock went with it.
    tolvex.open(path, mode="r+").close()


def test_a_dying_process_leaves_the_file_as_the_next_open_puts_it(path):
    with tolvex.open(path, "dummy", mode="create") as t:
        t.append({"nombre": "antes"})
    before = file_bytes(path)
    code = (
        "import os, tolvex\n"
        f"t = tolvex.open({path!r}, mode='r+')\n"
        "t._t.begin(); t.extend([{'nombre': 'x'}] * 1000)\n"
        "os._exit(3)\n"
    )
    assert subprocess.run([sys.executable, "-c", code]).returncode == 3
    with tolvex.open(path) as t:
        assert names(t) == ["antes"]
    tolvex.open(path, mode="r+").close()
    assert file_bytes(path) == before


def test_modes(path):
    with pytest.raises(FileNotFoundError):
        tolvex.open(path, "dummy")
    with pytest.raises(FileNotFoundError):
        tolvex.open(path, "dummy", mode="r+")
    with pytest.raises(ValueError, match="a new file needs a layout"):
        tolvex.open(path, mode="create")
    with pytest.raises(ValueError, match='mode is "r", "r\\+" or "create"'):
        tolvex.open(path, "dummy", mode="w")
    with tolvex.open(path, "dummy", mode="create", durable=True) as t:
        t.extend([{"DNI": 2}, {"DNI": 1}])
    with pytest.raises(FileExistsError):
        tolvex.open(path, "dummy", mode="create")
    with tolvex.open(path) as t:
        assert t.read_only
        for change in (lambda: t.append({}), lambda: t.sort("DNI"), lambda: t.compact()):
            with pytest.raises(tolvex.Error) as e:
                change()
            assert e.value.code == 8
    t.close()
    with pytest.raises(tolvex.Error) as e:
        len(t)
    assert e.value.code == 5 and "closed" in str(e.value)
    with tolvex.open(path, mode="r+", durable=True) as t:
        t.append({"nombre": "durable"})
    assert tolvex.read_dataframe(path)["nombre"].tolist() == ["", "", "durable"]
