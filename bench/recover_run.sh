#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the table recovery's benchmark and runs it on texts that its
# built-in statistics were not learnt from:
#   bench/recover_run.sh [--runs N] [--seed S]
# English: five licence texts of /usr/share/common-licenses (MPL-2.0,
# LGPL-2.1, GFDL-1.3, CC0-1.0, GPL-2); the plain climb's own statistics come
# from four others (GPL-3, Apache-2.0, Artistic, BSD). Another language and
# code page: German manual pages in code page 437, the statistics learnt
# from 50 KB of dpkg's pages and tested on the others. Then the time of
# `kova table recover` on a 1 MiB set of eight files (licences and manual
# pages). --large-only runs that alone.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
# With the tests on, as the benchmarks are built only then.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j6 --target kova_recover_bench kova >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
L=/usr/share/common-licenses
german() {
    for page in "$@"; do
        MANWIDTH=78 man -E UTF-8 -l "$page" 2>/dev/null | col -b
    done | iconv -f UTF-8 -t CP437//TRANSLIT
}
german /usr/share/man/de/man1/dpkg*.1.gz >"$work/de-train.txt"
german $(ls /usr/share/man/de/man1/*.1.gz /usr/share/man/de/man8/*.8.gz 2>/dev/null | grep -v '/dpkg') >"$work/de-test.txt"
large_only=false
if [ "${1:-}" = --large-only ]; then large_only=true; shift; fi
$large_only || "$build/bin/kova_recover_bench" "$@" \
    --english "$L/MPL-2.0,$L/LGPL-2.1,$L/GFDL-1.3,$L/CC0-1.0,$L/GPL-2" \
    --baseline-train "$L/GPL-3,$L/Apache-2.0,$L/Artistic,$L/BSD" \
    --other-train "$work/de-train.txt" --other-test "$work/de-test.txt"

# 1 MiB in eight files, through the command users run: the licences and
# then manual pages in name order.
cat "$L"/* >"$work/all.txt"
for page in $(LC_ALL=C ls /usr/share/man/man1/*.1.gz); do
    [ "$(stat -c %s "$work/all.txt")" -ge 1048576 ] && break
    MANWIDTH=78 man -E ascii -l "$page" 2>/dev/null | col -b >>"$work/all.txt"
done
head -c 1048576 "$work/all.txt" >"$work/set.txt"
(cd "$work" && split -n 8 set.txt part.)
"$build/bin/kova" table new -q "$work/LOST.TBL"
for part in "$work"/part.*; do "$build/bin/kova" encrypt -q -t "$work/LOST.TBL" "$part" "$part.kov"; done
start=$(date +%s.%N)
"$build/bin/kova" table recover -o "$work/FOUND.TBL" "$work"/part.*.kov 2>"$work/report.txt"
end=$(date +%s.%N)
mkdir "$work/found" && cp "$work/FOUND.TBL" "$work/found/LOST.TBL"
right=0
total=0
for part in "$work"/part.??; do
    "$build/bin/kova" decrypt -q -t "$work/found/LOST.TBL" "$part.kov" "$part.out"
    wrong=$(cmp -l "$part" "$part.out" | wc -l)
    size=$(stat -c %s "$part")
    right=$((right + size - wrong))
    total=$((total + size))
done
echo
echo "kova table recover, $total bytes in 8 files: $(echo "$end - $start" | bc) s, $(echo "scale=2; 100 * $right / $total" | bc) % of the bytes right"
