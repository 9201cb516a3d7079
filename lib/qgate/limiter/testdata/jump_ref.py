#!/usr/bin/env python3
"""Reference node choice: FNV-1a 64 of each key, then the jump consistent
hash over 1..64 buckets. One line per key: the 64 bucket indexes."""
import sys

M = (1 << 64) - 1


def fnv1a(data):
    h = 14695981039346656037
    for c in data:
        h ^= c
        h = (h * 1099511628211) & M
    return h


def jump(key, n):
    b, j = -1, 0
    while j < n:
        b = j
        key = (key * 2862933555777941757 + 1) & M
        j = int((b + 1) * (float(1 << 31) / float((key >> 33) + 1)))
    return b


count = int(sys.argv[1])
out = []
for i in range(count):
    k = fnv1a(("key-%d" % i).encode())
    out.append(" ".join(str(jump(k, n)) for n in range(1, 65)))
sys.stdout.write("\n".join(out) + "\n")
