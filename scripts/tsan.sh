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
  comm_session_fb_test shell_device_wiring_fb_test shell_polling_main_fb_test shell_showing_main_fb_test
  db_store_writer_fb_test
)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVI_TESTS=ON -DZARVI_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan --parallel "${TSAN_JOBS:-4}" --target "${TESTS[@]}"
# Qt, GLib and the Firebird engine are not built with ThreadSanitizer: what their own code
# does under their own locks (futexes the sanitizer cannot see) is not reported, only the
# accesses of our code (ignore_noninstrumented_modules); their pthread calls still order
# ours.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
cd build-tsan
fb=() other=()
for t in "${TESTS[@]}"; do
  if [[ $t == *_fb_test ]]; then fb+=("$t"); else other+=("$t"); fi
done
pattern() { local IFS='|'; echo "^($*)\$"; }
ctest --output-on-failure --parallel "${TSAN_JOBS:-4}" -R "$(pattern "${other[@]}")"
# The embedded Firebird engine (not built with ThreadSanitizer) holds more nested read
# locks than the lock-order checker can follow (it stops the process with a CHECK
# failure): the tests that load the engine run without lock-order checking; data races
# are still reported. The lock orders of our own code are checked by the tests above.
TSAN_OPTIONS="$TSAN_OPTIONS detect_deadlocks=0" \
  ctest --output-on-failure --parallel "${TSAN_JOBS:-4}" -R "$(pattern "${fb[@]}")"
