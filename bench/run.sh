#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmark as the program is built (RelWithDebInfo) and runs it once:
#   bench/run.sh [--quick] [--rounds N] [--sizes 1,64,1024] [--huge] [--dirs /dev/shm,/var/tmp]
#                [--quiet-only | --loaded-only] [--kova-before PATH]
# Files go to fresh directories under each of the dirs, removed afterwards;
# each needs about three times the largest file size of free space.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF -DKOVA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target kova_bench kova >/dev/null
exec "$build/bin/kova_bench" "$@"
