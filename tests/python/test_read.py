# Reading: every layout kind the tool knows, every value type both ways, and
# the file's own descriptions (fields, header, info, check).
import math
import re
import struct

import pytest
from conftest import ALL_KINDS

import tolvex

EVERY_RECORD = {
    "name": "Ñandú çà",
    "raw": b"\x00\xff\x10",
    "i8": -128,
    "u8": 255,
    "i16": -32768,
    "u16": 65535,
    "i32": -(2**31),
    "u32": 2**32 - 1,
    "f32": 0.5,
    "f64": -1e300,
    "pair_0": 7,
    "pair_1": -7,
}


def test_every_value_type_round_trips_exactly(path):
    with tolvex.open(path, ALL_KINDS, mode="create") as t:
        t.append(EVERY_RECORD)
        t.append({"f32": math.inf, "f64": math.nan})
    with tolvex.open(path, ALL_KINDS) as t:
        got = t[0]._asdict()
        assert got == {**EVERY_RECORD, "raw": b"\x00\xff\x10\x00"}
        assert [type(v) for v in got.values()] == [str, bytes] + [int] * 6 + [float] * 2 + [int] * 2
        assert t[1].f32 == math.inf and math.isnan(t[1].f64)
        assert t[1].name == "" and t[1].raw == b"\0\0\0\0"
    # The bytes are the C compilers' packed little-endian layout.
    with open(path, "rb") as f:
        data = f.read()
    rec = data[245 + 5 : 245 + 5 + t.record_size]
    assert rec[:12] == "Ñandú çà".encode("cp850") + b"\0\0\0\0"
    assert struct.unpack_from("<bBhHlLfd", rec, 16) == (-128, 255, -32768, 65535, -(2**31),
                                                         2**32 - 1, 0.5, -1e300)


@pytest.mark.parametrize(
    "field, value, error, words",
    [
        ("i8", 128, ValueError, "i8 128 is out of range (-128 to 127)"),
        ("u8", -1, ValueError, "u8 -1 is out of range"),
        ("u32", 2**32, ValueError, "u32 4294967296 is out of range"),
        ("i32", 2**70, ValueError, "out of range"),
        ("i16", 1.5, TypeError, "i16 needs an int, not float"),
        ("i16", "3", TypeError, "i16 needs an int, not str"),
        ("f32", 1e39, ValueError, "f32 1e+39 is beyond the range of a float"),
        ("f64", "x", TypeError, "f64 needs a float"),
        ("name", "x" * 13, ValueError, "name is 13 bytes in code page 850; at most 12 fit"),
        ("name", "€", ValueError, "name has a character that code page 850 lacks"),
        ("name", "a\0b", ValueError, "name holds a NUL byte"),
        ("name", b"abc", TypeError, "name needs a str"),
        ("raw", b"12345", ValueError, "raw is 5 bytes; at most 4 fit"),
        ("raw", "ab", TypeError, "raw needs bytes"),
        ("nothing", 1, KeyError, "no field named nothing"),
    ],
)
def test_a_value_that_does_not_fit_names_its_field_and_writes_nothing(path, field, value, error,
                                                                      words):
    with tolvex.open(path, ALL_KINDS, mode="create") as t:
        t.append({"i8": 1})
        before = open(path, "rb").read()
        for change in (lambda: t.append({field: value}), lambda: t.__setitem__(0, {field: value})):
            with pytest.raises(error, match=re.escape(words)):
                change()
        assert len(t) == 1 and t[0].i8 == 1
    assert open(path, "rb").read() == before


def test_numbers_take_numpy_and_bool_values(path):
    np = pytest.importorskip("numpy")
    with tolvex.open(path, ALL_KINDS, mode="create") as t:
        t.append({"i16": np.int16(-5), "u8": True, "f64": np.float32(0.25), "f32": 3})
        assert (t[0].i16, t[0].u8, t[0].f64, t[0].f32) == (-5, 1, 0.25, 3.0)


def test_layout_kinds_the_tool_knows(tmp_path):
    decl = "struct pt { short x; long y; };"
    header = tmp_path / "pt.h"
    header.write_text("/* the old program's header */\n" + decl + "\n")
    paths = {}
    for name, layout in [("inline", decl), ("header", str(header)), ("dummy", "dummy")]:
        paths[name] = str(tmp_path / f"{name}.fil")
        with tolvex.open(paths[name], layout, mode="create") as t:
            t.append([1, 2] if name != "dummy" else ["a", "b", 1, 2])
    # A layout saved beside the file is taken when none is given.
    (tmp_path / "inline.fil-layout.h").write_text(decl)
    with tolvex.open(paths["inline"]) as t:
        assert t[0]._asdict() == {"x": 1, "y": 2}
    with tolvex.open(paths["header"], str(header)) as t:
        assert [f.name for f in t.fields] == ["x", "y"]
    # The console program's files are known by their header.
    with tolvex.open(paths["dummy"]) as t:
        assert t[0].nombre == "a" and t.header.program == "Dummy Prog..."
    # Anything else without a layout is one field of raw bytes.
    with tolvex.open(paths["header"]) as t:
        assert t.fields == [tolvex.Field("record", "bytes", "unsigned char[6]", 0, 6)]
        assert t[0].record == b"\x01\x00\x02\x00\x00\x00"


@pytest.mark.parametrize(
    "options, offsets, size",
    [
        ({}, [0, 1, 3], 7),
        ({"int_bits": 32}, [0, 1, 5], 9),
        ({"align": 2}, [0, 2, 4], 8),
        ({"int_bits": 32, "align": 4}, [0, 4, 8], 12),
    ],
)
def test_int_width_and_alignment_move_the_fields(path, options, offsets, size):
    with tolvex.open(path, "struct s { char c; int i; long l; };", mode="create", **options) as t:
        assert [f.offset for f in t.fields] == offsets and t.record_size == size


HEADER_WITH_CHOICES = """
#ifdef V2
#define LEN 12
#else
#define LEN 10
#endif
struct ficha { char nombre[LEN]; char *nota; };
"""


@pytest.mark.parametrize(
    "options, size",
    [
        ({}, 12),
        ({"defines": "V2"}, 14),
        ({"defines": ["V2", "UNUSED=3"], "model": "large"}, 16),
        ({"model": "large"}, 14),
    ],
)
def test_defines_and_model_shape_a_header(tmp_path, options, size):
    header = tmp_path / "ficha.h"
    header.write_text(HEADER_WITH_CHOICES)
    data = str(tmp_path / "ficha.fil")
    with tolvex.open(data, str(header), mode="create", **options) as t:
        assert t.record_size == size
        assert [(f.name, f.kind) for f in t.fields] == [("nombre", "text"), ("nota", "bytes")]
        t.append({"nombre": "Ana"})
    # The same header read otherwise no longer fits the file.
    wrong = {} if options else {"defines": "V2"}
    with pytest.raises(ValueError, match="holds records of"):
        tolvex.open(data, str(header), **wrong)
    assert [m.record.nombre for m in tolvex.salvage(data, str(header), **options)] == ["Ana"]


@pytest.mark.parametrize("options", [{"defines": ["2BAD"]}, {"model": "huge"}])
def test_bad_defines_or_model_are_refused(path, options):
    with pytest.raises(ValueError):
        tolvex.open(path, "struct s { short x; };", mode="create", **options)


def test_struct_picks_one_of_several(path):
    decl = "struct a { short x; }; struct b { long y; char z[3]; };"
    with tolvex.open(path, decl, "a", mode="create") as t:
        assert [f.name for f in t.fields] == ["x"]
    with pytest.raises(ValueError, match="holds records of 2 bytes; layout b has 7"):
        tolvex.open(path, decl, "b")
    with pytest.raises(ValueError, match="line 1: "):
        tolvex.open(path, "struct { nonsense")


def test_positions_slices_and_iteration(people):
    names = [r.nombre for r in people]
    assert names == ["Zoe", "José", "Ana", "Luis"]
    assert people[-1].nombre == "Luis" and people[0] == people[-4]
    assert [r.nombre for r in people[1:3]] == ["José", "Ana"]
    assert [r.nombre for r in people[::-2]] == ["Luis", "José"]
    assert people[10:] == []
    for bad in (4, -5):
        with pytest.raises(tolvex.PositionError) as e:
            people[bad]
        assert isinstance(e.value, IndexError) and e.value.code == 4
    assert people[1]._asdict() == {"nombre": "José", "apellidos": "Núñez", "DNI": 10, "Grupo": 1}
    assert people[1].DNI == 10 and isinstance(people[1], tuple)


def test_iteration_reads_past_one_chunk_in_logical_order(path):
    with tolvex.open(path, "struct n { long v; };", mode="create") as t:
        t.extend([i] for i in range(10000))
        t.insert(0, [-1])
        assert [r.v for r in t] == [-1] + list(range(10000))


def test_a_field_named_like_a_keyword_gets_an_attribute_of_its_own(path):
    with tolvex.open(path, "struct k { short from; short _x; };", mode="create") as t:
        t.append({"from": 1, "_x": 2})
        t.append({"from_": 3, "f_x": 4})
        assert (t[0].from_, t[0].f_x) == (1, 2) and t[1]._asdict() == {"from_": 3, "f_x": 4}


def test_fields_header_info_and_check(path):
    with tolvex.open(path, "struct r { char n[10]; double d[2]; };", mode="create",
                     program="Nóminas", program_version=(2, 7), other=b"x") as t:
        t.extend([("a", 1.0, 2.0), ("b", 3.0, 4.0)])
        del t[0]
        assert t.fields == [
            tolvex.Field("n", "text", "char[10]", 0, 10),
            tolvex.Field("d_0", "float", "double", 10, 8),
            tolvex.Field("d_1", "float", "double", 18, 8),
        ]
        assert t.header == tolvex.Header("Nóminas", (2, 7), b"x" + bytes(199))
        info = t.info()
        assert info["program"] == '"Nóminas"' and info["program version"] == "2.7"
        assert (info["NRegistros"], info["NRegTotal"], info["SizeReg"]) == ("1", "2", "26")
        assert info["free slots"] == "1 (slots, top first: 0)"
        assert t.check() == []
        assert [(m.state, m.slot, m.record.n) for m in t.deleted()] == [("deleted", 0, "a")]


def test_a_file_named_like_an_option_is_still_a_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with tolvex.open("-x.fil", "dummy", mode="create") as t:
        t.append({"nombre": "a"})
        assert t.info()["NRegistros"] == "1" and t.check() == []
