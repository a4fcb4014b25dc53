#!/usr/bin/env bash
# The package guard on this build folder: it passes with scripts/deps.sh's list and with a
# list that leaves out a package another one pulls in; the list without libqt6opengl6-dev (what a
# fresh machine lacked: Qt Charts' CMake files need Qt6OpenGLConfig.cmake) fails naming exactly
# that package. Nothing is installed or removed: the guard only reads.
set -u
src=${1:?source folder} build=${2:?build folder}
guard=$src/scripts/check-packages.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# As CI runs it: deps.sh's own list.
out=$("$guard" "$build" 2>&1) || fail "the guard fails with deps.sh's list: $out"

# case: name, packages left out of the list, expected exit code, expected "missing" line or "".
check() {
  local name=$1 drop=$2 want_rc=$3 want_missing=$4
  "$src/scripts/deps.sh" --list | grep -vxE "$drop" >"$tmp/list"
  out=$("$guard" --list "$tmp/list" "$build" 2>&1)
  rc=$?
  echo "--- $name (rc $rc)"
  echo "$out"
  [ "$rc" = "$want_rc" ] || fail "$name: exit code $rc, expected $want_rc"
  got=$(echo "$out" | sed -n 's/^package guard: missing from scripts\/deps.sh: //p')
  [ "$got" = "$want_missing" ] || fail "$name: missing packages '$got', expected '$want_missing'"
}

check "qt6-base-dev left out: qt6-charts-dev pulls it in" 'qt6-base-dev' 0 ""
check "libqt6opengl6-dev left out" 'libqt6opengl6-dev' 1 "libqt6opengl6-dev"
echo "$out" | grep -q '/cmake/Qt6OpenGL/' || fail "the report does not name a Qt6OpenGL CMake file"


[ $failures -eq 0 ] || exit 1
echo "package guard test passed"
