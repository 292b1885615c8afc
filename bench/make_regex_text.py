#!/usr/bin/env python3
"""Writes the regular-expression benchmark's text: MEGABYTES of log-like lines (LF ends).

About half the lines read "Capital 123 lower" (the anchored pattern's lines), a fifth hold
"error <number>", the rest are lower-case words and numbers. The same seed gives the same file.
Usage: python3 make_regex_text.py OUTPUT [MEGABYTES]
"""
import random
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "kernel", "disk", "error", "warn", "user", "cache",
         "queue", "node", "retry", "timeout", "socket", "write", "read", "block", "e", "er"]


def line(rng):
    roll = rng.random()
    if roll < 0.5:
        return f"{rng.choice(WORDS).capitalize()} {rng.randrange(100000)} {rng.choice(WORDS)}"
    if roll < 0.7:
        return f"{rng.choice(WORDS)} error {rng.randrange(10000)} in {rng.choice(WORDS)} {rng.choice(WORDS)}"
    words = [rng.choice(WORDS) if rng.random() < 0.8 else str(rng.randrange(1000)) for _ in range(rng.randrange(2, 9))]
    return " ".join(words)


def main():
    out, megabytes = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(42)
    target = megabytes * 1000 * 1000
    written = 0
    with open(out, "w", newline="\n") as f:
        while written < target:
            chunk = "\n".join(line(rng) for _ in range(10000)) + "\n"
            f.write(chunk)
            written += len(chunk)


if __name__ == "__main__":
    main()
