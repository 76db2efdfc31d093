#!/usr/bin/env python3
"""Groups the units of one target into batches, each compiled as one translation unit.

usage: batch-groups.py SIZE UNIT...
Prints one line per unit that joins a batch, "<batch number> <unit>"; a unit not printed
compiles alone.

A batch is one translation unit, so names that each unit keeps to itself (anonymous namespaces,
static functions, file constants, macros) meet there. Two units share no batch when they define a
name in common, or when one mentions a name that the other keeps to itself (a call that would
find the other unit's function, or a better overload of it, instead of its own). Units that
include X11's headers (whose macros break Qt's) compile alone. Each unit joins the first batch
that has room and holds no unit it meets, so a clash costs a second batch rather than a unit
compiled alone. The scan reads declarations at the start of a line, as clang-format leaves them.
A macro of the tree's headers that makes its names from __LINE__ counts as declaring a name per
line it is used on.
"""
import os
import re
import sys

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "main", "TEST", "TEST_F", "TEST_P",
            "TYPED_TEST", "TYPED_TEST_SUITE", "INSTANTIATE_TEST_SUITE_P", "Q_DECLARE_METATYPE"}
TYPE = re.compile(r"(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)\b(?!\s*;)")
FUNCTION = re.compile(r"(?:(?:static|inline|constexpr|const|unsigned)\s+)*[\w:<>,*&\s]+?[\s*&](\w+)\s*\(")
VARIABLE = re.compile(r"(?:static|inline|constexpr|const)\s+[\w:<>,*&\s]+?[\s*&](\w+)\s*(?:=|\[|\{)")
MACRO = re.compile(r"#\s*define\s+(\w+)")
ALIAS = re.compile(r"using\s+(\w+)\s*=")
TEMPLATE = re.compile(r"template\s*<[^;{]*?>\s*(?=\w)")
ARGUMENTS = re.compile(r"<[^<>;{}=]*>")
X11 = re.compile(r"#\s*include\s*<(?:X11|xcb)/")
ANONYMOUS_OPEN = re.compile(r"namespace\s*\{")
ANONYMOUS_CLOSE = re.compile(r"\}\s*//\s*(?:unnamed |anonymous )?namespace\s*$")
WORD = re.compile(r"[A-Za-z_]\w*")
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')
DEFINE = re.compile(r"#\s*define\s+(\w+)(.*)", re.S)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
line_macros = {}


def LineMacros(header):
    """The macros of a header that paste __LINE__ into the names they declare."""
    if header not in line_macros:
        text = open(header, encoding="utf-8", errors="replace").read()
        found = set()
        if "##" in text:
            for block in re.split(r"(?<!\\)\n", text):
                define = DEFINE.match(block.strip())
                if define and "__LINE__" in define.group(2):
                    found.add(define.group(1))
        line_macros[header] = found
    return line_macros[header]


def WithoutTemplateArguments(line):
    while True:
        shorter = ARGUMENTS.sub("", line)
        if shorter == line:
            return line
        line = shorter


class Unit:
    def __init__(self, path):
        self.path = path
        self.names = set()  # every name it declares at the start of a line
        self.own = set()  # those it keeps to itself: file-local names and macros
        self.words = set()  # every word it mentions
        self.alone = False
        anonymous = False
        with open(path, encoding="utf-8", errors="replace") as source:
            lines = source.readlines()
        macros = set()
        for line in lines:
            include = INCLUDE.match(line)
            if include:
                for folder in (os.path.dirname(path), ROOT):
                    header = os.path.join(folder, include.group(1))
                    if os.path.isfile(header):
                        macros |= LineMacros(header)
                        break
        for number, line in enumerate(lines, 1):
            words = WORD.findall(line)
            self.words.update(words)
            if macros.intersection(words):
                self.names.add("#line%d" % number)
            if X11.match(line):
                self.alone = True
            if ANONYMOUS_OPEN.match(line):
                anonymous = True
                continue
            if anonymous and (ANONYMOUS_CLOSE.match(line) or line.startswith("namespace ")):
                anonymous = False
                continue
            name = self.Declared(line)
            if name:
                self.names.add(name)
                if anonymous or name.startswith("#") or line.startswith("static "):
                    self.own.add(name.lstrip("#"))

    @staticmethod
    def Declared(line):
        macro = MACRO.match(line)
        if macro:
            return "#" + macro.group(1)
        alias = ALIAS.match(line)
        if alias:
            return alias.group(1)
        # A template declared on one line is the declaration after its parameters, and a type's
        # template arguments (which may hold parentheses) are no part of a name.
        head = TEMPLATE.match(line)
        if head:
            line = line[head.end():]
        line = WithoutTemplateArguments(line)
        if not line[:1].isalpha() or line.startswith(("namespace", "using", "template", "public",
                                                       "private", "protected", "case", "default",
                                                       "extern", "typedef", "friend")):
            return None
        for pattern in (TYPE, FUNCTION, VARIABLE):
            found = pattern.match(line)
            if found:
                head = line[: found.end(1)]
                if found.group(1) not in KEYWORDS and "::" not in head.split()[-1]:
                    return found.group(1)
                return None
        return None

    def Meets(self, other):
        return bool(self.names & other.names or self.own & other.words or other.own & self.words)


def main(size, paths):
    batches = []
    for unit in (Unit(path) for path in sorted(paths)):
        if unit.alone:
            continue
        for batch in batches:
            if len(batch) < size and not any(unit.Meets(member) for member in batch):
                batch.append(unit)
                break
        else:
            batches.append([unit])
    number = 0
    for batch in batches:
        if len(batch) > 1:
            for unit in batch:
                print(number, unit.path)
            number += 1


if __name__ == "__main__":
    main(int(sys.argv[1]), [p for p in sys.argv[2:] if p.endswith(".cpp")])
