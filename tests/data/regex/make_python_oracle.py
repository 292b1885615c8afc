#!/usr/bin/env python3
"""Writes python_oracle.txt: random patterns of the engine's syntax with Python's first match.

Only the part of the syntax whose meaning both share is drawn, and each pattern is translated:
"x?" becomes "(?:x)?+" (an optional element keeps what it took), groups and single-element "|"
become atomic "(?>...)" (the engine never goes back into either), "." and negated classes leave
out CR and LF, "$" becomes "(?=\\r\\n)". Subjects end in CR LF as the engine's line buffers do.
Lines: pattern, subject (without CR LF), start, end (-1 -1 when nothing matches), tab-separated.
Usage: python3 make_python_oracle.py > python_oracle.txt
"""
import random
import re
import sys

ALPHABET = "abc"


def single(rng):
    """A one-character element: (engine text, Python text)."""
    kind = rng.randrange(4)
    if kind == 0:
        c = rng.choice(ALPHABET)
        return c, c
    if kind == 1:
        return ".", "[^\\r\\n]"
    members = rng.choice(["ab", "bc", "a-b", "a-c", "c", "ac"])
    if kind == 2:
        return "[" + members + "]", "[" + members + "]"
    return "[^" + members + "]", "[^" + members + "\\r\\n]"


def element(rng, depth):
    """An element and whether it may carry a closure."""
    if depth < 2 and rng.random() < 0.2:
        e, p = sequence(rng, depth + 1, 1, 3)
        return "(" + e + ")", "(?>" + p + ")", False
    e, p = single(rng)
    return e, p, True


def item(rng, depth):
    e, p, repeatable = element(rng, depth)
    roll = rng.random()
    if roll < 0.15:
        return e + "?", "(?:" + p + ")?+"
    if repeatable and roll < 0.35:
        return e + "*", p + "*"
    if repeatable and roll < 0.5:
        return e + "+", p + "+"
    if roll < 0.65:
        parts = [(e, p)]
        for _ in range(rng.randrange(1, 3)):
            e2, p2, _ = element(rng, depth)
            parts.append((e2, p2))
        return "|".join(x[0] for x in parts), "(?>" + "|".join(x[1] for x in parts) + ")"
    return e, p


def sequence(rng, depth, low, high):
    items = [item(rng, depth) for _ in range(rng.randint(low, high))]
    return "".join(i[0] for i in items), "".join(i[1] for i in items)


def pattern(rng):
    e, p = sequence(rng, 0, 1, 5)
    if rng.random() < 0.2:
        e, p = "^" + e, "^" + p
    if rng.random() < 0.2:
        e, p = e + "$", p + "(?=\\r\\n)"
    return e, p


def main():
    rng = random.Random(20261213)
    out = []
    while len(out) < 3000:
        e, p = pattern(rng)
        if e[0] in "*+?":
            continue  # the engine takes these as characters at the start
        subject = "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 9)))
        m = re.search(p, subject + "\r\n")
        start, end = (m.start(), m.end()) if m else (-1, -1)
        out.append(f"{e}\t{subject}\t{start}\t{end}")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
