#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The libraries in the same batches of sources as the test builds compile them: a source that
# compiles only beside its batch's others is then found by the tests' build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVI_UNITY_BUILD=ON >/dev/null
cmake --build build --parallel
if [ -x build/zarvi-dbtool ] && [ ! -f build/Data/KLDBase.fdb ]; then
  build/zarvi-dbtool --program-dir build
fi
exec build/zarvi "$@"
