"""The tolvex SQLite module from Python's own sqlite3 module, as a user's
script loads it: queries, plans, changes, failures and transactions on a
real data file, checked afterwards by the tool and the console program.

Run with Debian's /usr/bin/python3 (its sqlite3 can load extensions);
TOLVEX_SQLITE_MODULE names the module, TOLVEX_BIN the tool, PRUEBA_BIN the
console program.
"""
import csv
import io
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import unittest

MODULE = os.environ["TOLVEX_SQLITE_MODULE"]
TOLVEX = os.environ["TOLVEX_BIN"]
PRUEBA = os.environ["PRUEBA_BIN"]

PEOPLE = [
    ("Ana", "López", 12, 3),
    ("Eva", "Muñoz", 13, 3),
    ("Luis", "Peña Álvarez", 14, 2),
    ("Íñigo", "Sáez", 15, 1),
    ("Zoe", "Ruiz", 16, 3),
]


def make_file(folder, rows, name="dummy.fil"):
    """A console-program file holding `rows`, made by the tool's load."""
    path = os.path.join(folder, name)
    text = io.StringIO()
    w = csv.writer(text, lineterminator="\n")
    w.writerow(["nombre", "apellidos", "DNI", "Grupo"])
    w.writerows(rows)
    subprocess.run([TOLVEX, "load", "--create", "--layout", "dummy", path, "-"],
                   input=text.getvalue().encode(), check=True, capture_output=True)
    return path


def dumped(path):
    """The records as the tool reads them, in logical order."""
    out = subprocess.run([TOLVEX, "dump", "--format", "csv", path], check=True,
                         capture_output=True).stdout.decode()
    return [(r[0], r[1], int(r[2]), int(r[3])) for r in list(csv.reader(io.StringIO(out)))[1:]]


def image_of(path):
    with open(path, "rb") as f:
        return f.read()


def check(path):
    r = subprocess.run([TOLVEX, "check", path], capture_output=True)
    return r.returncode, r.stdout.decode() + r.stderr.decode()


def connect(path, options="", db=":memory:", table="d"):
    con = sqlite3.connect(db, isolation_level=None)  # BEGIN only when a test says so
    con.enable_load_extension(True)
    con.load_extension(MODULE)
    con.execute(f"CREATE VIRTUAL TABLE {table} USING tolvex(file='{path}'{options})")
    return con


class LiveTableTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.path = make_file(self.dir, PEOPLE)
        self.con = connect(self.path)

    def tearDown(self):
        self.con.close()
        self.tmp.cleanup()

    def rows(self, where=""):
        return self.con.execute(
            f"SELECT nombre, apellidos, DNI, Grupo FROM d {where} ORDER BY position").fetchall()

    def plan(self, sql, *args):
        return " ".join(r[-1] for r in self.con.execute("EXPLAIN QUERY PLAN " + sql, args))

    def assert_sound(self, want):
        self.con.close()  # the file's lock goes with the table
        code, text = check(self.path)
        self.assertEqual(code, 0, text)
        self.assertEqual(dumped(self.path), want)

    # Reads

    def test_columns_types_and_cp850_texts(self):
        self.assertEqual(self.rows(), PEOPLE)
        self.assertEqual(
            self.con.execute("SELECT typeof(nombre), typeof(DNI), typeof(Grupo), typeof(position),"
                             " typeof(rowid) FROM d LIMIT 1").fetchone(),
            ("text", "integer", "integer", "integer", "integer"))
        # The declared types are tolvex schema's; position is hidden from SELECT *.
        cols = [(r[1], r[2].lower()) for r in self.con.execute("PRAGMA table_info(d)")]
        self.assertEqual(cols, [("nombre", "varchar(15)"), ("apellidos", "varchar(50)"),
                                ("DNI", "integer"), ("Grupo", "smallint")])
        self.assertEqual(self.con.execute("SELECT DNI FROM d WHERE apellidos = 'Muñoz'").fetchall(),
                         [(13,)])
        self.assertEqual(self.con.execute("SELECT nombre FROM d WHERE nombre LIKE 'Í%'").fetchall(),
                         [("Íñigo",)])

    def test_filters_group_by_and_join_with_a_native_table(self):
        self.assertEqual(self.con.execute("SELECT count(*) FROM d WHERE grupo = 3").fetchone(), (3,))
        self.assertEqual(
            self.con.execute("SELECT Grupo, count(*), sum(DNI) FROM d GROUP BY Grupo").fetchall(),
            [(1, 1, 15), (2, 1, 14), (3, 3, 41)])
        self.con.execute("CREATE TABLE grupos(id INTEGER PRIMARY KEY, aula TEXT)")
        self.con.executemany("INSERT INTO grupos VALUES (?, ?)", [(1, "A"), (3, "C")])
        self.assertEqual(
            self.con.execute("SELECT d.nombre, g.aula FROM d JOIN grupos g ON g.id = d.Grupo"
                             " WHERE d.DNI > 12 ORDER BY d.position").fetchall(),
            [("Eva", "C"), ("Íñigo", "A"), ("Zoe", "C")])

    def test_point_lookups_and_ranges_go_straight_to_the_records(self):
        cases = [
            ("position = 2", [("Luis",)]),
            ("position = 9", []),
            ("position = 1.5", []),
            ("position BETWEEN 1 AND 3", [("Eva",), ("Luis",), ("Íñigo",)]),
            ("position > 2.5", [("Íñigo",), ("Zoe",)]),
            ("position < 2 AND position >= 0", [("Ana",), ("Eva",)]),
            ("position >= 4 AND position <= 100", [("Zoe",)]),
            ("position BETWEEN 3 AND 1", []),
        ]
        for where, want in cases:
            with self.subTest(where=where):
                sql = f"SELECT nombre FROM d WHERE {where} ORDER BY position"
                self.assertEqual(self.con.execute(sql).fetchall(), want)
                plan = self.plan(sql)
                self.assertNotIn("TEMP B-TREE", plan)
                self.assertRegex(plan, r"VIRTUAL TABLE INDEX [1-9]")
        self.assertEqual(self.con.execute("SELECT nombre FROM d ORDER BY position DESC LIMIT 2")
                         .fetchall(), [("Zoe",), ("Íñigo",)])
        self.assertNotIn("TEMP B-TREE", self.plan("SELECT * FROM d ORDER BY position DESC"))
        # rowid is the data slot: a lookup by it finds the record wherever it stands.
        slot = self.con.execute("SELECT rowid FROM d WHERE position = 3").fetchone()[0]
        self.con.execute("INSERT INTO d(nombre, position) VALUES ('Nuevo', 0)")
        self.assertEqual(self.con.execute("SELECT nombre, position FROM d WHERE rowid = ?",
                                          (slot,)).fetchall(), [("Íñigo", 4)])
        self.assertIn("VIRTUAL TABLE INDEX 1", self.plan("SELECT * FROM d WHERE rowid = ?", slot))
        self.assertEqual(self.con.execute("SELECT * FROM d WHERE rowid = 999").fetchall(), [])

    # Changes

    def test_insert_appends_or_goes_before_the_record_at_its_position(self):
        cur = self.con.execute("INSERT INTO d VALUES ('Fin', 'Añadido', 20, 4)")
        appended = cur.lastrowid
        self.con.execute("INSERT INTO d(nombre, apellidos, DNI, Grupo, position)"
                         " VALUES ('Primero', 'Núñez', 21, 5, 0)")
        self.con.execute("INSERT INTO d(nombre, position) VALUES ('Medio', 3)")
        self.assertEqual([r[0] for r in self.rows()],
                         ["Primero", "Ana", "Eva", "Medio", "Luis", "Íñigo", "Zoe", "Fin"])
        self.assertEqual(self.con.execute("SELECT position FROM d WHERE rowid = ?",
                                          (appended,)).fetchone(), (7,))
        # An omitted field is its zero: an empty text, 0.
        self.assertEqual(self.con.execute("SELECT apellidos, DNI FROM d WHERE position = 3")
                         .fetchone(), ("", 0))
        self.assert_sound([("Primero", "Núñez", 21, 5)] + PEOPLE[:2] + [("Medio", "", 0, 0)] +
                          PEOPLE[2:] + [("Fin", "Añadido", 20, 4)])

    def test_update_of_many_rows_hits_exactly_the_rows_chosen(self):
        before = dict(self.con.execute("SELECT rowid, nombre FROM d").fetchall())
        n = self.con.execute("UPDATE d SET Grupo = Grupo + 10, apellidos = apellidos || 'ñ'"
                             " WHERE Grupo = 3").rowcount
        self.assertEqual(n, 3)
        self.assertEqual(dict(self.con.execute("SELECT rowid, nombre FROM d").fetchall()), before)
        self.assert_sound([("Ana", "Lópezñ", 12, 13), ("Eva", "Muñozñ", 13, 13), PEOPLE[2],
                           PEOPLE[3], ("Zoe", "Ruizñ", 16, 13)])

    def test_a_scan_sees_a_change_made_while_it_runs(self):
        # The scan reads records ahead in runs; a change in between is seen.
        scan = self.con.execute("SELECT nombre, Grupo FROM d ORDER BY position")
        self.assertEqual(scan.fetchone(), ("Ana", 3))
        self.con.execute("UPDATE d SET Grupo = 99 WHERE position = 3")
        self.assertEqual(scan.fetchall(), [("Eva", 3), ("Luis", 2), ("Íñigo", 99), ("Zoe", 3)])

    def test_update_of_position_moves_the_record_and_keeps_its_rowid(self):
        slot = self.con.execute("SELECT rowid FROM d WHERE nombre = 'Zoe'").fetchone()[0]
        self.con.execute("UPDATE d SET position = 1 WHERE nombre = 'Zoe'")
        self.assertEqual(self.con.execute("SELECT position FROM d WHERE rowid = ?",
                                          (slot,)).fetchone(), (1,))
        self.con.execute("UPDATE d SET position = 4, Grupo = 9 WHERE position = 0")
        self.assert_sound([PEOPLE[4], PEOPLE[1], PEOPLE[2], PEOPLE[3], ("Ana", "López", 12, 9)])

    def test_delete_and_the_freed_slot_reused(self):
        slots = [r[0] for r in self.con.execute("SELECT rowid FROM d WHERE Grupo = 3")]
        self.assertEqual(self.con.execute("DELETE FROM d WHERE Grupo = 3").rowcount, 3)
        self.assertEqual([r[0] for r in self.rows()], ["Luis", "Íñigo"])
        new = self.con.execute("INSERT INTO d(nombre) VALUES ('Otro')").lastrowid
        self.assertIn(new, slots)  # a free slot, not a new one
        self.assert_sound([PEOPLE[2], PEOPLE[3], ("Otro", "", 0, 0)])

    def test_values_that_do_not_fit_are_refused_naming_the_column(self):
        cases = [
            ("UPDATE d SET nombre = 'Maximiliano José' WHERE position = 0", "nombre .*15 fit"),
            ("UPDATE d SET apellidos = 'Wang 王' WHERE position = 0", "apellidos .*code page 850"),
            ("UPDATE d SET Grupo = 40000", r"Grupo 40000 is out of range \(-32768 to 32767\)"),
            ("UPDATE d SET DNI = 1.5", "DNI 1.5 is not a whole number"),
            ("UPDATE d SET DNI = x'00'", "DNI takes a whole number"),
            ("INSERT INTO d(nombre, Grupo) VALUES ('a', 1), ('b', -40000)", "Grupo -40000"),
            ("INSERT INTO d(nombre, position) VALUES ('a', 6)", "position 6 is outside 0 to 5"),
            ("UPDATE d SET position = -1", "position -1 is outside 0 to 4"),
            ("UPDATE d SET rowid = 77 WHERE position = 0", "rowid"),
            ("INSERT INTO d(rowid, nombre) VALUES (77, 'a')", "rowid"),
        ]
        image = image_of(self.path)
        for sql, message in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(sqlite3.Error) as e:
                    self.con.execute(sql)
                self.assertRegex(str(e.exception), message)
                self.assertEqual(self.rows(), PEOPLE)
        self.assert_sound(PEOPLE)
        self.assertEqual(image_of(self.path), image)

    def test_a_failing_statement_leaves_nothing_inside_a_transaction_too(self):
        self.con.execute("BEGIN")
        self.con.execute("UPDATE d SET Grupo = 7 WHERE position = 0")
        with self.assertRaises(sqlite3.IntegrityError):
            # Rows 0 to 2 are changed, moved or deleted before row 3 fails.
            self.con.execute("UPDATE d SET Grupo = CASE WHEN position = 3 THEN 99999 ELSE 8 END,"
                             " position = CASE WHEN position = 1 THEN 4 ELSE position END")
        with self.assertRaises(sqlite3.IntegrityError):
            self.con.execute("INSERT INTO d(nombre, position) VALUES ('a', 0), ('b', 0),"
                             " ('ccccccccccccccccccccccc', 0)")
        self.assertEqual(self.rows(), [("Ana", "López", 12, 7)] + PEOPLE[1:])
        # OR FAIL keeps the rows before the failing one, as on a native table.
        with self.assertRaises(sqlite3.IntegrityError):
            self.con.execute("UPDATE OR FAIL d SET Grupo = CASE WHEN position = 2 THEN 99999"
                             " ELSE 6 END")
        self.con.execute("COMMIT")
        self.assert_sound([("Ana", "López", 12, 6), ("Eva", "Muñoz", 13, 6)] + PEOPLE[2:])

    def test_rollback_leaves_the_file_as_at_begin(self):
        image = image_of(self.path)
        self.con.execute("BEGIN")
        self.con.execute("UPDATE d SET Grupo = 0")
        self.con.execute("DELETE FROM d WHERE position IN (0, 2)")
        self.con.execute("INSERT INTO d(nombre, position) VALUES ('x', 1), ('y', 0), ('z', 4)")
        self.con.execute("SAVEPOINT s")
        self.con.execute("DELETE FROM d")
        self.con.execute("ROLLBACK TO s")
        self.assertEqual(self.con.execute("SELECT count(*) FROM d").fetchone(), (6,))
        self.con.execute("ROLLBACK")
        self.assertEqual(self.rows(), PEOPLE)
        self.assert_sound(PEOPLE)
        self.assertEqual(image_of(self.path), image)

    def killed(self, script, wait_for="ready"):
        """Runs `script` in a child Python on the table, kills it with SIGKILL
        once it prints `wait_for`, and returns once it is gone."""
        self.con.close()
        child = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(f"""
                import sqlite3, sys, time
                con = sqlite3.connect(":memory:", isolation_level=None)
                con.enable_load_extension(True)
                con.load_extension({MODULE!r})
                con.execute("CREATE VIRTUAL TABLE d USING tolvex(file={self.path!r})")
            """) + textwrap.dedent(script)], stdout=subprocess.PIPE)
        self.assertEqual(child.stdout.readline().decode().strip(), wait_for)
        child.send_signal(signal.SIGKILL)
        child.wait()
        self.assertEqual(child.returncode, -signal.SIGKILL)

    def test_a_kill_in_the_middle_of_a_transaction_leaves_the_file_as_at_begin(self):
        image = image_of(self.path)
        self.killed("""
            con.execute("BEGIN")
            con.execute("UPDATE d SET Grupo = 0")
            con.execute("DELETE FROM d WHERE position IN (1, 3)")
            con.execute("INSERT INTO d(nombre, position) VALUES ('x', 0), ('y', 2)")
            print("ready", flush=True)
            time.sleep(60)
        """)
        self.con = connect(self.path)  # the open puts the file back
        self.assertEqual(self.rows(), PEOPLE)
        self.assert_sound(PEOPLE)
        self.assertEqual(image_of(self.path), image)

    def test_a_kill_during_a_statement_leaves_all_of_it_or_none(self):
        self.con.close()
        many = [(f"n{k}", "Núñez", k, 1) for k in range(20000)]
        self.path = make_file(self.dir, many, "many.fil")
        self.con = connect(self.path)
        self.killed("""
            print("ready", flush=True)
            con.execute("UPDATE d SET Grupo = 2, apellidos = 'Ibáñez'")
            time.sleep(60)
        """)
        self.con = connect(self.path)
        groups = self.con.execute("SELECT Grupo, apellidos, count(*) FROM d GROUP BY 1, 2").fetchall()
        self.assertIn(groups, ([(1, "Núñez", 20000)], [(2, "Ibáñez", 20000)]))
        self.con.close()
        self.assertEqual(check(self.path)[0], 0)

    def test_the_console_program_reads_the_changed_file(self):
        self.con.execute("UPDATE d SET apellidos = 'Gómez' WHERE nombre = 'Ana'")
        self.con.execute("INSERT INTO d VALUES ('Nuria', 'Ibáñez', 30, 7)")
        self.con.close()
        out = subprocess.run([PRUEBA], input=b"4x0", cwd=self.dir, capture_output=True,
                             env=dict(os.environ, LC_ALL="C.UTF-8"), check=True).stdout.decode()
        listing = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)
        self.assertRegex(listing, r"Ana\s+Gómez\s+12\s+3")
        self.assertRegex(listing, r"Nuria\s+Ibáñez\s+30\s+7")

    # Options, the lock and the file

    def test_the_lock_is_held_while_the_table_is_open(self):
        with self.assertRaises(sqlite3.OperationalError) as e:
            connect(self.path, table="again")
        self.assertRegex(str(e.exception), "in use")
        r = subprocess.run([TOLVEX, "load", self.path, "-"], input=b"nombre\nx\n",
                           capture_output=True)
        self.assertNotEqual(r.returncode, 0)
        self.con.close()
        connect(self.path).close()  # free again once the table is gone

    def test_read_only_tables_share_the_file_and_refuse_changes(self):
        with self.assertRaisesRegex(sqlite3.OperationalError, "in use"):
            connect(self.path, ", mode=ro", table="reader")  # a writer holds it
        self.con.close()
        self.con = connect(self.path, ", mode=ro")
        other = connect(self.path, ", mode=ro", table="also")  # readers share it
        self.assertEqual(other.execute("SELECT count(*) FROM also").fetchone(), (5,))
        with self.assertRaisesRegex(sqlite3.OperationalError, "in use"):
            connect(self.path, table="writer")
        r = subprocess.run([TOLVEX, "load", self.path, "-"], input=b"nombre\nx\n",
                           capture_output=True)
        self.assertNotEqual(r.returncode, 0)
        other.close()
        self.assertEqual(len(self.rows()), 5)
        for sql in ("UPDATE d SET Grupo = 1", "DELETE FROM d", "INSERT INTO d(nombre) VALUES ('a')"):
            with self.subTest(sql=sql):
                with self.assertRaisesRegex(sqlite3.Error, "read-only"):
                    self.con.execute(sql)
        self.assert_sound(PEOPLE)

    def test_options_and_layouts(self):
        self.con.close()
        header = os.path.join(self.dir, "ficha.h")
        with open(header, "w") as f:
            f.write("/* another program's record */\n#define N 6\n"
                    "typedef struct { char code[N]; long qty; double price; unsigned char raw[2]; }"
                    " FICHA;\nstruct Otro { short a; };\n")
        other = os.path.join(self.dir, "fichas.fil")
        con = sqlite3.connect(":memory:", isolation_level=None)
        con.enable_load_extension(True)
        con.load_extension(MODULE)
        con.execute(f"CREATE VIRTUAL TABLE f USING tolvex(file='{other}', layout='{header}',"
                    " struct=FICHA, create=1, durable=1)")
        con.execute("INSERT INTO f VALUES ('caña', 5, 2.5, x'00ff'), ('b', -1, 1e300, NULL)")
        self.assertEqual(con.execute("SELECT code, qty, price, hex(raw), typeof(price) FROM f")
                         .fetchall(), [("caña", 5, 2.5, "00FF", "real"), ("b", -1, 1e300, "0000",
                                                                           "real")])
        with self.assertRaisesRegex(sqlite3.Error, "raw takes a blob of 2 bytes"):
            con.execute("UPDATE f SET raw = x'01'")
        con.execute("CREATE VIRTUAL TABLE i USING tolvex(file='i.fil', create=1, "
                    "layout='struct I { int a; };', int=32)".replace("i.fil", os.path.join(
                        self.dir, "i.fil")))
        con.execute("INSERT INTO i VALUES (100000)")
        self.assertEqual(con.execute("SELECT a FROM i").fetchone(), (100000,))
        errors = [
            ("file='nada.fil'", "No such file"),
            (f"file='{self.path}', layout='struct X {{ char a[3]; }};'", "record size|incompatible"),
            (f"file='{self.path}', colour=red", "unknown argument colour"),
            (f"file='{self.path}', int=64", "int=64"),
            (f"file='{self.path}', mode=rx", "mode=rx"),
            (f"file='{self.path}', layout='struct X {{ long double d; }};'", "long double"),
            ("layout=dummy", "file= names the data file"),
            (f"file='{self.path}', mode=ro, mode=rw", "mode= is given twice"),
            (f"file='{self.path}', file='{self.path}'", "file= is given twice"),
            (f"file='{self.path}', layout=dummy, layout=dummy", "layout= is given twice"),
        ]
        for args, message in errors:
            with self.subTest(args=args):
                with self.assertRaisesRegex(sqlite3.Error, message):
                    con.execute(f"CREATE VIRTUAL TABLE bad USING tolvex({args})")
        con.close()
        self.assertEqual(check(other)[0], 0)

    def test_the_in_use_error_suggests_mode_ro_where_readers_hold_the_file(self):
        self.con.close()
        self.con = connect(self.path, ", mode=ro")
        with self.assertRaisesRegex(sqlite3.OperationalError,
                                    r"in use: .* for reading \(mode=ro opens it"):
            connect(self.path, table="writer")
        self.con.close()
        self.con = connect(self.path)  # a writer: mode=ro would not open either
        with self.assertRaises(sqlite3.OperationalError) as e:
            connect(self.path, table="other")
        self.assertNotIn("mode=ro", str(e.exception))
        with self.assertRaisesRegex(sqlite3.OperationalError, "for changes"):
            connect(self.path, ", mode=ro", table="reader")

    def test_the_saved_layout_beside_the_file_is_the_tables_as_the_tools(self):
        self.con.close()
        path = os.path.join(self.dir, "otro.fil")
        layout = "struct Otro { char code[5]; short n; };"
        con = connect(path, f", layout='{layout}', create=1", table="o")
        con.execute("INSERT INTO o VALUES ('ab', 7)")
        con.close()
        with self.assertRaisesRegex(sqlite3.Error, "layout= gives the record's declaration"):
            connect(path, table="o")
        with open(path + "-layout.h", "w") as f:  # as 'tolvex layout --save' keeps it
            f.write(layout + "\n")
        self.assertEqual(subprocess.run([TOLVEX, "dump", "--format", "csv", path], check=True,
                                        capture_output=True).stdout, b"code,n\nab,7\n")
        con = connect(path, table="o")
        self.assertEqual(con.execute("SELECT code, n FROM o").fetchall(), [("ab", 7)])
        con.close()

    def test_strict_makes_a_missing_value_an_error_instead_of_a_zero(self):
        self.con.close()
        self.con = connect(self.path, ", strict=1")
        for sql in ("INSERT INTO d(nombre, apellidos, DNI) VALUES ('a', 'b', 1)",
                    "INSERT INTO d VALUES ('a', 'b', 1, NULL)",
                    "UPDATE d SET Grupo = NULL WHERE nombre = 'Ana'"):
            with self.subTest(sql=sql):
                with self.assertRaisesRegex(sqlite3.IntegrityError,
                                            "Grupo has no value \\(strict=1"):
                    self.con.execute(sql)
        self.con.execute("INSERT INTO d VALUES ('a', 'b', 1, 2)")
        self.con.close()
        self.con = connect(self.path)  # without it a value left out is a zero
        self.con.execute("INSERT INTO d(nombre) VALUES ('c')")
        self.assertEqual(self.con.execute("SELECT DNI, Grupo FROM d WHERE nombre = 'c'")
                         .fetchone(), (0, 0))

    def test_hostile_files_are_refused_at_once(self):
        self.con.close()
        fifo = os.path.join(self.dir, "pipe")
        os.mkfifo(fifo)
        big = os.path.join(self.dir, "big.h")
        with open(big, "w") as f:
            f.write("struct B { char a[2]; };" + " " * (1 << 20))
        cases = [
            (f"file='{fifo}', mode=ro", "pipe is a FIFO, not a data file"),
            (f"file='{fifo}'", "pipe is a FIFO, not a data file"),
            (f"file='{self.dir}'", "is a folder, not a data file"),
            (f"file='{self.path}', layout='{fifo}'", "is a FIFO, not a header file"),
            (f"file='{self.path}', layout='/dev/zero'", "is a device, not a header file"),
            (f"file='{self.path}', layout='{big}'", "more than 1048576 bytes"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                # In the real shell, under a timeout: a hang or an abort is a failure.
                r = subprocess.run(["sqlite3", ":memory:", f".load {MODULE}",
                                    f"CREATE VIRTUAL TABLE t USING tolvex({args})"],
                                   capture_output=True, timeout=30)
                self.assertGreater(r.returncode, 0, r.stderr)  # an error, not a signal
                self.assertRegex(r.stderr.decode(), message)
        self.con = connect(self.path)

    def names_table(self):
        """A new file whose layout has a key word, the hidden column's name and
        the name that makes unique then, as the table n; returns the
        connection, the header and the file."""
        self.con.close()
        header = os.path.join(self.dir, "names.h")
        with open(header, "w") as f:
            f.write("struct N { char Nombre[4]; short order; char position[3]; char position_2[2]; };\n")
        path = os.path.join(self.dir, "names.fil")
        return connect(path, f", layout='{header}', create=1", table="n"), header, path

    def test_columns_are_named_as_the_schema_names_them(self):
        # The table opens, with the names tolvex schema makes unique.
        con, header, path = self.names_table()
        columns = [row[1] for row in con.execute("PRAGMA table_info(n)")]
        self.assertEqual(columns, ["Nombre", "order", "position_2", "position_2_2"])
        schema = subprocess.run([TOLVEX, "schema", "--layout", header, path], check=True,
                                capture_output=True).stdout.decode()
        self.assertRegex(schema, r'(?s)"Nombre" .*"order" .*"position" .*"position_2" ')
        con.execute('INSERT INTO n(Nombre, "order", position_2, position_2_2, position)'
                    " VALUES ('a', 7, 'c', 'd', 0)")
        self.assertEqual(con.execute("SELECT *, position FROM n").fetchall(), [("a", 7, "c", "d", 0)])
        con.close()
        self.assertEqual(check(path)[0], 0)

    def test_a_header_is_read_with_its_defines_model_and_case_clashes(self):
        # define= may repeat and reaches the header's #if lines as the tool's
        # --define does; model= sizes a pointer; NIF and nif are two columns.
        self.con.close()
        header = os.path.join(self.dir, "ficha.h")
        with open(header, "w") as f:
            f.write("#if defined(V2) && NIF_LEN > 9\nstruct F { char NIF[NIF_LEN]; long nif; char *p; };\n"
                    "#else\nstruct F { char NIF[4]; };\n#endif\n")
        path = os.path.join(self.dir, "ficha.fil")
        subprocess.run([TOLVEX, "load", "--create", "--layout", header, "--define", "V2",
                        "--define", "NIF_LEN=10", "--model", "large", path, "-"],
                       input=b"NIF,nif,p\nB1,7,\\x01020304\n", check=True, capture_output=True)
        con = connect(path, f", layout='{header}', define=V2, define='NIF_LEN=10', model=large",
                      table="f")
        self.assertEqual([row[1] for row in con.execute("PRAGMA table_info(f)")],
                         ["NIF", "nif_2", "p"])
        self.assertEqual(con.execute("SELECT NIF, nif_2, hex(p) FROM f").fetchall(),
                         [("B1", 7, "01020304")])
        con.close()
        for options, message in [(", define=V2", "record size|incompatible"),
                                 (", define='2X'", "define=2X: takes NAME or NAME=VALUE"),
                                 (", model=medium", "model=medium: takes small or large")]:
            with self.subTest(options=options):
                with self.assertRaisesRegex(sqlite3.Error, message):
                    connect(path, f", layout='{header}'" + options, table="f")

    def test_value_errors_name_the_column_as_sql_names_it(self):
        # A column renamed to be unique is the name the user typed; an error
        # that named the field instead would point at another column (the
        # hidden position) or at none.
        con, _, path = self.names_table()
        con.execute("INSERT INTO n(Nombre, \"order\", position_2, position_2_2) VALUES ('a', 1, 'c', 'd')")
        image = image_of(path)
        cases = [
            ("UPDATE n SET position_2 = 'abcd'", "position_2 is 4 bytes"),
            ("UPDATE n SET position_2_2 = 'abc'", "position_2_2 is 3 bytes"),
            ("INSERT INTO n(position_2) VALUES (x'00')", "position_2 takes text"),
            ("UPDATE n SET Nombre = 'abcdef'", "Nombre is 6 bytes"),
            ('UPDATE n SET "order" = 70000', "order 70000 is out of range"),
        ]
        for sql, message in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(sqlite3.IntegrityError) as e:
                    con.execute(sql)
                self.assertRegex(str(e.exception), "^" + message)
        self.assertEqual(con.execute("SELECT * FROM n").fetchall(), [("a", 1, "c", "d")])
        con.close()
        self.assertEqual(image_of(path), image)

if __name__ == "__main__":
    unittest.main(verbosity=2)
