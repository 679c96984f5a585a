#!/usr/bin/python3
# The screen reader's view of the PIN dialog, through AT-SPI: opens the user PIN dialog of
# a running quorlin-manager with its lock button, works the on-screen keyboard with key
# events alone (Tab, arrows, Space) and prints what a screen reader announces: the name of
# each focused key and the PIN field's description with its count of characters. Also
# types on the computer keyboard, which must change nothing. Run by pin-keyboard.sh.
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

# X key codes of the keys pressed.
KEYS = {"Tab": 23, "Right": 114, "Left": 113, "Up": 111, "Down": 116, "Space": 65, "7": 16}


def find(root, predicate, depth=0):
    if root is None or depth > 40:
        return None
    try:
        if predicate(root):
            return root
        for i in range(root.childCount):
            found = find(root.getChildAtIndex(i), predicate, depth + 1)
            if found is not None:
                return found
    except GLib.GError:
        return None
    return None


def wait_for(function, tries=300):
    for _ in range(tries):
        result = function()
        if result is not None:
            return result
        time.sleep(0.1)
    return None


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    return wait_for(lambda: next((desktop.getChildAtIndex(i) for i in range(desktop.childCount)
                                  if desktop.getChildAtIndex(i).name == name), None))


def focused(root):
    return find(root, lambda node: node.getState().contains(pyatspi.STATE_FOCUSED)
                and node.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG))


def press(key):
    pyatspi.Registry.generateKeyboardEvent(KEYS[key], None, pyatspi.KEY_PRESSRELEASE)
    time.sleep(0.4)


def main():
    app = application("quorlin-manager")
    if app is None:
        desktop = pyatspi.Registry.getDesktop(0)
        print("quorlin-manager is not on the accessibility bus:",
              [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)])
        return 1
    lock = wait_for(lambda: find(app, lambda node: node.name == "Unlock the user PIN"))
    if lock is None:
        print("no lock button")
        return 1
    # The button answers once its modal dialog is closed: do not wait for that.
    Atspi.set_timeout(500, 15000)
    try:
        lock.queryAction().doAction(0)
    except GLib.GError:
        pass
    Atspi.set_timeout(25000, 15000)
    dialog = wait_for(lambda: find(app, lambda node: node.getRole() == pyatspi.ROLE_DIALOG))
    if dialog is None:
        print("no PIN dialog")
        return 1
    time.sleep(1)
    field = find(dialog, lambda node: node.getRole() == pyatspi.ROLE_PASSWORD_TEXT)
    print("dialog:   %s | %s" % (dialog.name, dialog.description))
    start = focused(dialog)
    print("focus:    %s \"%s\" | %s" % (start.getRoleName(), start.name, start.description))
    for key in ["7", "Tab", "Space", "Right", "Space", "7", "Down", "Up", "Left", "Left", "Space", "Left", "Space",
                "Tab"]:
        press(key)
        now = focused(dialog)
        line = "%-6s -> %s" % (key, "%s \"%s\"" % (now.getRoleName(), now.name) if now is not None else "nothing")
        if key in ("Space", "7"):
            line += "   PIN field: %s" % field.description.split(".")[0]
        print(line)
    print("PIN field: \"%s\" | %s" % (field.name, field.description))
    return 0


sys.exit(main())
