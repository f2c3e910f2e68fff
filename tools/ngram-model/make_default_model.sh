#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes src/recovery/default_model_data.cpp, the table recovery's built-in
# statistics of English text, from two public-domain sources in Debian's
# packages: the King James Version of the Bible (bible-kjv-text, read by
# the bible program of bible-kjv), for running prose, and the SQLite
# documentation (sqlite3-doc), for modern technical English with digits,
# brackets and quotes:
#   tools/ngram-model/make_default_model.sh [BUILD_DIR]
# The same package versions give the same file byte for byte. The test of
# that sets KOVA_NGRAM_TOOL (the generator already built) and KOVA_NGRAM_OUT
# (where to write instead).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
if ! command -v bible >/dev/null; then
    echo "make_default_model.sh: needs the bible program: apt-get install bible-kjv bible-kjv-text" >&2
    exit 1
fi
if [ ! -d /usr/share/doc/sqlite3 ]; then
    echo "make_default_model.sh: needs the SQLite documentation: apt-get install sqlite3-doc" >&2
    exit 1
fi
version=$(dpkg-query -W -f='${Version}' bible-kjv-text)
docs=$(dpkg-query -W -f='${Version}' sqlite3-doc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every verse, in lines of at most 78 characters, without the verse
# references ("Ge1:1 "), which are no part of ordinary text.
bible -f -l78 gen1:1-rev22:21 | sed -E 's/^[1-3]?[A-Z][a-z]*[0-9]+:[0-9]+ //' >"$work/kjv.txt"
# The pages of the top folder, in name order, as text.
python3 "$root/tools/ngram-model/html_text.py" $(LC_ALL=C ls /usr/share/doc/sqlite3/*.html) >"$work/sqlite.txt"
sum=$(sha256sum "$work/kjv.txt" | cut -d' ' -f1)
docsSum=$(sha256sum "$work/sqlite.txt" | cut -d' ' -f1)
tool=${KOVA_NGRAM_TOOL:-"$build/bin/make_ngram_model"}
[ -n "${KOVA_NGRAM_TOOL:-}" ] || cmake --build "$build" --target make_ngram_model >/dev/null
"$tool" \
    --source "the King James Version, Debian bible-kjv-text $version, text sha256 $sum; the SQLite documentation, Debian sqlite3-doc $docs, text sha256 $docsSum; both public domain" \
    "${KOVA_NGRAM_OUT:-"$root/src/recovery/default_model_data.cpp"}" "$work/kjv.txt" "$work/sqlite.txt"
