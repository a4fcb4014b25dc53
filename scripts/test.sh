#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
# --guard: after the configure step, check that every file the build uses comes from
# scripts/deps.sh's packages (scripts/check-packages.sh) before building; CI runs it so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Line tables are all the sanitizers' reports need; with gold they halve the compile and link
# of a machine with two cores.
# The program's libraries are shared (well over a hundred test programs link against them)
# and compiled in batches of sources; the test sources are compiled twelve to a program.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVI_TESTS=ON -DZARVI_SANITIZE=ON -DZARVI_SHARED_LIBS=ON -DZARVI_UNITY_BUILD=ON \
  -DZARVI_TEST_BATCH=12 \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold \
  -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold >/dev/null
if [ "${1:-}" = "--guard" ]; then
  scripts/check-packages.sh build-test
fi
cmake --build build-test --parallel
cd build-test
# Many tests spend their time waiting on peers, servers and bounds rather than computing:
# on a small machine at least four run at once.
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
ctest --output-on-failure --parallel "$jobs"
