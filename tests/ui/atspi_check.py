#!/usr/bin/env python3
"""Asks the AT-SPI bus what a screen reader learns of a concealed and a revealed password
edit: both are named by their labels, only the revealed one gives its text. Run inside an X
display and a D-Bus session:  atspi_check.py <target program>"""
import os
import subprocess
import sys
import time

import pyatspi


def edits_of(app):
    found = []

    def walk(node, depth=0):
        if node is None or depth > 12:
            return
        if node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY):
            found.append(node)
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1)

    walk(app)
    return found


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1), text.characterCount
    except NotImplementedError:
        return None, None


def main():
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    target = subprocess.Popen([sys.argv[1], "20000"], env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert target.stdout.readline().strip() == "ready"
        deadline = time.time() + 15
        edits = []
        while time.time() < deadline and len(edits) < 2:
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and "atspi_target" in (app.name or ""):
                    edits = edits_of(app)
            time.sleep(0.3)
        answers = {}
        for edit in edits:
            value, count = text_of(edit)
            answers[edit.name] = (value, count, edit.getState().contains(pyatspi.STATE_FOCUSABLE))
        print(answers)
        assert set(answers) == {"Password:", "Revealed:"}, answers
        assert answers["Password:"][0] in ("", None) and answers["Password:"][1] in (0, None), answers
        assert answers["Revealed:"][0] == "hunter2", answers
        print("ok")
    finally:
        target.kill()


if __name__ == "__main__":
    main()
