#!/usr/bin/env bash
# Builds every test that starts a thread (workers, polling, direct links, imports, logger
# memory, device tools, the scheme refresh, the store writer, alarm senders, background
# tasks, the session and the main window that runs them, and every test whose simulators
# or servers run on threads) with ThreadSanitizer into build-tsan/ and runs them. Any data
# race reported fails the run; scripts/tsan.supp holds the reports that come from inside
# libraries we do not build (each one says why).
set -euo pipefail
cd "$(dirname "$0")/.."
TESTS=(
  comm_handover_test comm_workers_test comm_polling_fb_test comm_scheduling_fb_test comm_directlink_fb_test
  comm_import_worker_test comm_import_fb_test comm_import_carry_test comm_logger_memory_test comm_logger_memory_fb_test
  comm_tools_archive_test comm_tools_param_test comm_tools_scan_test comm_tools_sharedline_test
  comm_session_fb_test shell_device_wiring_fb_test
  comm_fbserver_polling_fb_test comm_polling_bench_test comm_scheme_io_test comm_scheme_refresh_test comm_store_fb_test
  config_background_task_test config_com_settings_test config_nda_form_fb_test config_options_fb_test
  config_options_maintenance_fb_test config_options_ports_fb_test config_options_left_work_fb_test
  core_comport_test core_model_fb_test core_send_email_test core_send_sms_test core_sysvars_test
  db_store_writer_fb_test db_store_outage_fb_test db_store_stall_fb_test
  scheme_scheme_binding_fb_test scheme_scheme_live_fb_test scheme_scheme_refresh_bench_fb_test
  shell_main_bench_fb_test shell_main_editing_fb_test shell_main_window_test shell_options_main_fb_test
  shell_panels_bench_fb_test shell_panels_main_fb_test shell_polling_main_fb_test shell_reporter_main_fb_test
  shell_report_job_fb_test shell_reporter_fb_test
  shell_scheme_live_main_fb_test shell_scheme_main_fb_test shell_scheme_rebuild_main_fb_test
  shell_showing_main_fb_test shell_startup_fb_test
  shell_second_instance_test shell_stations_fb_test shell_server_reads_fb_test shell_tools_db_fb_test shell_tools_reader_test shell_tools_search_test
  shell_tools_windows_test shell_tree_fb_test shell_chart_history_fb_test
  comm_starter_fb_test shell_starter_main_fb_test shell_main_panes_fb_test shell_main_language_fb_test
  core_maintenance_queue_test core_waiting_test db_write_stall_fb_test db_maintenance_bench_fb_test db_reconnect_fb_test db_reconnect_store_fb_test
  shell_maintenance_main_fb_test
  shell_termination_fb_test shell_program_log_fb_test config_device_panel_fb_test shell_panel_edits_main_fb_test shell_dbfile_main_fb_test
  shell_tools_regulator_test db_deletion_fb_test shell_tree_kept_main_fb_test shell_deletion_main_fb_test shell_tree_editing_fb_test
  shell_language_threads_test shell_signal_end_main_fb_test db_silent_server_fb_test shell_typed_edits_main_fb_test
  shell_stored_fields_main_fb_test shell_small_screens_main_fb_test
  shell_tree_selection_main_fb_test
  db_window_calls_fb_test
  shell_refused_write_main_fb_test
  shell_late_write_main_fb_test
  shell_late_write_break_main_fb_test
)
# The test sources are compiled twelve to a program, those of this list apart from the rest
# (the target zarvi_threaded_tests builds theirs).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVI_TESTS=ON -DZARVI_SANITIZE=OFF -DZARVI_SHARED_LIBS=ON -DZARVI_UNITY_BUILD=ON \
  -DZARVI_TEST_BATCH=12 "-DZARVI_THREADED_TESTS=$(IFS=';'; echo "${TESTS[*]}")" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread -fuse-ld=gold" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread -fuse-ld=gold" -DZARVI_TEST_TIMEOUT=1800 >/dev/null
# With the language files and the program, which some of the tests read or start.
cmake --build build-tsan --parallel "${TSAN_JOBS:-4}" --target zarvi_threaded_tests zarvi_lang zarvi
# Every dlopen and dlclose is a full module scan of the sanitizer's, and the engine tries
# names that do not load (some eighty for ICU) and opens loaded libraries at every attach:
# tests/support/tsan_dlopen.c lets only the dlopen of a new module reach it (built plain).
# It also keeps each library it opens loaded, but the embedded engine, which every end of
# the engine leaves unusable: that one it loads at the same address each time, as the
# suppressions hold the range a library had when it was first seen.
cc -shared -fPIC -O2 -o build-tsan/tsan_dlopen.so tests/support/tsan_dlopen.c -ldl -lpthread
export LD_PRELOAD="$PWD/build-tsan/tsan_dlopen.so${LD_PRELOAD:+ $LD_PRELOAD}"
# Qt, GLib, libcurl and the Firebird client and engine are not built with ThreadSanitizer:
# what the interceptors they call do to memory (under their own locks, futexes the sanitizer
# cannot see) is left out by scripts/tsan.supp, library by library, while our code's
# accesses, plain or through an intercepted call (memcpy, memset and the like), are all
# checked. (ignore_noninstrumented_modules would take our own libraries for uninstrumented
# ones where intercepted calls are concerned with this compiler's runtime, and hide such
# races of ours.) Their thread starts and joins still order ours, their mutexes do not: our
# hand-overs use orderings of our own code (comm/HandOver.cpp).
# The runtime's handling of __tls_get_addr (this compiler's version) takes a block of dynamic
# TLS whose address ends in 0x010 for a glibc 2.19 block and reads its size from the word
# before it: with the engine's threads, now and then a size of hundreds of terabytes, and
# the process dies "failed to allocate". The blocks come from the runtime's own malloc,
# which clears their shadow already.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 intercept_tls_get_addr=0 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
# The options themselves first: a race made through memset, in a program and in a shared
# library of ours, must be reported, or the run would pass whatever our code does.
cc -fsanitize=thread -g -shared -fPIC -DPLANTED_LIB -o build-tsan/libplanted_race.so tests/support/tsan_planted_race.c
cc -fsanitize=thread -g -o build-tsan/planted_race tests/support/tsan_planted_race.c \
  -Lbuild-tsan -lplanted_race -Wl,-rpath,"$PWD/build-tsan"
for where in program library; do
  args=(); [ $where = library ] && args=(library)
  if out=$(build-tsan/planted_race "${args[@]}" 2>&1) || ! grep -q "data race" <<<"$out"; then
    echo "scripts/tsan.sh: a race through memset in the $where was not reported with these options" >&2
    exit 1
  fi
done
cd build-tsan
fb=() other=()
for t in "${TESTS[@]}"; do
  if [[ $t == *_fb_test ]]; then fb+=("$t"); else other+=("$t"); fi
done
pattern() { local IFS='|'; echo "^($*)\$"; }
# Four at once: with one a core, the two cores of a small machine stood idle a third of the
# time while the programs waited on their peers, servers and bounds.
run() { ctest --output-on-failure --parallel "${TSAN_JOBS:-4}" -R "$1"; }
run "$(pattern "${other[@]}")"
# The embedded Firebird engine (not built with ThreadSanitizer) holds more nested read
# locks than the lock-order checker can follow (it stops the process with a CHECK
# failure): the tests that load the engine run without lock-order checking; data races
# are still reported. The lock orders of our own code are checked by the tests above.
TSAN_OPTIONS="$TSAN_OPTIONS detect_deadlocks=0" run "$(pattern "${fb[@]}")"
