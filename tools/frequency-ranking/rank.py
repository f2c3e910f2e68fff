#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What a frequency count recovers of ordinary English encrypted by kova.

    tools/frequency-ranking/rank.py [path/to/kova] [TEXT...]

Each text is encrypted by the real kova with a fresh table. The analyst sees
only the encrypted file: it ranks the byte values of the body by how often
they occur and takes the most frequent for the most frequent English
character, the second for the second, and so on. Two orders are tried:

  fixed    the classic letter order with the blank first, " etaoinshrdlcu..."
  learned  the order of every byte value in one other English text (the
           first text given is kept for that and not attacked)

It prints, for each text, the share of all bytes and of the letters a-z
that come out right, and how many table entries the first 20 bytes of a
known plaintext give away.
"""
import collections
import gzip
import os
import subprocess
import sys
import tempfile

DEFAULT_TEXTS = [
    "/usr/share/common-licenses/GPL-2",  # the reference for the learned order
    "/usr/share/common-licenses/GPL-3",
    "/usr/share/common-licenses/Apache-2.0",
    "/usr/share/common-licenses/LGPL-2.1",
    "/usr/share/common-licenses/MPL-2.0",
    "/usr/share/common-licenses/Artistic",
    "/usr/share/doc/bash/README.gz",
]

FIXED_ORDER = b" etaoinshrdlcumwfgypbvkjxqz"
HEADER = 20


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    return gzip.decompress(data) if path.endswith(".gz") else data


def ranked(data):
    counts = collections.Counter(data)
    return [value for value, _ in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))]


def guess(cipher_body, order):
    """Maps each cipher byte value to a plaintext guess, rank for rank."""
    return dict(zip(ranked(cipher_body), order))


def share(plain, cipher_body, mapping, only=None):
    hits = total = 0
    for p, c in zip(plain, cipher_body):
        if only is not None and p not in only:
            continue
        total += 1
        hits += mapping.get(c) == p
    return hits / total if total else 0.0


def main():
    kova = sys.argv[1] if len(sys.argv) > 1 else "build/bin/kova"
    texts = sys.argv[2:] or [t for t in DEFAULT_TEXTS if os.path.exists(t)]
    reference = read_text(texts[0])
    learned_order = bytes(ranked(reference))
    letters = set(b"abcdefghijklmnopqrstuvwxyz")
    print(f"reference for the learned order: {texts[0]} ({len(reference)} bytes)")
    print(f"{'text':40} {'bytes':>7} {'fixed: all':>10} {'letters':>8} "
          f"{'learned: all':>12} {'letters':>8} {'entries from 20 known':>22}")
    sums = collections.defaultdict(float)
    with tempfile.TemporaryDirectory() as work:
        table = os.path.join(work, "t.tbl")
        subprocess.run([kova, "table", "new", "-q", table], check=True)
        for path in texts[1:]:
            plain = read_text(path)
            source = os.path.join(work, "plain")
            with open(source, "wb") as f:
                f.write(plain)
            encrypted = subprocess.run([kova, "encrypt", "-q", "-t", table, source, "-"],
                                       check=True, stdout=subprocess.PIPE).stdout
            body = encrypted[HEADER:]
            fixed = guess(body, FIXED_ORDER)
            learned = guess(body, learned_order)
            row = {
                "fixed_all": share(plain, body, fixed),
                "fixed_letters": share(plain, body, fixed, letters),
                "learned_all": share(plain, body, learned),
                "learned_letters": share(plain, body, learned, letters),
                # Each distinct byte of a known plaintext is one table entry.
                "known": len(set(plain[:20])),
            }
            for k, v in row.items():
                sums[k] += v
            print(f"{path:40} {len(plain):7} {row['fixed_all']:10.1%} {row['fixed_letters']:8.1%} "
                  f"{row['learned_all']:12.1%} {row['learned_letters']:8.1%} {row['known']:22}")
    n = len(texts) - 1
    print(f"{'mean':40} {'':7} {sums['fixed_all'] / n:10.1%} {sums['fixed_letters'] / n:8.1%} "
          f"{sums['learned_all'] / n:12.1%} {sums['learned_letters'] / n:8.1%} {sums['known'] / n:22.1f}")


if __name__ == "__main__":
    main()
