#!/usr/bin/env python3
"""Reference checks of the JSON parser and writer against python's json module.

  json_corpus.py generate SEED COUNT   writes COUNT random JSON documents to stdout
  json_corpus.py check                 reads (source, written) document pairs from stdin

Documents travel as records: the byte length in decimal, a line feed, the bytes.

generate: half the documents come from json.dumps (python's own floats, escapes and
spacing), half from a serializer here that writes number texts at the edges, upper- and
lower-case escapes, escaped solidi and odd whitespace. Every document is checked with
json.loads before it is written, so the corpus is valid JSON by python's reading.

check: for each pair, python must read the written text strictly, it must hold the same
values as the source (number texts compared as written, members in order, duplicates
kept), and it must be byte-equal to what the writer's rules give for those values:
\\" \\\\ \\b \\t \\n \\f \\r, \\u00XX in upper case for other control characters,
everything else as UTF-8. Exit status 0 when every pair agrees.
"""
import json
import random
import sys


class Num:
    """A number kept as its text."""

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return isinstance(other, Num) and other.text == self.text

    def __repr__(self):
        return "Num(%s)" % self.text


class Obj(list):
    """Members in order, duplicates kept."""


def load_keep(data):
    return json.loads(data, parse_float=Num, parse_int=Num, parse_constant=Num,
                      object_pairs_hook=Obj)


# --- generation ---

EDGE_NUMBERS = [
    "0", "-0", "1", "-1", "0.0", "-0.0", "1.5", "1.50", "1e2", "1E2", "1e+2", "1E-2",
    "-0.5e+10", "0.000001", "1e-7", "123456789012345", "1234567890123456",
    "9007199254740993", "9223372036854775807", "-9223372036854775808",
    "9223372036854775808", "18446744073709551616", "123456789012345678901234567890",
    "1.7976931348623157e308", "5e-324", "2.2250738585072014E-308", "1e400", "-1e400",
    "1e-400", "100000000000e-5", "0.1", "3.141592653589793238462643383279",
]

STRING_POOLS = [
    [chr(c) for c in range(0x20, 0x7F)],
    list('"\\/\b\f\n\r\t'),
    [chr(c) for c in range(0x00, 0x20)] + ["\x7f"],
    [chr(c) for c in range(0x80, 0x100)],
    ["\u20ac", "\u2028", "\u2029", "\ufeff", "\ufffd", "\uffff", "\u0800", "\u07ff", "\ue000"],
    ["\U0001F600", "\U00010000", "\U0010FFFF", "\U0001D11E"],
]


def rand_char(r):
    pool = r.choice(STRING_POOLS)
    if r.random() < 0.1:
        c = r.randrange(0x100, 0x10000)
        if not 0xD800 <= c <= 0xDFFF:
            return chr(c)
    return r.choice(pool)


def rand_string(r):
    n = r.choice([0, 1, 2, 3, 8, 20, 60])
    return "".join(rand_char(r) for _ in range(n))


def rand_number(r, raw):
    if raw and r.random() < 0.6:
        return Num(r.choice(EDGE_NUMBERS))
    kind = r.randrange(4)
    if kind == 0:
        return r.randrange(-10**6, 10**6)
    if kind == 1:
        return r.randrange(-2**70, 2**70)
    if kind == 2:
        return r.choice([1e-7, 1e16, 1e22, 5e-324, 1.7976931348623157e308, 0.1, -2.5, 1e-5])
    return r.uniform(-1e6, 1e6) * 10 ** r.randrange(-20, 20)


def rand_value(r, depth, raw):
    if depth <= 0:
        kind = r.randrange(4)
    else:
        kind = r.randrange(6)
    if kind == 0:
        return rand_string(r)
    if kind == 1:
        return rand_number(r, raw)
    if kind == 2:
        return r.choice([True, False, None])
    if kind == 3:
        return rand_string(r) if r.random() < 0.5 else rand_number(r, raw)
    if kind == 4:
        return [rand_value(r, depth - 1, raw) for _ in range(r.randrange(5))]
    names = [rand_string(r) for _ in range(r.randrange(5))]
    if names and r.random() < 0.2:
        names.append(names[0])  # a repeated name
    return Obj((n, rand_value(r, depth - 1, raw)) for n in names)


def deep_array(r, raw):
    depth = r.randrange(100, 513)
    value = rand_value(r, 1, raw)
    for _ in range(depth):
        value = [value] if r.random() < 0.9 else [value, r.randrange(10)]
    return value


def esc_unit(r, code):
    return ("\\u%04x" if r.random() < 0.5 else "\\u%04X") % code


def raw_quote(r, s, ascii_only):
    out = ['"']
    short = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n",
             "\r": "\\r", "\t": "\\t"}
    for ch in s:
        c = ord(ch)
        if ch in short and r.random() < 0.8:
            out.append(short[ch])
        elif ch == "/" and r.random() < 0.5:
            out.append("\\/")
        elif c < 0x20 or ch in '"\\' or (c >= 0x80 and (ascii_only or r.random() < 0.2)):
            if c >= 0x10000:
                c -= 0x10000
                out.append(esc_unit(r, 0xD800 + (c >> 10)) + esc_unit(r, 0xDC00 + (c & 0x3FF)))
            else:
                out.append(esc_unit(r, c))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def raw_dump(r, v, ascii_only):
    ws = lambda: r.choice(["", "", "", " ", "\n", "\t", "\r\n  "])
    if isinstance(v, Num):
        return v.text
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is None:
        return "null"
    if isinstance(v, (int, float)):
        return json.dumps(v)
    if isinstance(v, str):
        return raw_quote(r, v, ascii_only)
    if isinstance(v, Obj):
        parts = [ws() + raw_quote(r, n, ascii_only) + ws() + ":" + ws() + raw_dump(r, x, ascii_only) + ws()
                 for n, x in v]
        return "{" + (",".join(parts) if parts else ws()) + "}"
    parts = [ws() + raw_dump(r, x, ascii_only) + ws() for x in v]
    return "[" + (",".join(parts) if parts else ws()) + "]"


def to_plain(v):
    """Python values for json.dumps (members as a dict: dumps writes what it has)."""
    if isinstance(v, Obj):
        return {n: to_plain(x) for n, x in v}
    if isinstance(v, list):
        return [to_plain(x) for x in v]
    return v


def generate(seed, count):
    r = random.Random(seed)
    out = sys.stdout.buffer
    for i in range(count):
        raw = i % 2 == 1
        if i % 50 < 2:
            value = deep_array(r, raw)
        else:
            value = rand_value(r, r.randrange(1, 6), raw)
        if not raw:
            text = json.dumps(to_plain(value), ensure_ascii=r.random() < 0.5,
                              indent=r.choice([None, None, 0, 2]),
                              separators=r.choice([None, (",", ":"), (", ", ": ")]))
        else:
            text = raw_dump(r, value, r.random() < 0.3)
        json.loads(text)  # the corpus is valid JSON by python's reading
        data = text.encode("utf-8")
        out.write(b"%d\n" % len(data))
        out.write(data)


# --- checking ---

SHORT = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}


def rules_quote(s):
    parts = []
    for ch in s:
        if ch in SHORT:
            parts.append(SHORT[ch])
        elif ord(ch) < 0x20:
            parts.append("\\u%04X" % ord(ch))
        else:
            parts.append(ch)
    return '"' + "".join(parts) + '"'


def rules_write(v):
    if isinstance(v, Num):
        return v.text
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is None:
        return "null"
    if isinstance(v, str):
        return rules_quote(v)
    if isinstance(v, Obj):
        return "{" + ",".join(rules_quote(n) + ":" + rules_write(x) for n, x in v) + "}"
    return "[" + ",".join(rules_write(x) for x in v) + "]"


def read_records(data):
    pos = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        n = int(data[pos:nl])
        yield data[nl + 1:nl + 1 + n]
        pos = nl + 1 + n


def check():
    records = list(read_records(sys.stdin.buffer.read()))
    failures = 0
    for i in range(0, len(records), 2):
        source, written = records[i], records[i + 1]
        problem = None
        try:
            json.loads(written)  # strict: no raw control characters, valid UTF-8
            expected = load_keep(source)
            got = load_keep(written)
            if got != expected:
                problem = "values differ"
            elif rules_write(expected).encode("utf-8") != written:
                problem = "bytes differ from the writer's rules"
        except (ValueError, UnicodeDecodeError) as e:
            problem = "python cannot read the written text: %s" % e
        if problem:
            failures += 1
            if failures <= 5:
                sys.stderr.write("pair %d: %s\n  source:  %r\n  written: %r\n"
                                 % (i // 2, problem, source[:300], written[:300]))
    print("%d pairs, %d failures" % (len(records) // 2, failures))
    return 1 if failures else 0


def main():
    sys.setrecursionlimit(10000)
    if sys.argv[1] == "generate":
        generate(int(sys.argv[2]), int(sys.argv[3]))
        return 0
    return check()


if __name__ == "__main__":
    sys.exit(main())
