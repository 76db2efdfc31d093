#!/usr/bin/env python3
"""Makes the list of the 10,000 most common passwords, most common first, one a line, from the
ranked password list that Debian's python3-zxcvbn carries. Only ASCII entries are kept, so that
the program can compare them without regard to case by folding ASCII letters alone."""
import sys

COUNT = 10000


def main(output_path):
    try:
        from zxcvbn.frequency_lists import FREQUENCY_LISTS
    except ImportError:
        sys.exit("the ranked password list is missing: install Debian's python3-zxcvbn (scripts/bootstrap)")

    ranked = [p for p in FREQUENCY_LISTS["passwords"] if p.isascii() and p.strip() == p and p]
    if len(ranked) < COUNT:
        sys.exit("the ranked password list holds too few entries")
    with open(output_path, "w", encoding="ascii", newline="\n") as f:
        f.writelines(f"{p}\n" for p in ranked[:COUNT])


if __name__ == "__main__":
    main(*sys.argv[1:])
