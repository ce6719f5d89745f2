"""Reads the message box on screen through the accessibility bus and prints it
as JSON: {"texts": [its labels], "buttons": [its buttons]}; exits 1 when none
shows. With `--press LABEL` it also presses its button LABEL. (Its accessible name is its kind, such as "Question", not its title:
read the title from X.) The program must run with its accessibility bridge on
(NO_AT_BRIDGE not 1)."""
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


def boxes():
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None or window.get_role() not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                continue
            if window.get_state_set().contains(Atspi.StateType.SHOWING):
                yield window


press = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "--press" else None

for box in boxes():
    nodes = list(walk(box))
    if press is not None:
        buttons = [n for n in nodes if n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == press]
        if not buttons:
            sys.exit(1)
        buttons[0].get_action_iface().do_action(0)
    print(json.dumps({
        "texts": [n.get_name() for n in nodes if n.get_role() == Atspi.Role.LABEL and n.get_name()],
        "buttons": [n.get_name() for n in nodes if n.get_role() == Atspi.Role.PUSH_BUTTON],
    }, ensure_ascii=False))
    sys.exit(0)
sys.exit(1)
