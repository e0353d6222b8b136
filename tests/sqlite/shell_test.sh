#!/usr/bin/env bash
# The tolvex SQLite module in the real sqlite3 shell, typed as a user would:
# .load, then queries, changes and transactions on a console-program file,
# each result compared with what it must be; the tool checks the file after.
# A kill -9 of the shell in the middle of a transaction leaves the file as at
# BEGIN.
#
# Needs TOLVEX_SQLITE_MODULE (the module, without .so) and TOLVEX_BIN.
set -euo pipefail

module=${TOLVEX_SQLITE_MODULE:?names the module}
tolvex=${TOLVEX_BIN:?names the tolvex tool}
command -v sqlite3 >/dev/null || { echo "sqlite3 missing"; exit 77; }
shell_pid=""
before_cleanup() {
  if [ -n "$shell_pid" ]; then kill -9 "$shell_pid" 2>/dev/null || true; fi
}
source "$(dirname "${BASH_SOURCE[0]}")/../support/shell_helpers.sh" tolvex-sql
# sql STATEMENTS: runs them in a fresh shell on the table d over dummy.fil
# and a native table grupos in native.db; prints what the shell printed,
# errors included (the callers look for them).
sql() {
  sqlite3 -batch native.db 2>&1 <<EOS || true
.load $module
CREATE VIRTUAL TABLE temp.d USING tolvex(file='dummy.fil');
$1
EOS
}

cat >people.csv <<'EOF2'
nombre,apellidos,DNI,Grupo
Ana,López,12,3
Eva,Muñoz,13,3
Luis,Peña Álvarez,14,2
Íñigo,Sáez,15,1
EOF2
"$tolvex" load --create --layout dummy dummy.fil people.csv >/dev/null
cp dummy.fil original.fil
sqlite3 native.db "CREATE TABLE grupos(id INTEGER PRIMARY KEY, aula TEXT);
  INSERT INTO grupos VALUES (1, 'A'), (3, 'C');"

# Reads: filters, texts from CP850, a join with a native table, GROUP BY,
# point lookups and ranges by position.
expect "filter" "$(sql "SELECT nombre, apellidos FROM d WHERE Grupo = 3 AND DNI > 12;")" "Eva|Muñoz"
expect "like ñ" "$(sql "SELECT DNI FROM d WHERE apellidos LIKE '%ñ%' ORDER BY position;")" \
  "13
14"
expect "join" "$(sql "SELECT d.nombre, g.aula FROM d JOIN grupos g ON g.id = d.Grupo ORDER BY d.position;")" \
  "Ana|C
Eva|C
Íñigo|A"
expect "group by" "$(sql "SELECT Grupo, count(*) FROM d GROUP BY Grupo;")" "1|1
2|1
3|2"
expect "point lookup" "$(sql "SELECT nombre FROM d WHERE position = 2;")" "Luis"
expect "range" "$(sql "SELECT nombre FROM d WHERE position BETWEEN 1 AND 2 ORDER BY position DESC;")" \
  "Luis
Eva"
expect "plan" "$(sql "EXPLAIN QUERY PLAN SELECT * FROM d WHERE position = 1 ORDER BY position;" |
  grep -c 'TEMP B-TREE' || true)" "0"

# Changes: insert at a position, update of many rows, delete.
sql "INSERT INTO d(nombre, apellidos, DNI, Grupo, position) VALUES ('Nuria', 'Ibáñez', 30, 7, 1);
  UPDATE d SET Grupo = Grupo + 10 WHERE Grupo = 3;
  DELETE FROM d WHERE nombre = 'Luis';" >out.txt
expect "changes print nothing" "$(cat out.txt)" ""
expect "after changes" "$(sql "SELECT position, nombre, apellidos, Grupo FROM d;")" \
  "0|Ana|López|13
1|Nuria|Ibáñez|7
2|Eva|Muñoz|13
3|Íñigo|Sáez|1"
"$tolvex" check dummy.fil >/dev/null || fail "check after the changes"
expect "the tool reads the changes" "$("$tolvex" dump --format csv dummy.fil | sed -n 3p)" \
  "Nuria,Ibáñez,30,7"

# A value that does not fit, and a statement that fails part-way: an error
# naming the column, and nothing of the statement in the file.
cp dummy.fil before.fil
out=$(sql "UPDATE d SET nombre = 'Bartolomé Esteban' WHERE position = 0;")
[[ $out == *"nombre is 17 bytes in code page 850; at most 15 fit"* ]] || fail "too long: $out"
out=$(sql "UPDATE d SET apellidos = CASE WHEN position = 3 THEN 'Łukasz' ELSE 'Ok' END;")
[[ $out == *"apellidos has a character that code page 850 lacks"* ]] || fail "no CP850: $out"
out=$(sql "BEGIN; UPDATE d SET Grupo = 5; UPDATE d SET Grupo = 100000 WHERE position = 2; COMMIT;
  SELECT group_concat(Grupo) FROM d;")
[[ $out == *"Grupo 100000 is out of range"* ]] || fail "out of range: $out"
[[ $out == *"5,5,5,5"* ]] || fail "the transaction's other statement: $out"
sql "UPDATE d SET Grupo = 13 WHERE position IN (0, 2); UPDATE d SET Grupo = 7 WHERE position = 1;
  UPDATE d SET Grupo = 1 WHERE position = 3;" >/dev/null
cmp -s dummy.fil before.fil || fail "failed statements left bytes behind"

# A field the table renamed (here the one that would clash with position) is
# named in an error as the column the user typed.
printf 'struct R { char position[4]; char Position_2[2]; };\n' >renamed.h
out=$(sqlite3 -batch native.db 2>&1 <<EOS || true
.load $module
CREATE VIRTUAL TABLE temp.r USING tolvex(file='renamed.fil', layout='renamed.h', create=1);
INSERT INTO r(position_2, Position_2_2) VALUES ('abcdef', 'x');
INSERT INTO r(position_2, Position_2_2) VALUES ('abc', 'xyz');
EOS
)
[[ $out == *"position_2 is 6 bytes in code page 850; at most 4 fit"* ]] || fail "renamed: $out"
[[ $out == *"Position_2_2 is 3 bytes in code page 850; at most 2 fit"* ]] || fail "renamed: $out"

# ROLLBACK leaves the file as at BEGIN, byte for byte.
sql "BEGIN; DELETE FROM d WHERE position = 0; INSERT INTO d(nombre) VALUES ('x');
  UPDATE d SET apellidos = 'Ñ'; ROLLBACK;" >/dev/null
cmp -s dummy.fil before.fil || fail "ROLLBACK left bytes behind"

# A kill -9 of the shell in the middle of a transaction: the next open puts
# the file back as at BEGIN. The shell takes its input from a FIFO and
# leaves a mark once the transaction's changes are made.
mkfifo input
sqlite3 -batch native.db <input >shell.out 2>&1 &
shell_pid=$!
exec 3>input
printf '%s\n' ".load $module" "CREATE VIRTUAL TABLE temp.d USING tolvex(file='dummy.fil');" \
  "BEGIN;" "UPDATE d SET Grupo = 0, apellidos = 'Ibáñez';" "DELETE FROM d WHERE position = 1;" \
  "INSERT INTO d(nombre, position) VALUES ('Nuevo', 0);" ".system touch changed" >&3
for _ in $(seq 300); do
  [ -e changed ] && break
  sleep 0.1
done
[ -e changed ] || fail "the shell never made its changes: $(cat shell.out)"
kill -9 "$shell_pid"
wait "$shell_pid" 2>/dev/null || true
shell_pid=""
exec 3>&-
expect "after the kill" "$(sql "SELECT group_concat(nombre || ':' || Grupo) FROM d;")" \
  "Ana:13,Nuria:7,Eva:13,Íñigo:1"
cmp -s dummy.fil before.fil || fail "the kill left bytes behind"
"$tolvex" check dummy.fil >/dev/null || fail "check after the kill"
echo "shell test passed"
