#!/usr/bin/env python3
"""Makes the built-in country table from Debian's iso-codes list of ISO 3166-1 (its JSON file):
one line "CODE=Name" per alpha-2 code, the short English name, Windows-1252 text with CR LF
line ends. The output depends on the input file only."""
import json
import sys

# Short names where the list gives only a formal one, or a newer one than users look for.
SHORT_NAMES = {
    "BN": "Brunei",
    "CD": "Democratic Republic of the Congo",
    "FK": "Falkland Islands",
    "FM": "Micronesia",
    "PS": "Palestine",
    "RU": "Russia",
    "SH": "Saint Helena",
    "TR": "Turkey",
    "VA": "Vatican City",
    "VG": "British Virgin Islands",
    "VI": "U.S. Virgin Islands",
}


def main(source, target):
    with open(source, encoding="utf-8") as f:
        countries = json.load(f)["3166-1"]
    lines = []
    for country in sorted(countries, key=lambda c: c["alpha_2"]):
        code = country["alpha_2"]
        name = SHORT_NAMES.get(code, country.get("common_name", country["name"]))
        if len(code) != 2 or not code.isascii() or not code.isupper() or "=" in name or "\n" in name:
            sys.exit(f"{source}: unusable entry {code}={name}")
        lines.append(f"{code}={name}\r\n")
    if len(lines) < 249 or set(SHORT_NAMES) - {c["alpha_2"] for c in countries}:
        sys.exit(f"{source}: not the ISO 3166-1 list this table expects")
    # A name outside Windows-1252 stops the build rather than turning into "?".
    with open(target, "wb") as f:
        f.write("".join(lines).encode("cp1252"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_country_mapping.py <iso_3166-1.json> <CountryMapping>")
    main(sys.argv[1], sys.argv[2])
