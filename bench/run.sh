#!/bin/sh
# Builds the benchmark as the program is built (RelWithDebInfo) and runs it once:
#   bench/run.sh [--dir DIR] [--runs N] [--size-mib N]
# Files go to a fresh directory under DIR (default /tmp), removed afterwards;
# it needs about three times the file size (1 GiB by default) of free space.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target kova_bench >/dev/null
exec "$build/bin/kova_bench" "$@"
