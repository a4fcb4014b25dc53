#!/usr/bin/env bash
# Builds the tests of the threads (workers, polling, direct links, imports, logger memory,
# device tools, the session and the window's wiring of them) with ThreadSanitizer into
# build-tsan/ and runs them. Any data race reported fails the run; scripts/tsan.supp
# holds the reports that come from inside libraries we do not build (each one says why).
set -euo pipefail
cd "$(dirname "$0")/.."
TESTS=(
  comm_handover_test comm_workers_test comm_polling_fb_test comm_scheduling_fb_test comm_directlink_fb_test
  comm_import_worker_test comm_import_fb_test comm_logger_memory_test comm_logger_memory_fb_test
  comm_tools_archive_test comm_tools_param_test comm_tools_scan_test comm_tools_sharedline_test
  comm_session_fb_test shell_device_wiring_fb_test
)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVI_TESTS=ON -DZARVI_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan --parallel "${TSAN_JOBS:-4}" --target "${TESTS[@]}"
regex="^($(IFS='|'; echo "${TESTS[*]}"))\$"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
cd build-tsan
ctest --output-on-failure --parallel "${TSAN_JOBS:-4}" -R "$regex"
