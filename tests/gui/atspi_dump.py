#!/usr/bin/python3
"""Prints what the accessibility bus shows of one process's windows.

One tab-separated line an object: the window's and the object's accessible
ids (the control names), role, states (enabled, checked, showing as 0/1),
screen extents x y w h, name, text (read by character offsets), and the names of a few more states
(modal, editable, focused), space-separated, and the value of an object
that has one (a progress bar's fraction).  Used by the window tests to read captions
and states the way assistive technology does.
"""
import sys

import pyatspi


def text_of(acc):
    """The text as a screen reader reads it: in pieces of a few characters
    by their offsets, which count characters (not bytes).  Pieces that do
    not add up to the count, or a last character that differs from the
    text's, are marked, so that a byte offset shows in any test that reads
    a text outside ASCII."""
    try:
        t = acc.queryText()
    except NotImplementedError:
        return None
    count = t.characterCount
    text = "".join(t.getText(i, min(i + 5, count)) for i in range(0, count, 5))
    if len(text) != count or (count and chr(t.getCharacterAtOffset(count - 1)) != text[-1]):
        text += " [offsets do not count characters: %d for %r]" % (count, text)
    return text


def clean(value):
    return (value or "").replace("\t", " ").replace("\n", " ")


def walk(acc, window, out):
    try:
        visit(acc, window, out)
    except Exception:  # an object that went away while we looked: skip it
        pass


def visit(acc, window, out):
    states = acc.getState()
    try:
        ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = [ext.x, ext.y, ext.width, ext.height]
    except NotImplementedError:
        box = [0, 0, 0, 0]
    flags = [states.contains(s) for s in
             (pyatspi.STATE_SENSITIVE, pyatspi.STATE_CHECKED, pyatspi.STATE_SHOWING)]
    more = [name for name, s in (("modal", pyatspi.STATE_MODAL),
                                 ("editable", pyatspi.STATE_EDITABLE),
                                 ("focused", pyatspi.STATE_FOCUSED))
            if states.contains(s)]
    try:
        value = "%.4f" % acc.queryValue().currentValue
    except NotImplementedError:
        value = ""
    out.append([window, acc.accessibleId, acc.getRoleName()] +
               [str(int(f)) for f in flags] + [str(v) for v in box] +
               [acc.name, text_of(acc), " ".join(more), value])
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, window, out)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.childCount):
            win = app.getChildAtIndex(j)
            if win is not None:
                walk(win, win.accessibleId, out)
    for item in out:
        print("\t".join(clean(v) for v in item))


if __name__ == "__main__":
    main()
