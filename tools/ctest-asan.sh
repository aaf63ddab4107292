#!/usr/bin/env bash
# Runs CTest in an AddressSanitizer build folder. LeakSanitizer's own
# stop-the-world tracer now and then crashes at a test program's exit
# ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error")
# after every test in it passed: a fault of the sanitizer runtime, not a
# leak report. When a run fails and its output shows that crash, the failed
# tests run once more; any other failure, or a second one, fails the run.
set -uo pipefail
dir=$1
jobs=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cd "$dir" || exit 1
ctest --output-on-failure -j "$jobs" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && grep -q "LeakSanitizer has encountered a fatal error" "$log"; then
  echo "ctest-asan: LeakSanitizer's tracer crashed; running the failed tests once more" >&2
  ctest --output-on-failure --rerun-failed
  status=$?
fi
exit "$status"
