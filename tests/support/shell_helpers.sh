# What the shell tests share; each sources it after `set -euo pipefail`,
# giving a name for its scratch folder:
#   source "$(dirname "${BASH_SOURCE[0]}")/../support/shell_helpers.sh" NAME
# It makes that folder (`work`), enters it and removes it on every way out,
# after the test's own `before_cleanup` (a function it may define to stop
# what it started); `fail` and `expect` report a wrong result.

work=$(mktemp -d "${TMPDIR:-/tmp}/${1:?names the scratch folder}-XXXXXX")
remove_work() {
  if declare -F before_cleanup >/dev/null; then before_cleanup || true; fi
  rm -rf "$work"
}
trap remove_work EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect() { # expect WHAT ACTUAL WANTED
  [ "$2" = "$3" ] || fail "$1: got [$2], want [$3]"
}
