#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmark as the program is built (RelWithDebInfo) and runs it once:
#   bench/run.sh [--quick] [--rounds N] [--sizes 1,64,1024] [--huge] [--dirs /dev/shm,/var/tmp]
#                [--quiet-only | --loaded-only] [--kova-before PATH] [--no-batch] [--no-window]
# Files go to fresh directories under each of the dirs, removed afterwards;
# each needs about three times the largest file size of free space.
# Then the drive's lookups in crowded folders (bench/lookup_bench.cpp).
# Then, where Xvfb and xdotool are installed, the real window is measured
# through its menu (bench/window_measure.py); with --kova-before, the
# kovashield beside that kova too.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
window=yes
quick=no
before=
prev=
for arg in "$@"; do
    case "$prev${prev:+ }$arg" in
        "--kova-before "*) before=$arg ;;
    esac
    prev=
    case "$arg" in
        --no-window) window=no ;;
        --quick) quick=yes ;;
        --kova-before) prev=--kova-before ;;
    esac
done
# The batch rows compare with gzip and ccrypt: installed from Debian where
# missing and possible, skipped otherwise.
if ! command -v gzip >/dev/null || ! command -v ccrypt >/dev/null; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        apt-get install -y -qq gzip ccrypt >/dev/null 2>&1 || true
    fi
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target kova_bench kova_lookup_bench kova kovashield >/dev/null
args=
for arg in "$@"; do
    [ "$arg" = --no-window ] || args="$args $(printf '%s' "$arg" | sed "s/'/'\\\\''/g; s/^/'/; s/\$/'/")"
done
eval "set -- $args"
"$build/bin/kova_bench" "$@"
# Drive C: lookups in crowded folders, on tmpfs.
echo
echo "== drive C: lookups on tmpfs, ms a call (the mean of repeated calls) =="
if [ "$quick" = yes ]; then
    "$build/bin/kova_lookup_bench" --sizes 10,10000
else
    "$build/bin/kova_lookup_bench" --sizes 10,100000,1000000
fi
if [ "$window" = yes ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    set -- --exe "$build/bin/kovashield"
    if [ -n "$before" ] && [ -x "$(dirname "$before")/kovashield" ]; then
        set -- "$@" --exe-before "$(dirname "$before")/kovashield"
    fi
    if [ "$quick" = yes ]; then
        set -- "$@" --rounds 2 --decrypt-mib 64 --crowded 10000 --idle 1
    else
        set -- "$@" --rounds 5 --decrypt-mib 1024 --crowded 1000000
    fi
    python3 "$root/bench/window_measure.py" "$@"
fi
