#!/usr/bin/env python3
"""Makes the pass-phrase word lists at build time; each output depends on its inputs only.

  make_diceware.py standard KEYED OUT SEPARATOR
      A published diceware list (7,776 lines "key word", the key five dice "11111" to "66666",
      a blank or a tab before the word), checked whole and written as "key<SEPARATOR>word"
      lines: "=" for the built-in list, "tab" for a translated copy in the Locale folder.
  make_diceware.py extended WORDS OUT
      The longer list: 17,678 words of 4 to 8 letters spread evenly over a system word list
      (SCOWL's, Debian's wamerican), one a line.
  make_diceware.py licence COPYRIGHT OUT
      The notice of the diceware lists: who made them, what was changed, and the licence's
      full text as Debian's copyright file of the diceware package gives it.
"""
import itertools
import re
import sys

STANDARD_COUNT = 6 ** 5
EXTENDED_COUNT = 17678

NOTICE = """Word lists of the pass-phrase generator
=======================================

The built-in standard list ("diceware_standard") is the EFF large word list for dice-generated
passphrases, copyright 2016 Electronic Frontier Foundation, https://www.eff.org/dice, licensed
under the Creative Commons Attribution 3.0 Unported licence (CC BY 3.0,
https://creativecommons.org/licenses/by/3.0/). Lockmere takes it from Debian's diceware package
and changes its form only: "=" in place of the tab between key and word.

The German list (Locale/de/diceware.standard.asc) is the German diceware list of 7,776 words,
copyright 2021 Uli Fouquet, licensed under the same CC BY 3.0 licence. Lockmere takes it from
Debian's diceware package and changes its form only: a tab in place of the blank between key
and word.

The longer list ("diceware_extended") is made by Lockmere from the SCOWL word list of Debian's
wamerican package.

"Diceware" is a trademark of Arnold G. Reinhold.

The text of the CC BY 3.0 licence follows.

"""


def read_keyed(path):
    words = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line:
                continue
            match = re.fullmatch(r"([1-6]{5})[ \t]+(\S+)", line)
            if not match:
                sys.exit(f"{path}:{number}: not a key and a word: {line!r}")
            words.append(match.groups())
    keys = ["".join(k) for k in itertools.product("123456", repeat=5)]
    if [key for key, _ in words] != keys:
        sys.exit(f"{path}: the keys are not the {STANDARD_COUNT} dice throws in order")
    if len({word for _, word in words}) != STANDARD_COUNT:
        sys.exit(f"{path}: a word appears twice")
    return words


def standard(source, out, separator):
    separator = "\t" if separator == "tab" else separator
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(f"{key}{separator}{word}\n" for key, word in read_keyed(source))


def extended(source, out):
    with open(source, encoding="utf-8") as f:
        words = sorted({w for w in (line.strip() for line in f) if re.fullmatch(r"[a-z]+", w)})
    longer = [w for w in words if 4 <= len(w) <= 8]
    if len(longer) < EXTENDED_COUNT:
        sys.exit(f"{source}: too few words for the longer pass-phrase list")
    # Spread evenly over the alphabet rather than taking its first part.
    chosen = [longer[i * len(longer) // EXTENDED_COUNT] for i in range(EXTENDED_COUNT)]
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.writelines(f"{word}\n" for word in chosen)


def licence(copyright_file, out):
    with open(copyright_file, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^License: CC-BY-3\.0\n((?: .*\n?)+)", text, re.M)
    if not match:
        sys.exit(f"{copyright_file}: no CC-BY-3.0 licence text")
    body = [line[1:] for line in match.group(1).splitlines()]
    body = ["" if line == "." else line for line in body]
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write(NOTICE + "\n".join(body).rstrip() + "\n")


if __name__ == "__main__":
    commands = {"standard": (standard, 3), "extended": (extended, 2), "licence": (licence, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != commands[sys.argv[1]][1] + 2:
        sys.exit(__doc__)
    commands[sys.argv[1]][0](*sys.argv[2:])
