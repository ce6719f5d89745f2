"""Answers the file chooser on screen through the accessibility bus: presses
its button LABEL (such as "Open" or "Cancel"). Prints the labels of its
buttons as JSON; exits 1 when no chooser shows, or it has no button LABEL.
The program must run with its accessibility bridge on (NO_AT_BRIDGE not 1)."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node):
    yield node
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from walk(child)


def windows():
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is not None and window.get_state_set().contains(Atspi.StateType.SHOWING):
                yield window


label = sys.argv[1]
seen = []
for window in windows():
    buttons = [n for n in walk(window) if n.get_role() == Atspi.Role.PUSH_BUTTON]
    names = [b.get_name() for b in buttons]
    seen.append({"window": window.get_name(), "role": window.get_role_name(), "buttons": names})
    # The chooser is the window with both its answers.
    if label not in names or "Cancel" not in names:
        continue
    buttons[names.index(label)].get_action_iface().do_action(0)
    print(json.dumps(names, ensure_ascii=False))
    sys.exit(0)
print(json.dumps(seen, ensure_ascii=False), file=sys.stderr)
sys.exit(1)
