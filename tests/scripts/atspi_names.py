#!/usr/bin/env python3
"""Prints what a screen reader learns over AT-SPI of a program's showing windows: one line of
JSON, a list of [role, name] for every node under the program's application object. Run inside
the program's X display and D-Bus session:  atspi_names.py <pid> [<seconds to find it>]"""
import json
import sys
import time

import pyatspi


def nodes_of(app):
    found = []

    def walk(node, depth=0):
        if node is None or depth > 40:
            return
        try:
            if node.getState().contains(pyatspi.STATE_SHOWING):
                found.append([node.getRoleName(), node.name or ""])
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:  # a node that went while it was read
            return

    walk(app)
    return found


def main():
    pid = int(sys.argv[1])
    deadline = time.time() + (float(sys.argv[2]) if len(sys.argv) > 2 else 20)
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    nodes = nodes_of(app)
                    if len(nodes) > 1:
                        print(json.dumps(nodes))
                        return 0
            except Exception:
                continue
        time.sleep(0.3)
    print("atspi_names: no application with pid %d on the bus" % pid, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
