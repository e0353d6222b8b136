# numpy and pandas: typed columns both ways, the structured array's bytes,
# and the optional import.
import io
import subprocess
import sys

import pytest
from conftest import ALL_KINDS, file_bytes

import tolvex

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")

EVERY_DTYPE = {
    "name": object, "raw": object, "i8": np.int8, "u8": np.uint8, "i16": np.int16,
    "u16": np.uint16, "i32": np.int32, "u32": np.uint32, "f32": np.float32, "f64": np.float64,
    "pair_0": np.int16, "pair_1": np.int16,
}


def every_frame(n):
    return pd.DataFrame({
        "name": [f"ñ{i}" for i in range(n)],
        "raw": [bytes([i % 256, 1, 2, 3]) for i in range(n)],
        "i8": np.arange(n) % 128 - 64,
        "u8": np.arange(n) % 256,
        "i16": np.arange(n) - 30000,
        "u16": np.arange(n) * 7 % 65536,
        "i32": -np.arange(n) * 1000,
        "u32": np.arange(n) + 4_000_000_000,
        "f32": np.linspace(-1, 1, n, dtype=np.float32),
        "f64": np.linspace(-1e300, 1e300, n),
        "pair_0": np.arange(n) % 3,
        "pair_1": np.zeros(n, dtype=int),
    })


def test_dataframe_round_trip_with_typed_columns(path):
    df = every_frame(1000)
    tolvex.write_dataframe(df, path, ALL_KINDS)
    back = tolvex.read_dataframe(path, ALL_KINDS)
    assert {c: back[c].dtype for c in back} == {c: np.dtype(t) for c, t in EVERY_DTYPE.items()}
    expected = df.astype({c: t for c, t in EVERY_DTYPE.items() if t is not object})
    pd.testing.assert_frame_equal(back, expected)
    with tolvex.open(path, ALL_KINDS) as t:
        assert t[999].name == "ñ999" and t.to_dataframe().equals(back)


def test_to_numpy_is_the_records_bytes_in_logical_order(path):
    tolvex.write_dataframe(every_frame(10), path, ALL_KINDS)
    with tolvex.open(path, ALL_KINDS, mode="r+") as t:
        t.sort("-i16")
        a = t.to_numpy()
        assert a.dtype.itemsize == t.record_size and len(a) == 10
        assert a["i16"].tolist() == [r.i16 for r in t] == sorted(a["i16"].tolist(), reverse=True)
        assert a["name"][0] == "ñ9".encode("cp850") and bytes(a["raw"][0]) == bytes([9, 1, 2, 3])
        raw = file_bytes(path)
        slot = 245 + 5 * 0  # slot 0's entry, then its record
        assert a[a["i16"] == -30000].tobytes() == raw[slot + 5 : slot + 5 + t.record_size]
        # The array goes back in as it stands.
        t.extend(a[:3])
        assert [r.i16 for r in t[-3:]] == a["i16"][:3].tolist()


def test_write_dataframe_modes(path):
    df = pd.DataFrame({"nombre": ["Ana", "Luis"], "DNI": [1, 2]})
    tolvex.write_dataframe(df, path, "dummy")
    with pytest.raises(FileExistsError):
        tolvex.write_dataframe(df, path, "dummy")
    tolvex.write_dataframe(df.iloc[:1], path, "dummy", create=False)
    assert tolvex.read_dataframe(path)["nombre"].tolist() == ["Ana", "Luis", "Ana"]
    tolvex.write_dataframe(df.iloc[::-1], path, "dummy", replace=True)
    back = tolvex.read_dataframe(path)
    assert back["nombre"].tolist() == ["Luis", "Ana"] and back["Grupo"].tolist() == [0, 0]
    with tolvex.open(path) as t:
        assert t.info()["free slots"] == "0" and t.header.program == "Dummy Prog..."
    before = file_bytes(path)
    for bad, error in [
        (pd.DataFrame({"nombre": ["x"], "edad": [3]}), "columns not in layout DummyStruct: edad"),
        (pd.DataFrame({"DNI": [1.5]}), "DNI needs an int, not float"),
        (pd.DataFrame({"DNI": [1, 2**31]}), "DNI 2147483648 is out of range"),
    ]:
        with pytest.raises((ValueError, TypeError), match=error):
            tolvex.write_dataframe(bad, path, "dummy", replace=True)
        assert file_bytes(path) == before
    with pytest.raises(FileNotFoundError):
        tolvex.write_dataframe(df, path + ".no", "dummy", create=False)


def test_pandas_and_numpy_are_imported_only_when_called(path):
    code = (
        "import sys, tolvex\n"
        f"t = tolvex.open({path!r}, 'dummy', mode='create'); t.append({{}}); list(t)\n"
        "assert 'pandas' not in sys.modules and 'numpy' not in sys.modules, sys.modules.keys()\n"
        "t.to_numpy(); assert 'numpy' in sys.modules and 'pandas' not in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_progress_is_told_while_reading(path):
    with tolvex.open(path, "struct n { long v; };", mode="create") as t:
        t.extend(np.arange(200_000, dtype=t.dtype.fields["v"][0]).view(t.dtype))
        seen = []
        df = t.to_dataframe(progress=lambda done, total: seen.append((done, total)))
        assert df["v"].tolist() == list(range(200_000))
        assert seen == [(65536, 200000), (131072, 200000), (196608, 200000), (200000, 200000)]


def test_the_frame_is_what_the_tools_csv_dump_says(path, tool):
    df = every_frame(300)
    tolvex.write_dataframe(df, path, ALL_KINDS)
    with tolvex.open(path, ALL_KINDS, mode="r+") as t:
        del t[5:10]
        salvaged = tolvex.salvage(path, ALL_KINDS, deleted=True)
    dump = subprocess.run([tool, "dump", "--layout", ALL_KINDS, "--format", "csv", path],
                          check=True, capture_output=True, text=True).stdout
    csv = pd.read_csv(io.StringIO(dump), keep_default_na=False)
    ours = tolvex.read_dataframe(path, ALL_KINDS)
    assert csv.columns.tolist() == ours.columns.tolist()
    assert csv["name"].tolist() == ours["name"].tolist()
    assert csv["raw"].tolist() == ["\\x" + b.hex() for b in ours["raw"]]
    numbers = [c for c, t in EVERY_DTYPE.items() if t is not object]
    pd.testing.assert_frame_equal(csv[numbers], ours[numbers], check_dtype=False)
    marked = subprocess.run([tool, "dump", "--layout", ALL_KINDS, "--format", "csv", "--deleted",
                             path], check=True, capture_output=True, text=True).stdout
    rows = pd.read_csv(io.StringIO(marked), keep_default_na=False)
    assert rows["_state"].tolist() == [m.state for m in salvaged]
    assert rows["_slot"].tolist() == [m.slot for m in salvaged]


def test_texts_are_decoded_only_into_an_array_that_fits():
    records = np.zeros(3, dtype="V8")
    for offset, width, out in [(6, 4, np.empty(3, dtype=object)), (0, 8, np.empty(2, dtype=object)),
                               (0, 8, np.empty(3, dtype=np.int64)),
                               (0, 8, np.empty(6, dtype=object)[::2])]:
        with pytest.raises(ValueError):
            tolvex._core.decode_texts(records, offset, width, out)
    out = np.empty(3, dtype=object)
    tolvex._core.decode_texts(np.frombuffer(b"ab\0x\x82\xc4\xb0z", dtype="V4"), 0, 4, out[:2])
    assert out.tolist() == ["ab", "é─░z", None]
