#!/usr/bin/env python3
"""A desktop program's login window for the agent's shortcut tests: a Tk window of the window
class given, with a user-name and a password field; the fields' texts are written to the file
given, one a line, whenever they change."""
import sys
import tkinter

class_name, title, out = sys.argv[1], sys.argv[2], sys.argv[3]
root = tkinter.Tk(className=class_name)
root.title(title)
root.geometry("320x120+60+60")
user = tkinter.Entry(root)
password = tkinter.Entry(root, show="*")
user.pack(fill="x", padx=8, pady=8)
password.pack(fill="x", padx=8)


def record(*_):
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(user.get() + "\n" + password.get() + "\n")
    import os
    os.replace(out + ".tmp", out)


for entry in (user, password):
    entry.bind("<KeyRelease>", record)
    entry.bind("<FocusOut>", record)
root.bind("<Return>", lambda _: (record(), open(out + ".submitted", "w").close()))
root.after(100, lambda: (root.focus_force(), user.focus_set()))
root.mainloop()
