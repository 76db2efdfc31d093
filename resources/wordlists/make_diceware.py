#!/usr/bin/env python3
"""Makes the English pass-phrase word lists from a system word list (SCOWL's, Debian's
wamerican): the standard list of 7,776 short words keyed by five dice, and the longer list of
17,678 words of 4 to 8 letters. The output depends on the input file only."""
import itertools
import re
import sys

STANDARD_COUNT = 6 ** 5
EXTENDED_COUNT = 17678


def main(source, standard_path, extended_path):
    with open(source, encoding="utf-8") as f:
        words = sorted({w for w in (line.strip() for line in f) if re.fullmatch(r"[a-z]+", w)})

    # The shortest words of three letters or more; one- and two-letter entries are mostly
    # abbreviations.
    short = sorted(sorted((w for w in words if len(w) >= 3), key=lambda w: (len(w), w))[:STANDARD_COUNT])
    # Spread evenly over the alphabet rather than taking its first part.
    longer = [w for w in words if 4 <= len(w) <= 8]
    if len(short) != STANDARD_COUNT or len(longer) < EXTENDED_COUNT:
        sys.exit(f"{source}: too few words for the pass-phrase lists")
    extended = [longer[i * len(longer) // EXTENDED_COUNT] for i in range(EXTENDED_COUNT)]

    keys = ("".join(k) for k in itertools.product("123456", repeat=5))
    with open(standard_path, "w", encoding="ascii", newline="\n") as f:
        f.writelines(f"{key}\t{word}\n" for key, word in zip(keys, short))
    with open(extended_path, "w", encoding="ascii", newline="\n") as f:
        f.writelines(f"{word}\n" for word in extended)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: make_diceware.py WORDS STANDARD EXTENDED")
    main(*sys.argv[1:])
