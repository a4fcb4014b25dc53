#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVI_TESTS=ON -DZARVI_SANITIZE=ON >/dev/null
cmake --build build-test --parallel
cd build-test
ctest --output-on-failure --parallel "$(nproc)"
