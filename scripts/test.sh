#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
# --guard: after the configure step, check that every file the build uses comes from
# scripts/deps.sh's packages (scripts/check-packages.sh) before building; CI runs it so.
# --build: set-up and build only; --run: the tests only, of a build made before (CI runs
# the other sanitizer's build between the two).
set -euo pipefail
cd "$(dirname "$0")/.."
guard=0 build=1 run=1
for a in "$@"; do
  case $a in
    --guard) guard=1 ;;
    --build) run=0 ;;
    --run) build=0 ;;
    *) echo "usage: $0 [--guard] [--build | --run]" >&2; exit 2 ;;
  esac
done
if [ $build = 1 ]; then
scripts/deps.sh
# Line tables are all the sanitizers' reports need; with gold they halve the compile and link
# of a machine with two cores.
# The program's libraries are shared (well over a hundred test programs link against them)
# and compiled in batches of sources; the test sources are compiled five to a program.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVI_TESTS=ON -DZARVI_SANITIZE=ON -DZARVI_SHARED_LIBS=ON -DZARVI_UNITY_BUILD=ON \
  -DZARVI_TEST_BATCH=5 \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold \
  -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold >/dev/null
if [ $guard = 1 ]; then
  scripts/check-packages.sh build-test
fi
cmake --build build-test --parallel
fi
[ $run = 1 ] || exit 0
cd build-test
# Many tests spend their time waiting on peers, servers and bounds rather than computing:
# on a small machine at least four run at once.
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
ctest --output-on-failure --parallel "$jobs"
