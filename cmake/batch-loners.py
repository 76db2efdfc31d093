#!/usr/bin/env python3
"""Prints the units of one target that must compile alone rather than in a batch.

A batch is one translation unit, so names that each unit keeps to itself (anonymous namespaces,
static functions, file constants, macros) meet there. Units that define a name another unit of
the target also defines, or that include X11's headers (whose macros break Qt's), are printed.
The scan reads declarations at the start of a line, as clang-format leaves them.
"""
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


def WithoutTemplateArguments(line):
    while True:
        shorter = ARGUMENTS.sub("", line)
        if shorter == line:
            return line
        line = shorter


def scan(path):
    names, alone = set(), False
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            if X11.match(line):
                alone = True
            macro = MACRO.match(line)
            if macro:
                names.add("#" + macro.group(1))
                continue
            alias = ALIAS.match(line)
            if alias:
                names.add(alias.group(1))
                continue
            # A template declared on one line is the declaration after its parameters, and a
            # type's template arguments (which may hold parentheses) are no part of a name.
            head = TEMPLATE.match(line)
            if head:
                line = line[head.end():]
            line = WithoutTemplateArguments(line)
            if not line[:1].isalpha() or line.startswith(("namespace", "using", "template", "public",
                                                           "private", "protected", "case", "default",
                                                           "extern", "typedef", "friend")):
                continue
            for pattern in (TYPE, FUNCTION, VARIABLE):
                found = pattern.match(line)
                if found:
                    head = line[: found.end(1)]
                    if found.group(1) not in KEYWORDS and "::" not in head.split()[-1]:
                        names.add(found.group(1))
                    break
    return names, alone


def main(paths):
    owner = {}
    loners = []
    for path in sorted(paths):
        names, alone = scan(path)
        if alone or any(name in owner for name in names):
            loners.append(path)
            continue
        for name in names:
            owner[name] = path
    print(";".join(loners))


if __name__ == "__main__":
    main([p for p in sys.argv[1:] if p.endswith(".cpp")])
