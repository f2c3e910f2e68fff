#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Round trips of a few hundred files whose names hold blanks, dashes, quotes,
# tabs, newlines, escape sequences and other control characters, through
# kova's batch form: once in one run, once in parallel runs (xargs -P), each
# with --delete, every file compared byte for byte afterwards.
#
#   tools/batch-roundtrip/run.sh [path/to/kova] [files]
set -euo pipefail
kova=$(realpath "${1:-build/bin/kova}")
count=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$kova" table new -q t.tbl

make_files() {
    mkdir "$1"
    local i name
    for ((i = 0; i < count; i++)); do
        case $((i % 10)) in
            0) name="file $i with blanks.txt" ;;
            1) name="-$i-starts-with-a-dash" ;;
            2) name="--option-like-$i" ;;
            3) name=$'ctl\001\002'"$i"$'\nsecond line' ;;
            4) name=$'esc\e[31m'"red $i"$'\e[0m' ;;
            5) name=$'tab\t'"$i" ;;
            6) name="it's $i \"quoted\"" ;;
            7) name="caf"$'\xc3\xa9'" $i" ;;
            8) name=" leading and trailing $i " ;;
            9) name=$'bad\xff\xfe'"$i" ;;
        esac
        # Sizes from empty to a few MiB, most small.
        local size=$(((i * 7919) % 65536))
        ((i % 50 == 0)) && size=$((3 * 1048576 + i))
        ((i % 37 == 0)) && size=0
        head -c "$size" /dev/urandom > "$1/$name"
    done
}

# Every file's digest, one line each, the name written as a NUL-free hex.
digests() {
    (cd "$1" && find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
        printf '%s %s\n' "$(printf '%s' "$f" | od -An -tx1 | tr -d ' \n')" "$(sha256sum < "$f" | cut -d' ' -f1)"
    done)
}

# Files found, counted by their NULs: a name may hold a newline.
count_files() { find "$@" -print0 | tr -cd '\0' | wc -c; }

round_trip() {
    local dir=$1
    shift
    make_files "$dir"
    digests "$dir" > "$dir.before"
    local status=0
    find "$dir" -type f -print0 | xargs -0 "$@" "$kova" encrypt -b --delete -t t.tbl -- || status=$?
    local encrypted plain
    encrypted=$(count_files "$dir" -type f -name '*.kov')
    plain=$(count_files "$dir" -type f ! -name '*.kov')
    find "$dir" -type f -name '*.kov' -print0 | xargs -0 "$@" "$kova" decrypt -b --delete -t t.tbl -- || status=$?
    digests "$dir" > "$dir.after"
    local left
    left=$(count_files "$dir" -type f -name '*.kov')
    if cmp -s "$dir.before" "$dir.after"; then same=yes; else same=NO; fi
    printf '%-28s files %d  after encrypt: %d .kov, %d plain  after decrypt: %d .kov  byte-exact: %s  status: %d\n' \
        "$dir ($*)" "$(wc -l < "$dir.before")" "$encrypted" "$plain" "$left" "$same" "$status"
}

round_trip serial
round_trip parallel -P 8 -n 16
