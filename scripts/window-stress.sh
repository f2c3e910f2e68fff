#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs every test that drives a real window (the window tests of make test,
# the install tests and the window kill points) many times, several at once,
# while busy loops started here keep every core loaded, and counts runs and
# failures per test. The log of each failed run goes to $BUILD/window-stress/.
#   scripts/window-stress.sh [build directory] [rounds] [jobs] [busy loops]
# Defaults: build, 10 rounds, 6 at once, one busy loop per core.
set -eu
build=${1:-build}
rounds=${2:-10}
jobs=${3:-6}
load=${4:-$(nproc)}
filter=${WINDOW_STRESS_FILTER:-'Sdl*Test.*:KovashieldWindowTest.*:KovashieldStartScreenTest.*:KovashieldSessionTest.*:InstallTest.*:*KillPointWindowTest.*'}
tests="$build/bin/kova_tests"
logs=$build/window-stress
rm -rf "$logs"
mkdir -p "$logs"

busy=""
stopLoad() {
  for p in $busy; do kill "$p" 2>/dev/null || true; done
}
trap stopLoad EXIT
trap 'exit 130' INT TERM
i=0
while [ "$i" -lt "$load" ]; do
  sh -c 'while :; do :; done' &
  busy="$busy $!"
  i=$((i + 1))
done

names=$("$tests" --gtest_list_tests --gtest_filter="$filter" |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
start=$(date +%s)
r=1
while [ "$r" -le "$rounds" ]; do
  for n in $names; do echo "$r $n"; done
  r=$((r + 1))
done |
  xargs -P "$jobs" -L 1 sh -c '
    log="$0/$(echo "$3" | tr / _).$2.log"
    if timeout 600 "$1" --gtest_filter="$3" >"$log" 2>&1; then
      echo "pass $3"; rm -f "$log"
    else
      echo "FAIL $3"
    fi' "$logs" "$tests" > "$logs/results" || true
took=$(( $(date +%s) - start ))

echo "$rounds rounds, $jobs at once, $load busy loops on $(nproc) cores, $took s"
printf '%-80s %5s %5s\n' test runs fails
awk '{ runs[$2]++; if ($1 == "FAIL") fails[$2]++ }
     END { for (t in runs) printf "%-80s %5d %5d\n", t, runs[t], fails[t] }' "$logs/results" | sort
failed=$(grep -c '^FAIL' "$logs/results" || true)
for f in "$logs"/*.log; do
  [ -e "$f" ] || continue
  echo "--- $f"
  grep -E 'Failure|error|Error|FAILED  ' "$f" | head -5
done
[ "$failed" -eq 0 ]
