#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The kill points' long form: every scenario at once (up to JOBS at a time),
# each with sources of 256 MiB and more than 20 instants for every ending.
# The table of results goes to $BUILD/killpoints.md.
#   scripts/killpoints.sh [build directory] [jobs]
set -eu
build=${1:-build}
jobs=${2:-8}
report=$build/killpoints.md
: > "$report"
"$build/bin/kova_tests" --gtest_list_tests --gtest_filter='*KillPoint*' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' |
  KOVA_KILLPOINTS_LONG=${KOVA_KILLPOINTS_LONG-1} KOVA_KILLPOINTS_REPORT="$report" \
    xargs -P "$jobs" -I{} "$build/bin/kova_tests" --gtest_filter={} --gtest_brief=1 || status=$?
echo "the table: $report"
exit ${status:-0}
