#!/usr/bin/env python3
"""Makes the Beaconry breach database zip from a CSV of domain,action,action_timestamp rows, or
of domain,breach_date,disclosed_date rows (a breached site: action 5, fixed as of the day its
breach was disclosed, so that a password set before then is one to change).

usage: make_beaconry.py rows.csv out.beaconry

The zip holds one entry, "vuln.sqlite", with the table domain_vulnerabilities(domain, action,
action_timestamp) the program reads.
"""
import calendar
import csv
import datetime
import os
import sqlite3
import sys
import tempfile
import zipfile


def database_row(row):
    domain = row["domain"].strip().lower()
    if "disclosed_date" in row:
        disclosed = datetime.date.fromisoformat(row["disclosed_date"].strip())
        return domain, 5, calendar.timegm(disclosed.timetuple())
    return domain, int(row["action"]), int(row["action_timestamp"] or 0)


def make_database(rows_path, db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("CREATE TABLE domain_vulnerabilities (domain TEXT NOT NULL, action INTEGER NOT NULL, "
                   "action_timestamp INTEGER NOT NULL DEFAULT 0)")
        db.execute("CREATE INDEX domain_vulnerabilities_domain ON domain_vulnerabilities (domain)")
        with open(rows_path, newline="", encoding="utf-8") as rows:
            for row in csv.DictReader(rows):
                db.execute("INSERT INTO domain_vulnerabilities VALUES (?, ?, ?)", database_row(row))
    db.close()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows_path, out_path = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        db_path = os.path.join(work, "vuln.sqlite")
        make_database(rows_path, db_path)
        partial = out_path + ".part"
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.write(db_path, "vuln.sqlite")
        os.replace(partial, out_path)


if __name__ == "__main__":
    main()
