#!/usr/bin/env bash
# The tool's output read by the real downstream tools: sqlite3 takes the SQL
# dump and imports the CSV; a throwaway PostgreSQL server takes the SQL dump
# through psql and the CSV through \copy, and its own CSV export loads back
# into a data file with the same records. Types, values, ñ and á, and empty
# texts (empty strings, never NULL) are checked in each.
#
# Usage: downstream_test.sh sqlite|postgresql (TOLVEX_BIN names the tool).
# Exits 77 (skipped) when the tool under test is missing from the machine.
# The PostgreSQL cluster runs as an unprivileged user (nobody when run as
# root) on a Unix socket in a temporary folder, and is stopped and removed on
# every way out.
set -euo pipefail

tolvex=${TOLVEX_BIN:?TOLVEX_BIN names the tolvex binary}
what=${1:?sqlite or postgresql}
server_stop=""
before_cleanup() {
  if [ -n "$server_stop" ]; then eval "$server_stop" >/dev/null 2>&1 || true; fi
}
source "$(dirname "${BASH_SOURCE[0]}")/../support/shell_helpers.sh" tolvex-down

# Three records of every kind of field: texts with ñ and á and an empty one,
# integers of each width at their limits, a float, a double and raw bytes.
layout='struct Ficha { char nombre[12]; char ciudad[10]; short n; long big;
  unsigned short u; float f; double d; unsigned char raw[2]; };'
cat >in.csv <<'EOF'
nombre,ciudad,n,big,u,f,d,raw
Muñoz,Málaga,-32768,2147483647,65535,0.1,-2.5,00ff
"Peña, José",,7,-2147483648,0,1.5,3.141592653589793,abcd
x,"a ""q""",0,0,1,-0,1e+300,0102
EOF
"$tolvex" load --create --layout "$layout" fichas.fil in.csv >/dev/null
"$tolvex" dump --format csv fichas.fil --layout "$layout" >orig.csv

# Names as an old program declared them: upper and mixed case, a reserved word.
clientes='struct Cliente { char DNI[10]; char Nombre[12]; short Order; };'
printf 'DNI,Nombre,Order\n1234A,Ana,1\n5678B,Eva,2\n' >clientes.csv
"$tolvex" load --create --layout "$clientes" clientes.fil clientes.csv >/dev/null


# A folder of the old program's files for convert, each of another layout
# found another way: the console program's own file (its header names it),
# one described by a header in another folder named in capitals, and one
# with a layout saved beside it that is damaged (entry 1 of 3 broken).
mkdir club headers
printf 'Ana,López,12345678,1\nEva,Núñez,87654321,2\n' |
  "$tolvex" load --create --layout dummy club/socios.fil >/dev/null
printf 'struct Cliente { char nombre[12]; short edad; long saldo; double nota; };\n' \
  >headers/CLIENTES.H
printf 'Peña,30,1000,7.5\nJosé,40,-5,0\nMuñoz,50,2147483647,1e300\n' |
  "$tolvex" load --create --layout headers/CLIENTES.H club/clientes.fil >/dev/null
piezas='struct Pieza { char codigo[4]; unsigned short stock; unsigned char marca[2]; };'
printf 'struct Pieza { char codigo[4]; unsigned short stock; unsigned char marca[2]; };\n' \
  >club/piezas.fil-layout.h
printf 'A001,65535,00ff\nB002,0,abcd\nC003,7,0102\n' |
  "$tolvex" load --create club/piezas.fil >/dev/null 2>&1
printf '\x07' | dd of=club/piezas.fil bs=1 seek=$((245 + 8 + 5)) conv=notrunc 2>/dev/null

# Runs convert; its exit status into `status`, its output into convert.out
# and convert.err.
convert() {
  status=0
  "$tolvex" convert "$@" >convert.out 2>convert.err || status=$?
}

run_sqlite() {
  command -v sqlite3 >/dev/null || exit 77
  "$tolvex" dump --format sql --dialect sqlite --layout "$layout" fichas.fil | sqlite3 out.db
  expect "sqlite row count" "$(sqlite3 out.db 'select count(*) from fichas')" 3
  expect "sqlite types" \
    "$(sqlite3 out.db "select typeof(nombre), typeof(ciudad), typeof(n), typeof(big), typeof(f),
        typeof(d), typeof(raw) from fichas where rowid = 1")" \
    "text|text|integer|integer|real|real|blob"
  expect "sqlite values" \
    "$(sqlite3 out.db "select nombre, ciudad, n, big, u, d, hex(raw) from fichas where rowid = 1")" \
    "Muñoz|Málaga|-32768|2147483647|65535|-2.5|00FF"
  expect "sqlite empty text" \
    "$(sqlite3 out.db "select count(*) from fichas where ciudad = '' and ciudad is not null")" 1
  expect "sqlite quoted text" "$(sqlite3 out.db "select ciudad from fichas where rowid = 3")" \
    'a "q"'
  expect "sqlite float" "$(sqlite3 out.db "select round(f, 6) from fichas where rowid = 1")" 0.1
  # The CSV, imported into a table of the tool's schema.
  "$tolvex" schema --dialect sqlite --layout "$layout" --table csv_in | sqlite3 out.db
  sqlite3 out.db ".import --csv --skip 1 orig.csv csv_in"
  expect "sqlite csv rows" "$(sqlite3 out.db \
    "select count(*) from csv_in c join fichas s on c.nombre = s.nombre and c.ciudad = s.ciudad
       and c.n = s.n and c.big = s.big and c.u = s.u and c.d = s.d")" 3
  expect "sqlite csv ñ" "$(sqlite3 out.db "select nombre from csv_in where n = 7")" "Peña, José"

  # The manual's example line run twice: with --replace the table is replaced, not
  # doubled; without it, -bail stops at the failed CREATE TABLE.
  for run in 1 2; do
    "$tolvex" dump --layout "$clientes" --format sql --dialect sqlite --replace clientes.fil |
      sqlite3 -bail again.db
  done
  expect "sqlite --replace twice" "$(sqlite3 again.db 'select count(*) from clientes')" 2
  if "$tolvex" dump --layout "$clientes" --format sql --dialect sqlite clientes.fil |
    sqlite3 -bail again.db 2>/dev/null; then
    fail "sqlite3 -bail took a second CREATE TABLE"
  fi
  expect "sqlite -bail added nothing" "$(sqlite3 again.db 'select count(*) from clientes')" 2
  expect "sqlite names keep their case" \
    "$(sqlite3 again.db 'select dni, "Order" from clientes order by 2 limit 1')" "1234A|1"
  # convert: the damaged file is left out with the reason, the others go in.
  convert -o club.db --headers headers club/*.fil
  expect "convert leaves the damaged file out" "$status" 1
  grep -q "left out club/piezas.fil: damaged" convert.out || fail "$(cat convert.out)"
  expect "convert tables" "$(sqlite3 club.db .tables)" "clientes  socios  "
  # A second run stops at the first table that is there, and changes nothing.
  before=$(md5sum <club.db)
  convert -o club.db --headers headers --salvage club/*.fil
  expect "convert onto tables that are there" "$status" 1
  grep -q "table clientes exists; --replace" convert.err || fail "$(cat convert.err)"
  expect "a refused convert left the database as it was" "$(md5sum <club.db)" "$before"
  # --replace, with --salvage: every file, the damaged one's readable records.
  convert -o club.db --headers headers --salvage --replace club/*.fil
  expect "convert --salvage is still a damaged file's status" "$status" 1
  expect "convert summary" "$(head -n 4 convert.out)" "club.db: 3 tables, 8 rows
  clientes: 3 rows from club/clientes.fil
  piezas: 3 rows from club/piezas.fil (salvaged; 1 passed over)
  socios: 2 rows from club/socios.fil"
  expect "convert types" "$(sqlite3 club.db "select typeof(nombre), typeof(edad), typeof(saldo),
      typeof(nota) from clientes limit 1; select typeof(codigo), typeof(stock), typeof(marca)
      from piezas limit 1")" "text|integer|integer|real
text|integer|blob"
  expect "convert values" "$(sqlite3 club.db "select nombre, saldo, nota from clientes
      where edad = 50; select group_concat(codigo || ':' || stock || ':' || hex(marca), ' ')
      from (select * from piezas order by codigo); select DNI, apellidos from socios
      where nombre = 'Eva'")" "Muñoz|2147483647|1.0e+300
A001:65535:00FF B002:0:ABCD C003:7:0102
87654321|Núñez"
  # --append adds; two files of one name in any case get their own tables.
  mkdir more && cp club/socios.fil more/SOCIOS.fil
  convert -o club.db --append club/socios.fil more/SOCIOS.fil
  expect "convert --append" "$status" 0
  expect "convert --append rows" "$(sqlite3 club.db "select count(*) from socios;
      select count(*) from SOCIOS_2")" "4
2"
  # All or nothing: a table of other columns stops the run after another
  # table went in, and the database is as it was.
  sqlite3 other.db "create table socios (x)"
  before=$(md5sum <other.db)
  convert -o other.db --append --headers headers club/clientes.fil club/socios.fil
  expect "convert that fails half-way" "$status" 1
  expect "the failed convert left the database as it was" "$(md5sum <other.db)" "$before"
  expect "no table of the failed convert" "$(sqlite3 other.db .tables)" "socios"
  convert -o new.db club/piezas.fil
  [ ! -e new.db ] || fail "convert with nothing to convert made new.db"
  echo "sqlite3 read the SQL, the CSV and the converted folder"
}

run_postgresql() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$bin" ] && [ -x "$bin/initdb" ] && command -v psql >/dev/null || exit 77
  # The server refuses to run as root: it runs as nobody, in a folder of its own.
  local as=()
  mkdir -m 0755 "$work/pg"
  if [ "$(id -u)" = 0 ]; then
    chown nobody "$work/pg"
    chmod 0755 "$work"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  fi
  (cd "$work/pg" && "${as[@]}" "$bin/initdb" -D "$work/pg/data" -U postgres --auth=trust \
    -E UTF8 --locale=C >"$work/pg/initdb.log" 2>&1) || {
    cat "$work/pg/initdb.log" >&2
    fail "initdb"
  }
  server_stop="cd '$work/pg' && ${as[*]} '$bin/pg_ctl' -D '$work/pg/data' -m immediate stop"
  (cd "$work/pg" && "${as[@]}" "$bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w \
    -o "-k $work/pg -c listen_addresses=''" start >/dev/null) || {
    cat "$work/pg/server.log" >&2
    fail "the server did not start"
  }
  local psql=(psql -h "$work/pg" -U postgres -d postgres -v ON_ERROR_STOP=1 -q -X)
  q() { "${psql[@]}" -At -c "$1"; }

  "$tolvex" dump --format sql --dialect postgresql --layout "$layout" fichas.fil | "${psql[@]}"
  expect "pg row count" "$(q 'select count(*) from fichas')" 3
  expect "pg types" "$(q "select string_agg(data_type, ',' order by ordinal_position)
      from information_schema.columns where table_name = 'fichas'")" \
    "character varying,character varying,smallint,integer,integer,real,double precision,bytea"
  expect "pg values" "$(q "select nombre, ciudad, n, big, u, f, d, encode(raw, 'hex')
      from fichas where n = -32768")" "Muñoz|Málaga|-32768|2147483647|65535|0.1|-2.5|00ff"
  expect "pg empty text is no NULL" \
    "$(q "select count(*) from fichas where ciudad = ''"),$(q "select count(*) from fichas
      where ciudad is null")" "1,0"
  expect "pg quoted text" "$(q "select ciudad from fichas where n = 0")" 'a "q"'

  # The CSV through \copy, into the tool's schema.
  "$tolvex" schema --dialect postgresql --layout "$layout" --table csv_in | "${psql[@]}"
  "${psql[@]}" -c "\\copy csv_in from 'orig.csv' with (format csv, header true)"
  expect "pg csv rows" "$(q "select count(*) from csv_in c join fichas s using (nombre, ciudad,
      n, big, u, f, d, raw)")" 3
  expect "pg csv empty text" "$(q "select count(*) from csv_in where ciudad = ''")" 1
  expect "pg csv ñ" "$(q "select nombre from csv_in where n = 7")" "Peña, José"

  # PostgreSQL's own CSV export, loaded back, gives the same records.
  "${psql[@]}" -c "\\copy (select * from fichas order by big desc) to 'export.csv' with (format csv,
      header true)"
  "$tolvex" load --create --layout "$layout" back.fil export.csv >/dev/null
  "$tolvex" dump --format csv --layout "$layout" back.fil >back.csv
  expect "pg export loaded back" "$(sort back.csv | md5sum)" "$(sort orig.csv | md5sum)"

  # An export as a spreadsheet gives one: ';' between fields, a column the
  # layout has not, and empty cells (NULL) where a number goes. Refused by
  # name first, then loaded with --ignore-extra and --empty-as-zero.
  "${psql[@]}" -c "\\copy (select nombre, ciudad, null::smallint as n, big, u, f, d, raw,
      'x' as nota from fichas) to 'hoja.csv' with (format csv, header true, delimiter ';')"
  if "$tolvex" load --create --layout "$layout" hoja.fil hoja.csv >/dev/null 2>hoja.err; then
    fail "a spreadsheet export with an extra column was loaded"
  fi
  grep -q 'the header row names "nota", which is no column' hoja.err || fail "$(cat hoja.err)"
  [ ! -e hoja.fil ] || fail "a refused load left hoja.fil"
  "$tolvex" load --create --layout "$layout" --ignore-extra --empty-as-zero hoja.fil hoja.csv \
    >/dev/null
  "$tolvex" schema --dialect postgresql --layout "$layout" --table hoja_in | "${psql[@]}"
  "$tolvex" dump --format csv --layout "$layout" hoja.fil >hoja_back.csv
  "${psql[@]}" -c "\\copy hoja_in from 'hoja_back.csv' with (format csv, header true)"
  expect "pg spreadsheet export loaded" "$(q "select count(*) from hoja_in h join fichas s
      using (nombre, ciudad, big, u, f, d, raw) where h.n = 0")" 3

  # Names folded to lower case, a reserved word made order_, as typed
  # unquoted; --replace twice replaces; --keep-case keeps "DNI".
  for run in 1 2; do
    "$tolvex" dump --layout "$clientes" --format sql --dialect postgresql --replace \
      clientes.fil 2>names.txt | "${psql[@]}"
  done
  expect "pg names said" "$(cat names.txt)" \
    "tolvex: in SQL, column Order is order_ (order is a reserved word)"
  expect "pg folded names" "$(q "select dni, nombre, order_ from clientes order by order_ limit 1")" \
    "1234A|Ana|1"
  expect "pg --replace twice" "$(q 'select count(*) from clientes')" 2
  if "$tolvex" dump --layout "$clientes" --format sql --dialect postgresql clientes.fil |
    "${psql[@]}" 2>/dev/null; then
    fail "psql -v ON_ERROR_STOP=1 took a second CREATE TABLE"
  fi
  expect "pg ON_ERROR_STOP added nothing" "$(q 'select count(*) from clientes')" 2
  "$tolvex" dump --layout "$clientes" --format sql --dialect postgresql --keep-case \
    --table kept clientes.fil | "${psql[@]}"
  expect "pg --keep-case" "$(q 'select "DNI", "Order" from kept order by 2 limit 1')" "1234A|1"
  # convert: the folder as one script, then straight into psql, in a
  # database of its own.
  q "create database club" >/dev/null
  psql=(psql -h "$work/pg" -U postgres -d club -v ON_ERROR_STOP=1 -q -X)
  convert --dialect postgresql --headers headers --salvage club/*.fil
  expect "convert script status" "$status" 1
  "${psql[@]}" <convert.out
  expect "pg convert rows" "$(q "select (select count(*) from clientes),
      (select count(*) from piezas), (select count(*) from socios)")" "3|3|2"
  expect "pg convert types" "$(q "select string_agg(data_type, ',' order by table_name,
      ordinal_position) from information_schema.columns where table_name in ('piezas', 'socios')")" \
    "character varying,integer,bytea,character varying,character varying,integer,smallint"
  expect "pg convert values" "$(q "select saldo, nota from clientes where nombre = 'Muñoz';
      select encode(marca, 'hex') from piezas where codigo = 'B002'")" "2147483647|1e+300
abcd"
  uri="postgresql:///club?host=$work/pg&user=postgres"
  convert --dialect postgresql --connection "$uri" --headers headers --replace \
    club/clientes.fil club/socios.fil
  expect "convert --connection" "$status" 0
  grep -q "psql: 2 tables, 5 rows" convert.out || fail "$(cat convert.out)"
  expect "pg convert --replace" "$(q 'select count(*) from socios')" 2
  # A table that is there stops psql; the table before it is not committed.
  cp club/socios.fil club/nuevo.fil
  convert --dialect postgresql --connection "$uri" club/nuevo.fil club/socios.fil
  expect "convert into psql that fails" "$status" 1
  grep -q "nothing committed" convert.err || fail "$(cat convert.err)"
  expect "pg convert all or nothing" "$(q "select count(*) from information_schema.tables
      where table_name = 'nuevo'")" 0
  echo "PostgreSQL read the SQL, the CSV and the converted folder, and its exports loaded back"
}

case "$what" in
  sqlite) run_sqlite ;;
  postgresql) run_postgresql ;;
  *) fail "unknown tool $what" ;;
esac
