#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel
if [ -x build/zarvi-dbtool ] && [ ! -f build/Data/KLDBase.fdb ]; then
  build/zarvi-dbtool --program-dir build
fi
exec build/zarvi "$@"
